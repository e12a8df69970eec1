/*
 * Finds out about a tty from sysfs alone, keeping nothing between calls. A device number leads to
 * a folder under dev/char, its "device" link to a real folder, and a climb through the parents
 * from there to the USB device whose attributes are read. An entry that is missing gives an empty
 * result or false.
 */
#include "sysfs.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace port::sysfs {

std::optional<std::string> readAttribute(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    for (char& c : text) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would be blanked too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return text;
}

bool isInside(const fs::path& path, const fs::path& folder) {
    // Compares whole path components, so /sys/devices2 is not inside /sys/devices. Links are not
    // resolved here: both paths must already be in the same form.
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && path != folder;
}

fs::path ttyFolderOf(dev_t device, const fs::path& sysRoot) {
    return sysRoot / "dev" / "char" /
           (std::to_string(::major(device)) + ":" + std::to_string(::minor(device)));
}

fs::path devicesRootOf(const fs::path& sysRoot) {
    std::error_code error;
    const fs::path devices = fs::canonical(sysRoot / "devices", error);
    return error ? (sysRoot / "devices").lexically_normal() : devices;
}

std::optional<fs::path> deviceBehind(const fs::path& ttyFolder) {
    std::error_code error;
    // Resolved in full, so that parent_path() climbs the device tree and not the folder holding
    // the link.
    const fs::path device = fs::canonical(ttyFolder / "device", error);
    if (error || !fs::is_directory(device, error)) return std::nullopt;
    return device;
}

std::optional<fs::path> usbDeviceOf(const fs::path& device, const fs::path& devicesRoot) {
    std::error_code error;
    // Ends at devicesRoot at the latest, since a folder is not inside itself.
    for (fs::path folder = device; isInside(folder, devicesRoot); folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / "idVendor", error)) return folder;
    }
    return std::nullopt;
}

std::string usbProductOf(dev_t device, const fs::path& sysRoot) {
    const auto behind = deviceBehind(ttyFolderOf(device, sysRoot));
    if (!behind) return {};
    const auto usb = usbDeviceOf(*behind, devicesRootOf(sysRoot));
    return usb ? readAttribute(*usb / "product").value_or("") : std::string();
}

bool isSerialCorePort(dev_t device, const fs::path& sysRoot) {
    std::error_code error;
    // Only presence counts: a port whose type reads 0 gives true as well.
    return fs::exists(ttyFolderOf(device, sysRoot) / "type", error);
}

}  // namespace port::sysfs
