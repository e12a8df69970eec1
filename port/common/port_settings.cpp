/*
 * Turns a text such as "COM1:9600,N,8,1" into settings, and settings into a short status text.
 * Parsing runs left to right: the port before the first colon, then four comma-separated fields,
 * each checked before it is stored, and last the pairing of stop bits with data bits. The first
 * fault ends the parse with its own message, so partly filled settings are never returned. The
 * helpers answer a text they do not accept with an empty optional and leave the wording to the
 * parser.
 */
#include "port_settings.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "words.h"

namespace port {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A whole number written with digits only: no sign, no blanks, no leading
// zeros beyond a single 0, nothing after it.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // Ten digits are enough for INT32_MAX (2147483647), and even 9999999999 fits the 64-bit value,
    // so from_chars below cannot overflow.
    if (text.empty() || text.size() > 10) return std::nullopt;
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Keeps empty fields: "9600,,8,1" gives four, the second one empty. The fields are views into the
// caller's text and must not outlive it.
std::vector<std::string_view> splitAtCommas(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        text.remove_prefix(comma + 1);
    }
}

// "N", "e", ...: the parity of that letter, in either case.
std::optional<Parity> parityNamed(std::string_view letter) {
    static constexpr std::pair<std::string_view, Parity> kParities[] = {
        {"N", Parity::None}, {"E", Parity::Even},  {"O", Parity::Odd},
        {"M", Parity::Mark}, {"S", Parity::Space},
    };
    for (const auto& [name, parity] : kParities)
        if (equalsIgnoringCase(letter, name)) return parity;
    return std::nullopt;
}

std::optional<StopBits> stopBitsNamed(std::string_view text) {
    if (text == "1") return StopBits::One;
    if (text == "1.5") return StopBits::OneAndHalf;
    if (text == "2") return StopBits::Two;
    return std::nullopt;
}

// A null error drops the reason; the result is empty either way.
std::optional<PortSettings> fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::string PortSettings::describe() const {
    // Indexed by the value of Parity, so the letters must stand in the enum's order.
    static constexpr char kParityLetters[] = {'N', 'E', 'O', 'M', 'S'};
    const char* stop = stopBits == StopBits::One ? "1" : stopBits == StopBits::Two ? "2" : "1.5";
    return std::to_string(baudRate) + ' ' + std::to_string(dataBits) +
           kParityLetters[static_cast<int>(parity)] + stop;
}

std::optional<PortSettings> parsePortSettings(std::string_view text, std::string* error) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return fail(error, words("expected PORT:BAUD,PARITY,DATABITS,STOPBITS"));

    PortSettings settings;
    const std::string_view port = text.substr(0, colon);
    // "com12" gives 12; a bare "COM" has no digits to read, and "COM01" fails on its leading zero.
    const auto number = port.size() > 3 && equalsIgnoringCase(port.substr(0, 3), "COM")
                            ? wholeNumber(port.substr(3))
                            : std::nullopt;
    if (!number || *number < 1 || *number > 255)
        return fail(error, words("the port must be COM1 to COM255"));
    settings.portNumber = static_cast<int>(*number);

    const auto fields = splitAtCommas(text.substr(colon + 1));
    if (fields.size() != 4) return fail(error, words("expected BAUD,PARITY,DATABITS,STOPBITS"));

    const auto baud = wholeNumber(fields[0]);
    // 2147483648 also has ten digits and gets through wholeNumber, so the range is checked before
    // the cast narrows it.
    if (!baud || *baud < 1 || *baud > INT32_MAX)
        return fail(error, words("the baud rate must be a positive whole number"));
    settings.baudRate = static_cast<std::int32_t>(*baud);

    const auto parity = parityNamed(fields[1]);
    if (!parity) return fail(error, words("the parity must be N, E, O, M or S"));
    settings.parity = *parity;

    const auto dataBits = wholeNumber(fields[2]);
    if (!dataBits || *dataBits < 5 || *dataBits > 8)
        return fail(error, words("the data bits must be 5, 6, 7 or 8"));
    settings.dataBits = static_cast<int>(*dataBits);

    const auto stopBits = stopBitsNamed(fields[3]);
    if (!stopBits) return fail(error, words("the stop bits must be 1, 1.5 or 2"));
    settings.stopBits = *stopBits;

    // Needs both fields: "300,M,5,1.5" passes, while "300,M,8,1.5" is refused here and "300,M,5,2"
    // by the next check.
    if (settings.stopBits == StopBits::OneAndHalf && settings.dataBits != 5)
        return fail(error, words("1.5 stop bits go only with 5 data bits"));
    if (settings.stopBits == StopBits::Two && settings.dataBits == 5)
        return fail(error, words("2 stop bits do not go with 5 data bits"));
    return settings;
}

}  // namespace port
