#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "change_tracker.h"
#include "lines.h"
#include "port_settings.h"
#include "rfc2217_telnet.h"

namespace port {

// The client side of RFC 2217 over one connection, without the socket: it
// takes what the server sent (feed) and gives what to send back (take the
// bytes of takeOutgoing()). Times are passed in, so tests and the fuzz
// target drive it without a clock.
//
// The steps of a connection:
//   1. start(): WILL COM-PORT-OPTION, answered with DO (a DONT refuses).
//   2. Then the settings (SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE), each
//      answered with the value the server set, which must be the one asked
//      for; and SET-MODEMSTATE-MASK for the four inputs and their deltas.
//   3. Ready: NOTIFY-MODEMSTATE reports the inputs; SET-CONTROL switches DTR,
//      RTS and the break, one answer per request, in order. Several requests
//      may be in flight; RFC 2217's answers carry no number, so each is
//      matched by what it answers (answerFor).
class ComPortClient {
public:
    enum class Phase { Negotiating, Settings, Ready, Refused };
    // Requests kept at most: a server silent for longer than this many
    // heartbeats has its oldest requests nobody waits for let go of.
    static constexpr std::size_t kMostRequestsKept = 32;

    // What became of a SET-CONTROL request: the server's answer, or none
    // because the server answered a later request first (it answers in
    // order, so this one's answer was lost).
    struct ControlOutcome {
        bool answered = false;
        std::uint8_t answer = 0;
    };
    // A SET-CONTROL request: the value sent, and its outcome once known.
    struct ControlRequest {
        std::uint64_t ticket = 0;
        std::uint8_t value = 0;
        std::int64_t sentNs = 0;
        std::optional<ControlOutcome> outcome;
    };

    explicit ComPortClient(const PortSettings& settings) : settings_(settings) {}

    void start();
    void feed(const std::uint8_t* bytes, std::size_t size);
    // The bytes to send now; empties them.
    std::string takeOutgoing();

    Phase phase() const { return phase_; }
    // Why the server refused, for a user: "asked for 250000 8N1, the server
    // set 9600 8N1", "the server refused COM-PORT-OPTION (RFC 2217)".
    const std::string& refusal() const { return refusal_; }

    // SET-CONTROL: queues a request and returns its ticket.
    std::uint64_t requestControl(std::uint8_t value, std::int64_t nowNs);
    // The outcome of ticket once known (and forgets it), or nothing yet.
    std::optional<ControlOutcome> takeAnswer(std::uint64_t ticket);
    // When the oldest request still waiting for its answer was sent, if any.
    std::optional<std::int64_t> oldestUnansweredNs() const;
    // The answers to requests nobody takes (the heartbeat's) are dropped.
    void forget(std::uint64_t ticket);

    // The inputs as the server last reported them (kInputs' bits), or
    // kUnavailable before its first report.
    LineBits inputs() const { return inputs_; }
    // Every change of each input the server reported: state changes, and
    // pulses told by a delta bit whose state bit did not change (two edges).
    const InputCounts& counts() const { return counts_; }

private:
    void onNegotiation(const TelnetEvent& event);
    void onComPort(const std::vector<std::uint8_t>& data);
    void onSettingAnswer(std::uint8_t command, const std::vector<std::uint8_t>& value);
    void onControlAnswer(std::uint8_t value);
    std::deque<ControlRequest>::iterator answerFor(std::uint8_t value);
    void letGoOfUnwanted();
    void onModemState(std::uint8_t state);
    void sendSettings();
    void checkSettings();
    void refuse(std::string why);

    const PortSettings settings_;
    TelnetParser parser_;
    std::vector<TelnetEvent> events_;
    std::string outgoing_;
    Phase phase_ = Phase::Negotiating;
    std::string refusal_;
    // The server's answers to the four settings, by command number 1 to 4.
    std::array<std::optional<std::uint32_t>, 5> settingAnswers_{};
    std::array<bool, 256> refusedOption_{};  // options already refused, answered once
    std::deque<ControlRequest> requests_;    // sent, in order; settled ones until taken
    std::uint64_t nextTicket_ = 1;
    bool maskAnswerPending_ = false;
    LineBits inputs_ = kUnavailable;
    InputCounts counts_{};
};

// The SET-CONTROL values of RFC 2217 for switching output line on or off,
// the request for DTR's state that serves as a heartbeat, and RTS's.
std::uint8_t controlValueFor(Line output, bool on);
inline constexpr std::uint8_t kRequestDtrState = 7;
inline constexpr std::uint8_t kRequestRtsState = 10;

// Whether answer acknowledges a SET-CONTROL request of value.
bool controlAcknowledged(std::uint8_t value, std::uint8_t answer);

}  // namespace port
