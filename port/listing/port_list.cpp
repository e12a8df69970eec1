#include "port_list.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "printable.h"
#include "sysfs.h"

namespace port {
namespace {

namespace fs = std::filesystem;

std::string attributeOrEmpty(const fs::path& file) {
    return sysfs::readAttribute(file).value_or("");
}

// The last part of where a sysfs link points: "ftdi_sio" for
// .../bus/usb-serial/drivers/ftdi_sio.
std::string linkName(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

// The node below devRoot of a tty in class/tty: a tty whose node sits in a
// subfolder of /dev names it with '!' for '/' there.
fs::path nodeNameOf(std::string className) {
    std::replace(className.begin(), className.end(), '!', '/');
    return className;
}

// Where each node's stable name points: node path -> by-id link. With several
// links to one node, the first in name order.
std::map<fs::path, fs::path> stableNames(const fs::path& devRoot) {
    std::map<fs::path, fs::path> names;
    std::error_code error;
    const fs::path folder = devRoot / "serial" / "by-id";
    std::vector<fs::path> links;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code notALink;
        if (it->is_symlink(notALink)) links.push_back(it->path());
    }
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        const fs::path target = fs::read_symlink(link, error);
        if (error) continue;
        // The link is only read, never followed to the node: udev's links are
        // relative to their folder ("../../ttyUSB0").
        const fs::path node = (folder / target).lexically_normal();
        names.emplace(node, link);
    }
    return names;
}

// The driver that serves the tty. Since Linux 6.5 the serial core puts a
// device of its own ("serial-base", driver "port") between the tty and the
// UART's device; its driver says nothing, so look past it.
std::string driverOf(fs::path device, const fs::path& devicesRoot) {
    while (linkName(device / "subsystem") == "serial-base" &&
           sysfs::isInside(device.parent_path(), devicesRoot)) {
        device = device.parent_path();
    }
    return linkName(device / "driver");
}

struct Tty {
    fs::path classEntry;  // sysRoot/class/tty/NAME
    fs::path device;      // the real folder its "device" link points at
};

// A tty with a device behind it; nothing for virtual consoles, ptys and
// anything else that is not a port.
std::optional<Tty> ttyOf(const fs::path& classEntry) {
    const auto device = sysfs::deviceBehind(classEntry);
    if (!device) return std::nullopt;
    return Tty{classEntry, *device};
}

// The serial core's "type" is the UART it found at the port's address;
// 0 (PORT_UNKNOWN) means none. Ttys of other drivers have no such attribute.
bool noUartThere(const Tty& tty) { return sysfs::readAttribute(tty.classEntry / "type") == "0"; }

PortInfo describeTty(const Tty& tty, const fs::path& devicesRoot) {
    PortInfo info;
    if (const auto usb = sysfs::usbDeviceOf(tty.device, devicesRoot)) {
        info.maker = attributeOrEmpty(*usb / "manufacturer");
        info.model = attributeOrEmpty(*usb / "product");
        info.serial = attributeOrEmpty(*usb / "serial");
        const std::string vendor = attributeOrEmpty(*usb / "idVendor");
        const std::string product = attributeOrEmpty(*usb / "idProduct");
        if (!vendor.empty() && !product.empty()) info.usbId = vendor + ":" + product;
    }
    info.description = !info.model.empty() ? info.model : driverOf(tty.device, devicesRoot);
    return info;
}

int compareNatural(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && digit(a[endA])) ++endA;
            while (endB < b.size() && digit(b[endB])) ++endB;
            // More significant digits is a bigger number; as many compare
            // digit by digit.
            if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
            if (const int order = a.compare(i, endA - i, b, j, endB - j); order != 0) return order;
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Texts are cut before a UTF-8 continuation byte, so that a cut one stays
// valid UTF-8.
void copyBytes(char* field, std::size_t size, const std::string& text) {
    std::size_t length = std::min(text.size(), size - 1);
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) {
        --length;
    }
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Texts a device gives about itself (product, maker, serial) reach a
// terminal or a menu: through the one printable-text function first. Paths
// are copied as they are, since they are opened.
void copyText(char* field, std::size_t size, const std::string& text) {
    copyBytes(field, size, printable(text));
}

// A path cut short would name another file; one that does not fit is left out.
void copyPath(char* field, std::size_t size, const std::string& path) {
    copyBytes(field, size, path.size() < size ? path : std::string());
}

}  // namespace

std::vector<PortInfo> listPorts(const fs::path& sysRoot, const fs::path& devRoot) {
    std::vector<PortInfo> ports;
    try {
        const fs::path devicesRoot = sysfs::devicesRootOf(sysRoot);
        const auto names = stableNames(devRoot);
        std::error_code error;
        for (fs::directory_iterator it(sysRoot / "class" / "tty", error), end; !error && it != end;
             it.increment(error)) {
            const auto tty = ttyOf(it->path());
            if (!tty || noUartThere(*tty)) continue;
            PortInfo info = describeTty(*tty, devicesRoot);
            const fs::path node = devRoot / nodeNameOf(it->path().filename().string());
            info.device = node.string();
            if (const auto name = names.find(node.lexically_normal()); name != names.end()) {
                info.byId = name->second.string();
            }
            ports.push_back(std::move(info));
        }
    } catch (const std::exception&) {
        // Out of memory while listing: what was found so far.
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.device, b.device); });
    return ports;
}

std::int32_t copyPorts(const std::vector<PortInfo>& found, port_info* ports,
                       std::int32_t capacity) noexcept {
    const std::size_t filled =
        ports == nullptr || capacity <= 0 ? 0 : std::min<std::size_t>(found.size(), capacity);
    for (std::size_t i = 0; i < filled; ++i) {
        const PortInfo& from = found[i];
        port_info& to = ports[i];
        copyPath(to.device, sizeof to.device, from.device);
        copyPath(to.by_id, sizeof to.by_id, from.byId);
        copyText(to.description, sizeof to.description, from.description);
        copyText(to.maker, sizeof to.maker, from.maker);
        copyText(to.model, sizeof to.model, from.model);
        copyText(to.serial, sizeof to.serial, from.serial);
        copyText(to.usb_id, sizeof to.usb_id, from.usbId);
    }
    return static_cast<std::int32_t>(found.size());
}

bool naturalLess(const std::string& a, const std::string& b) {
    const int order = compareNatural(a, b);
    return order != 0 ? order < 0 : a < b;
}

}  // namespace port
