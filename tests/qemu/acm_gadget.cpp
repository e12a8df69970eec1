/*
 * Assembles a USB gadget through configfs, where creating a folder, writing a file or making a
 * link is a request the kernel carries out or refuses. The constructor goes from the controller's
 * name to the gadget's folder, its texts, and the ACM function linked into a configuration. Only
 * then can plug() bind it, by writing that name to UDC. The far end's descriptor is kept apart
 * from this, with -1 meaning closed.
 */
#include "acm_gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

constexpr char kGadgetFolder[] = "/sys/kernel/config/usb_gadget/rig";
constexpr char kFarEnd[] = "/dev/ttyGS0";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + path);
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    // The newline makes even an empty text a real write: for unplug() the kernel gets one "\n",
    // where zero bytes would cause no write call.
    file << text << '\n';
    // Flushed here so that the kernel's refusal shows in the stream's state; the destructor would
    // swallow it.
    file.flush();
    if (!file) fail("write \"" + text + "\" to " + path);
}

void mountOnce(const char* type, const char* where) {
    if (::mount("none", where, type, 0, nullptr) != 0 && errno != EBUSY)
        fail(std::string("mount ") + type);
}

// The one controller dummy_hcd gives the gadget side.
std::string softwareController() {
    std::string name;
    if (DIR* folder = ::opendir("/sys/class/udc")) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.') name = entry->d_name;
        ::closedir(folder);
    }
    if (name.empty()) throw std::runtime_error("no USB device controller: is dummy_hcd loaded?");
    return name;
}

}  // namespace

AcmGadget::AcmGadget(const GadgetStrings& strings)
    : folder_(kGadgetFolder), controller_(softwareController()) {
    mountOnce("configfs", "/sys/kernel/config");
    makeFolder(folder_);
    // The prefix marks the digits as hexadecimal: "1d6b" is written as "0x1d6b".
    writeText(folder_ + "/idVendor", "0x" + strings.vendor);
    writeText(folder_ + "/idProduct", "0x" + strings.product);
    makeFolder(folder_ + "/strings/0x409");
    writeText(folder_ + "/strings/0x409/manufacturer", strings.maker);
    writeText(folder_ + "/strings/0x409/product", strings.model);
    writeText(folder_ + "/strings/0x409/serialnumber", strings.serial);
    makeFolder(folder_ + "/configs/c.1");
    makeFolder(folder_ + "/functions/acm.usb0");
    const std::string link = folder_ + "/configs/c.1/acm.usb0";
    if (::symlink((folder_ + "/functions/acm.usb0").c_str(), link.c_str()) != 0 && errno != EEXIST)
        fail("link the ACM function into the configuration");
}

void AcmGadget::plug() { writeText(folder_ + "/UDC", controller_); }
void AcmGadget::unplug() { writeText(folder_ + "/UDC", ""); }

void AcmGadget::openFarEnd() {
    if (farEnd_ >= 0) return;
    // O_NONBLOCK keeps the open from waiting for a carrier.
    farEnd_ = ::open(kFarEnd, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (farEnd_ < 0) fail(std::string("open ") + kFarEnd);
    termios raw{};
    if (::tcgetattr(farEnd_, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(farEnd_, TCSANOW, &raw);
    }
}

void AcmGadget::closeFarEnd() {
    if (farEnd_ < 0) return;
    ::close(farEnd_);
    farEnd_ = -1;
}
