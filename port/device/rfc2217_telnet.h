#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace port {

// The Telnet layer of RFC 2217 (Telnet Com Port Control), without a socket:
// what a server's bytes mean and how a client's commands are written. Kept
// apart so that any byte stream can be fed to it (a fuzz target does).

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kComPortOption = 44;
// A server answers a client's command n with n + kServerOffset.
inline constexpr std::uint8_t kServerOffset = 100;
}  // namespace telnet

// RFC 2217's commands, as the client sends them.
enum class ComPortCommand : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyModemState = 7,
    SetModemStateMask = 11,
};

// One thing a server said.
struct TelnetEvent {
    enum Kind {
        Negotiation,     // verb (kWill, kWont, kDo, kDont) about option
        Subnegotiation,  // IAC SB option data IAC SE, data unescaped
    };
    Kind kind = Negotiation;
    std::uint8_t verb = 0;
    std::uint8_t option = 0;
    std::vector<std::uint8_t> data;
};

// Reads a server's byte stream in pieces of any size. The serial data the
// server passes on is dropped (this program looks at lines, not data), as
// are Telnet commands without meaning here (NOP, GA, ...). A
// subnegotiation longer than kLongestSubnegotiation is dropped whole (none
// of RFC 2217 is longer than a few bytes); one interrupted by another
// command ends without an event. Nothing a server sends can make it fail.
class TelnetParser {
public:
    static constexpr std::size_t kLongestSubnegotiation = 64;

    // Adds the events bytes complete to events.
    void feed(const std::uint8_t* bytes, std::size_t size, std::vector<TelnetEvent>& events);
    // Subnegotiations dropped as too long or interrupted, for the curious.
    std::size_t dropped() const { return dropped_; }

private:
    enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };

    void afterIac(std::uint8_t byte);
    void inSubnegotiation(std::uint8_t byte);
    void keep(std::uint8_t byte);
    void afterSbIac(std::uint8_t byte, std::vector<TelnetEvent>& events);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t option_ = 0;
    std::vector<std::uint8_t> data_;
    bool overlong_ = false;
    std::size_t dropped_ = 0;
};

// The bytes of a client's negotiation: IAC verb option.
std::string telnetNegotiation(std::uint8_t verb, std::uint8_t option);
// The bytes of a client's COM-PORT-OPTION command with its value, every
// IAC in the value doubled.
std::string comPortCommand(ComPortCommand command, const std::vector<std::uint8_t>& value);

}  // namespace port
