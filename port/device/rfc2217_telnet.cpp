/*
 * Turns a Telnet byte stream into events and writes the client's commands in the same framing.
 * Reading is a state machine that takes one byte at a time; its state and the partly gathered
 * subnegotiation live in members, so a command split between two calls resumes where it stopped.
 * Finished negotiations and subnegotiations are appended to the caller's vector, which is not
 * cleared here. The writing functions keep no state.
 */
#include "rfc2217_telnet.h"

namespace port {

void TelnetParser::feed(const std::uint8_t* bytes, std::size_t size,
                        std::vector<TelnetEvent>& events) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::Data:
                // Serial data is dropped; only IAC starts anything here.
                if (byte == telnet::kIac) state_ = State::Iac;
                break;
            case State::Iac:
                afterIac(byte);
                break;
            case State::Verb:
                events.push_back({TelnetEvent::Negotiation, verb_, byte, {}});
                state_ = State::Data;
                break;
            case State::SbOption:
                option_ = byte;
                data_.clear();
                // An overlong subnegotiation leaves this flag set when it ends; without the reset
                // the next one would be dropped too.
                overlong_ = false;
                state_ = State::SbData;
                break;
            case State::SbData:
                inSubnegotiation(byte);
                break;
            case State::SbIac:
                afterSbIac(byte, events);
                break;
        }
    }
}

void TelnetParser::afterIac(std::uint8_t byte) {
    switch (byte) {
        case telnet::kWill:
        case telnet::kWont:
        case telnet::kDo:
        case telnet::kDont:
            verb_ = byte;
            state_ = State::Verb;
            return;
        case telnet::kSb:
            state_ = State::SbOption;
            return;
        default:
            // IAC IAC is a data byte 255, dropped as all data is; any other
            // command (NOP, GA, a stray SE) carries nothing for us.
            state_ = State::Data;
    }
}

void TelnetParser::inSubnegotiation(std::uint8_t byte) {
    if (byte == telnet::kIac)
        state_ = State::SbIac;
    else
        keep(byte);
}

void TelnetParser::keep(std::uint8_t byte) {
    // 64 bytes still fit, an escaped 255 counting once; the 65th only sets the flag. Reading goes
    // on to the closing IAC SE, so the tail is not taken for commands.
    if (data_.size() < kLongestSubnegotiation)
        data_.push_back(byte);
    else
        overlong_ = true;
}

void TelnetParser::afterSbIac(std::uint8_t byte, std::vector<TelnetEvent>& events) {
    if (byte == telnet::kIac) {  // an escaped 255 inside the data
        keep(byte);
        state_ = State::SbData;
        return;
    }
    if (byte == telnet::kSe) {
        if (overlong_)
            ++dropped_;
        else
            events.push_back({TelnetEvent::Subnegotiation, 0, option_, data_});
        data_.clear();
        state_ = State::Data;
        return;
    }
    // Any other command inside a subnegotiation breaks it: dropped, and the
    // command read as if it stood alone.
    ++dropped_;
    data_.clear();
    // The state is still SbIac here, and afterIac sets a new one for whatever byte it gets. IAC SB
    // 44 107 IAC WILL 44 thus counts one drop and then gives a WILL event for option 44.
    afterIac(byte);
}

std::string telnetNegotiation(std::uint8_t verb, std::uint8_t option) {
    return {static_cast<char>(telnet::kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string comPortCommand(ComPortCommand command, const std::vector<std::uint8_t>& value) {
    std::string bytes = {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSb),
                         static_cast<char>(telnet::kComPortOption), static_cast<char>(command)};
    // The value 0 3 255 0 goes out as 0 3 255 255 0; with a single 255 the receiver would read the
    // 0 after it as a command.
    for (const std::uint8_t byte : value) {
        bytes.push_back(static_cast<char>(byte));
        if (byte == telnet::kIac) bytes.push_back(static_cast<char>(telnet::kIac));
    }
    bytes.push_back(static_cast<char>(telnet::kIac));
    bytes.push_back(static_cast<char>(telnet::kSe));
    return bytes;
}

}  // namespace port
