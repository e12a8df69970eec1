// libFuzzer target: any bytes a server may send, in pieces of any size,
// through the Telnet parser and the RFC 2217 client, with switches asked for
// and answers taken between the pieces. Nothing may crash, hang or leak, and
// what the client reports must stay within what it can mean.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rfc2217_client.h"
#include "rfc2217_telnet.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

port::PortSettings settingsFrom(std::uint8_t choice) {
    std::string why;
    static const char* const texts[] = {"COM1:9600,N,8,1", "COM1:115200,E,7,2", "COM1:300,M,5,1.5",
                                        "COM2:4294967,S,6,1"};
    const auto settings = port::parsePortSettings(texts[choice % 4], &why);
    check(settings.has_value());
    return *settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    port::ComPortClient client(settingsFrom(data[0]));
    client.start();
    const std::uint8_t cut = data[1];  // pieces end after each byte of this value
    std::uint64_t ticket = 0;
    std::uint8_t value = 0;
    std::size_t start = 2;
    for (std::size_t at = 2; at <= size; ++at) {
        if (at < size && data[at] != cut) continue;
        const std::size_t end = at < size ? at + 1 : size;
        client.feed(data + start, end - start);
        start = end;
        check(client.takeOutgoing().size() < 4096);
        const port::LineBits inputs = client.inputs();
        check(inputs == port::kUnavailable || (inputs & ~port::kInputBits) == 0);
        if (client.phase() == port::ComPortClient::Phase::Refused) check(!client.refusal().empty());
        // A switch now and then; its answer taken or let go.
        if (ticket) {
            const auto outcome = client.takeAnswer(ticket);
            // An answer taken for a request is one that acknowledges it.
            if (outcome && outcome->answered)
                check(port::controlAcknowledged(value, outcome->answer));
            if (outcome) ticket = 0;
        }
        if (!ticket) {
            value = static_cast<std::uint8_t>(5 + at % 8);
            ticket = client.requestControl(value, static_cast<std::int64_t>(at));
        }
        if (at % 3 == 0)
            client.forget(
                client.requestControl(port::kRequestDtrState, static_cast<std::int64_t>(at)));
        // However many requests go unanswered, the client keeps a bounded few.
        check(!client.oldestUnansweredNs() ||
              *client.oldestUnansweredNs() <= static_cast<std::int64_t>(at));
    }
    port::TelnetParser parser;
    std::vector<port::TelnetEvent> events;
    parser.feed(data, size, events);
    for (const auto& event : events)
        check(event.data.size() <= port::TelnetParser::kLongestSubnegotiation);
    return 0;
}
