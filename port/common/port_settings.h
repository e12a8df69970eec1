#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace port {

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

// What "COM1:9600,N,8,1" says: the port and the framing of its characters.
struct PortSettings {
    int portNumber = 0;  // n of COMn
    std::int32_t baudRate = 0;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    std::string portName() const { return "COM" + std::to_string(portNumber); }
    // As a status line shows them: "9600 8N1", "4800 7E2", "300 5M1.5".
    std::string describe() const;
    bool operator==(const PortSettings&) const = default;
};

// Parses "PORT:BAUD,PARITY,DATABITS,STOPBITS". PORT is COM1 to COM255, BAUD a
// positive whole number, PARITY one of N E O M S, DATABITS 5 to 8, STOPBITS 1,
// 1.5 or 2. As on the UART itself, 1.5 stop bits go only with 5 data bits and
// 2 stop bits not with 5. Letters may be in either case; nothing else may
// stand in the text. On a fault, returns nothing and says why in *error.
std::optional<PortSettings> parsePortSettings(std::string_view text, std::string* error);

}  // namespace port
