// libFuzzer: the settings text OPENCOM takes, and the printable text every
// outside string goes through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "port_settings.h"
#include "printable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto settings = port::parsePortSettings(text, &error)) settings->describe();
    const std::string shown = port::printable(text, 64);
    for (const char c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    if (shown.find("\u202e") != std::string::npos) std::abort();
    return 0;
}
