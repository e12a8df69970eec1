// libFuzzer: the settings file's bytes, parsed alone and read from a file;
// a device written back is read back byte for byte.
#include <stdlib.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "port_choice.h"

namespace {

std::string settingsFile() {
    static const std::string file = [] {
        char name[] = "/tmp/linetester-fuzz-settings-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        ::setenv("XDG_CONFIG_HOME", name, 1);
        std::filesystem::create_directories(std::string(name) + "/linetester");
        return std::string(name) + "/linetester/linetester.conf";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString problem;
    const QByteArray device = rememberedDeviceInText(bytes, &problem);
    std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << bytes.toStdString();
    if (rememberedPortDevice() != device) std::abort();
    // The bytes as a device: remembered and read back unchanged.
    if (!bytes.contains('\0') && !bytes.isEmpty()) {
        if (!rememberPortDevice(bytes)) std::abort();
        if (rememberedPortDevice() != bytes) std::abort();
    }
    return 0;
}
