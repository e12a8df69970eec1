// libFuzzer: a command line of raw bytes, its arguments split at NUL bytes.
// A refusal is one printable line; a path comes back as one of the
// arguments, byte for byte; a measurement names inputs only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"linetester"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    arguments.push_back(current);
    for (const std::string& each : arguments)
        if (each == "--help" || each == "-h" || each == "-?" || each == "--help-all") return 0;
    std::vector<char*> argv;
    for (std::string& each : arguments) argv.push_back(each.data());
    argv.push_back(nullptr);
    const CommandLine command = readCommandLine(static_cast<int>(arguments.size()), argv.data());
    if (command.action == CommandLine::Refuse)
        for (const QChar c : command.text)
            if (c.unicode() < 0x20) std::abort();
    const auto given = [&](const QByteArray& path) {
        if (path.isEmpty()) return true;
        for (const std::string& each : arguments)
            if (each == path.toStdString() ||
                (each.size() > static_cast<std::size_t>(path.size()) &&
                 each.ends_with("=" + path.toStdString())))
                return true;
        return false;
    };
    if (!given(command.device) || !given(command.logFile) || !given(command.vcdFile)) std::abort();
    // A measurement asked for names inputs only, and at least one pulse.
    if (command.action == CommandLine::Measure) {
        if (command.pulses.lines.isEmpty() || command.pulses.count < 1) std::abort();
        for (const std::int32_t line : command.pulses.lines)
            if (line < PORT_CTS || line > PORT_RI) std::abort();
    }
    return 0;
}
