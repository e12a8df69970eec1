#include "rfc2217_client.h"

#include <algorithm>
#include <cstdio>

#include "words.h"

namespace port {
namespace {

// RFC 2217's codes for parity and stop bits.
constexpr std::uint8_t kParityCodes[] = {1, 3, 2, 4, 5};  // by Parity: None Even Odd Mark Space
constexpr std::uint8_t kStopCodes[] = {1, 3, 2};          // by StopBits: One OneAndHalf Two

// NOTIFY-MODEMSTATE's bits of the inputs (state, then delta), by inputIndex:
// CTS, DCD, DSR, RI. RI's delta (TERI) is its trailing edge.
constexpr std::uint8_t kStateBits[kInputCount] = {0x10, 0x80, 0x20, 0x40};
constexpr std::uint8_t kDeltaBits[kInputCount] = {0x01, 0x08, 0x02, 0x04};

constexpr std::uint8_t kSetControlAnswer = 105;
constexpr std::uint8_t kNotifyModemState = 107;
constexpr std::uint8_t kModemStateMaskAnswer = 111;
// The four inputs and their deltas.
constexpr std::uint8_t kModemStateMask = 0xff;

std::vector<std::uint8_t> bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::optional<std::uint32_t> valueOf(std::uint8_t command, const std::vector<std::uint8_t>& data) {
    if (command == static_cast<std::uint8_t>(ComPortCommand::SetBaudRate)) {
        if (data.size() != 4) return std::nullopt;
        return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
               std::uint32_t{data[2]} << 8 | data[3];
    }
    if (data.size() != 1) return std::nullopt;
    return data[0];
}

// The settings a server answered, as PortSettings where each is one it can
// name; nothing for an answer outside RFC 2217's codes.
std::optional<PortSettings> settingsAnswered(const std::array<std::optional<std::uint32_t>, 5>& a,
                                             int portNumber) {
    PortSettings set;
    set.portNumber = portNumber;
    if (*a[1] == 0 || *a[1] > 0x7fffffff || *a[2] < 5 || *a[2] > 8) return std::nullopt;
    set.baudRate = static_cast<std::int32_t>(*a[1]);
    set.dataBits = static_cast<int>(*a[2]);
    const auto parity = std::find(std::begin(kParityCodes), std::end(kParityCodes), *a[3]);
    const auto stop = std::find(std::begin(kStopCodes), std::end(kStopCodes), *a[4]);
    if (parity == std::end(kParityCodes) || stop == std::end(kStopCodes)) return std::nullopt;
    set.parity = static_cast<Parity>(parity - std::begin(kParityCodes));
    set.stopBits = static_cast<StopBits>(stop - std::begin(kStopCodes));
    return set;
}

}  // namespace

std::uint8_t controlValueFor(Line output, bool on) {
    switch (output) {
        case Line::Dtr:
            return on ? 8 : 9;
        case Line::Rts:
            return on ? 11 : 12;
        default:
            return on ? 5 : 6;  // the break
    }
}

bool controlAcknowledged(std::uint8_t value, std::uint8_t answer) {
    if (answer == value) return true;
    // The requests for a line's state (DTR 7, RTS 10) are answered with the state.
    if (value == kRequestDtrState) return answer == 8 || answer == 9;
    if (value == kRequestRtsState) return answer == 11 || answer == 12;
    // ser2net 4.3.11 on libgensio 2.6.2 answers BREAK OFF (6) with BREAK ON
    // (5), although the line does go off: gensio's answer takes the wrong
    // branch (fixed in later gensio). The server has no truthful way to tell
    // the break's state either (its answer to request 4 comes from the same
    // branch), so this one answer to this one request is taken for the
    // acknowledgement it is. Anything else that differs is a refusal.
    return value == 6 && answer == 5;
}

void ComPortClient::start() {
    outgoing_ += telnetNegotiation(telnet::kWill, telnet::kComPortOption);
}

std::string ComPortClient::takeOutgoing() {
    std::string bytes;
    bytes.swap(outgoing_);
    return bytes;
}

void ComPortClient::feed(const std::uint8_t* bytes, std::size_t size) {
    events_.clear();
    parser_.feed(bytes, size, events_);
    for (const TelnetEvent& event : events_) {
        if (phase_ == Phase::Refused) return;
        if (event.kind == TelnetEvent::Negotiation)
            onNegotiation(event);
        else if (event.option == telnet::kComPortOption && !event.data.empty())
            onComPort(event.data);
    }
}

// DO COM-PORT-OPTION lets us act as its client; DONT refuses. Every other
// option is declined, once each, so that no negotiation loops.
void ComPortClient::onNegotiation(const TelnetEvent& event) {
    if (event.option == telnet::kComPortOption && event.verb == telnet::kDo) {
        if (phase_ == Phase::Negotiating) sendSettings();
        return;
    }
    if (event.option == telnet::kComPortOption && event.verb == telnet::kDont)
        return refuse(words("the server refused COM-PORT-OPTION (RFC 2217)"));
    // A server saying WONT or WILL for its own side of COM-PORT-OPTION (as
    // ser2net and device servers may) changes nothing for a client.
    if (event.option == telnet::kComPortOption) return;
    if (event.verb != telnet::kDo && event.verb != telnet::kWill) return;
    if (refusedOption_[event.option]) return;
    refusedOption_[event.option] = true;
    outgoing_ +=
        telnetNegotiation(event.verb == telnet::kDo ? telnet::kWont : telnet::kDont, event.option);
}

void ComPortClient::sendSettings() {
    phase_ = Phase::Settings;
    outgoing_ += comPortCommand(ComPortCommand::SetBaudRate,
                                bigEndian(static_cast<std::uint32_t>(settings_.baudRate)));
    outgoing_ += comPortCommand(ComPortCommand::SetDataSize,
                                {static_cast<std::uint8_t>(settings_.dataBits)});
    outgoing_ += comPortCommand(ComPortCommand::SetParity,
                                {kParityCodes[static_cast<int>(settings_.parity)]});
    outgoing_ += comPortCommand(ComPortCommand::SetStopSize,
                                {kStopCodes[static_cast<int>(settings_.stopBits)]});
    outgoing_ += comPortCommand(ComPortCommand::SetModemStateMask, {kModemStateMask});
    maskAnswerPending_ = true;
}

void ComPortClient::onComPort(const std::vector<std::uint8_t>& data) {
    const std::uint8_t code = data[0];
    const std::vector<std::uint8_t> value(data.begin() + 1, data.end());
    if (code == kNotifyModemState && value.size() == 1) return onModemState(value[0]);
    if (code == kModemStateMaskAnswer) {
        maskAnswerPending_ = false;
        return;
    }
    if (code == kSetControlAnswer && value.size() == 1) return onControlAnswer(value[0]);
    if (code > telnet::kServerOffset && code <= telnet::kServerOffset + 4)
        onSettingAnswer(static_cast<std::uint8_t>(code - telnet::kServerOffset), value);
    // Anything else a server reports (line state, flow control) is not ours.
}

void ComPortClient::onSettingAnswer(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    if (phase_ != Phase::Settings) return;  // late, or unasked for
    const std::optional<std::uint32_t> answered = valueOf(command, value);
    if (!answered) return refuse(words("the server answered a setting with a malformed value"));
    settingAnswers_[command] = answered;
    checkSettings();
}

void ComPortClient::checkSettings() {
    for (std::size_t command = 1; command < settingAnswers_.size(); ++command)
        if (!settingAnswers_[command]) return;
    const std::optional<PortSettings> set = settingsAnswered(settingAnswers_, settings_.portNumber);
    if (!set) return refuse(words("the server answered the settings with values RFC 2217 lacks"));
    if (!(*set == settings_)) {
        char text[160];
        std::snprintf(text, sizeof text, words("asked for %s, the server set %s"),
                      settings_.describe().c_str(), set->describe().c_str());
        return refuse(text);
    }
    phase_ = Phase::Ready;
}

void ComPortClient::refuse(std::string why) {
    phase_ = Phase::Refused;
    refusal_ = std::move(why);
}

std::uint64_t ComPortClient::requestControl(std::uint8_t value, std::int64_t nowNs) {
    outgoing_ += comPortCommand(ComPortCommand::SetControl, {value});
    requests_.push_back({nextTicket_, value, nowNs, std::nullopt});
    return nextTicket_++;
}

// Which waiting request an answer is for. RFC 2217's answers carry no
// number, and a server may lose one: matching by position alone would give
// every later request the answer of the one before. A server answers in
// order, so the answer is the earliest waiting request's that it
// acknowledges, and one that repeats a request's own value (DTR off, 9)
// belongs to that request rather than to earlier requests for a state (the
// heartbeat's, answered 8 or 9) alone. With a switch waiting before it
// (switches in flight together), it is the state's answer.
std::deque<ComPortClient::ControlRequest>::iterator ComPortClient::answerFor(std::uint8_t value) {
    const auto waiting = [](const ControlRequest& r) { return !r.outcome; };
    const auto same = std::find_if(requests_.begin(), requests_.end(),
                                   [&](const auto& r) { return waiting(r) && r.value == value; });
    const bool onlyStatesBefore = std::all_of(requests_.begin(), same, [&](const auto& r) {
        return !waiting(r) || r.value == kRequestDtrState || r.value == kRequestRtsState;
    });
    if (same != requests_.end() && onlyStatesBefore) return same;
    return std::find_if(requests_.begin(), requests_.end(), [&](const auto& r) {
        return waiting(r) && controlAcknowledged(r.value, value);
    });
}

// The requests before the one answered were passed over: their answers
// will not come. Those nobody waits for are let go of at once.
void ComPortClient::onControlAnswer(std::uint8_t value) {
    const auto answered = answerFor(value);
    if (answered == requests_.end()) return;  // an answer nobody asked for
    answered->outcome = ControlOutcome{true, value};
    for (auto passed = requests_.begin(); passed != answered; ++passed)
        if (!passed->outcome) passed->outcome = ControlOutcome{false, 0};
    letGoOfUnwanted();
}

std::optional<ComPortClient::ControlOutcome> ComPortClient::takeAnswer(std::uint64_t ticket) {
    const auto found = std::find_if(requests_.begin(), requests_.end(),
                                    [&](const auto& r) { return r.ticket == ticket; });
    if (found == requests_.end() || !found->outcome) return std::nullopt;
    const ControlOutcome outcome = *found->outcome;
    requests_.erase(found);
    return outcome;
}

void ComPortClient::forget(std::uint64_t ticket) {
    for (auto& request : requests_)
        if (request.ticket == ticket) request.ticket = 0;
    letGoOfUnwanted();
}

// Settled requests nobody waits for, and beyond kMostRequestsKept the
// oldest nobody waits for: a server that never answers does not make the
// list grow with every heartbeat. What is left still tells how long the
// server has been silent, as every request kept is younger than those let go.
void ComPortClient::letGoOfUnwanted() {
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [](const auto& r) { return r.ticket == 0 && r.outcome; }),
                    requests_.end());
    while (requests_.size() > kMostRequestsKept) {
        const auto unwanted = std::find_if(requests_.begin(), requests_.end(),
                                           [](const auto& r) { return r.ticket == 0; });
        if (unwanted == requests_.end()) return;
        requests_.erase(unwanted);
    }
}

std::optional<std::int64_t> ComPortClient::oldestUnansweredNs() const {
    for (const auto& request : requests_)
        if (!request.outcome) return request.sentNs;
    return std::nullopt;
}

// The first report only says where the lines are. ser2net answers
// SET-MODEMSTATE-MASK (sent after the settings) with a report rather than
// the echo RFC 2217 asks for, and its delta bits are left over from before:
// the first report once the settings are answered, while no echo came, has
// its state changes counted but not its deltas. Otherwise a state bit that
// changed is one change, and a delta bit whose state bit did not change is a
// pulse the server saw between two of its looks: two changes.
void ComPortClient::onModemState(std::uint8_t state) {
    const bool first = inputs_ & kUnavailable;
    const bool staleDeltas = maskAnswerPending_ && phase_ == Phase::Ready;
    if (phase_ == Phase::Ready) maskAnswerPending_ = false;
    LineBits now = 0;
    for (const Line input : kInputs) {
        const std::size_t index = inputIndex(input);
        const bool on = state & kStateBits[index];
        if (on) now |= bitOf(input);
        if (first) continue;
        const bool changed = on != static_cast<bool>(inputs_ & bitOf(input));
        if (changed)
            counts_[index] += 1;
        else if ((state & kDeltaBits[index]) && !staleDeltas)
            counts_[index] += 2;
    }
    inputs_ = now;
}

}  // namespace port
