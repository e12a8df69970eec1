// The port listing against sysfs trees built in a temporary folder, laid out
// as Linux lays them out: a USB serial adapter, a CDC-ACM device, UARTs of
// the serial core with and without a UART behind them, under the newer
// kernels' serial-base devices and under the older platform device, and ttys
// that are no ports (virtual consoles, the pty master).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "open_watch.h"
#include "port_list.h"
#include "sysfs.h"

namespace {

namespace fs = std::filesystem;

// A sysfs tree and a /dev beside it. Links are relative, as the kernel and
// udev make them, so that the listing is seen to resolve them and not to
// string paths together.
class FakeMachine {
public:
    FakeMachine() {
        std::string pattern = (fs::temp_directory_path() / "port_list_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        fs::create_directories(sys() / "class" / "tty");
        fs::create_directories(sys() / "devices");
        fs::create_directories(dev() / "serial" / "by-id");
        fs::create_directories(dev() / "pts");
    }
    ~FakeMachine() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    fs::path sys() const { return root_ / "sys"; }
    fs::path dev() const { return root_ / "dev"; }

    // A device folder below sys/devices with its attributes; its driver and
    // subsystem links when named.
    fs::path device(const std::string& path, const std::map<std::string, std::string>& attributes,
                    const std::string& driver = "", const std::string& subsystem = "") {
        const fs::path folder = sys() / "devices" / path;
        fs::create_directories(folder);
        for (const auto& [name, value] : attributes) writeFile(folder / name, value + "\n");
        if (!subsystem.empty()) {
            const fs::path bus = sys() / "bus" / subsystem;
            fs::create_directories(bus);
            link(folder / "subsystem", bus);
            if (!driver.empty()) {
                fs::create_directories(bus / "drivers" / driver);
                link(folder / "driver", bus / "drivers" / driver);
            }
        }
        return folder;
    }

    // A tty of the device at devicePath (below sys/devices), its class entry,
    // its entry by device number ("188:0") and its node. typeAttribute: the
    // serial core's type, "" for none.
    void tty(const std::string& name, const std::string& number, const std::string& devicePath,
             const std::string& typeAttribute = "") {
        const fs::path deviceFolder = sys() / "devices" / devicePath;
        const fs::path folder = deviceFolder / "tty" / name;
        fs::create_directories(folder);
        link(folder / "device", deviceFolder);
        if (!typeAttribute.empty()) writeFile(folder / "type", typeAttribute + "\n");
        enter(name, number, folder);
    }

    // A tty with no device behind it: a virtual console or the pty master.
    void virtualTty(const std::string& name, const std::string& number) {
        const fs::path folder = sys() / "devices" / "virtual" / "tty" / name;
        fs::create_directories(folder);
        enter(name, number, folder);
    }

    void byId(const std::string& name, const std::string& node) {
        fs::create_symlink(fs::path("../..") / node, dev() / "serial" / "by-id" / name);
    }

private:
    // Where sysfs and /dev name a tty's folder: class/tty/NAME and
    // dev/char/MAJOR:MINOR link to it.
    void enter(const std::string& name, const std::string& number, const fs::path& folder) {
        writeFile(folder / "dev", number + "\n");
        link(sys() / "class" / "tty" / name, folder);
        fs::create_directories(sys() / "dev" / "char");
        link(sys() / "dev" / "char" / number, folder);
        writeFile(dev() / name, "");
    }

    static void writeFile(const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }
    static void link(const fs::path& link, const fs::path& target) {
        fs::create_symlink(fs::relative(target, link.parent_path()), link);
    }

    fs::path root_;
};

constexpr char kUsbController[] = "pci0000:00/0000:00:14.0/usb1";

// The machine every case looks at.
void buildMachine(FakeMachine& machine) {
    // The root hub the adapters hang off is a USB device too, with a product
    // string of its own that no adapter below it may be taken for.
    machine.device(
        kUsbController,
        {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"product", "xHCI Host Controller"}}, "usb",
        "usb");

    // An FTDI adapter: the USB device holds the strings, its interface the
    // usb-serial port, whose driver is ftdi_sio.
    const std::string ftdi = std::string(kUsbController) + "/1-2";
    machine.device(ftdi,
                   {{"idVendor", "0403"},
                    {"idProduct", "6001"},
                    {"manufacturer", "FTDI"},
                    {"product", "FT232R USB UART"},
                    {"serial", "A50285BI"}},
                   "usb", "usb");
    machine.device(ftdi + "/1-2:1.0", {{"bInterfaceNumber", "00"}}, "ftdi_sio", "usb");
    machine.device(ftdi + "/1-2:1.0/ttyUSB0", {{"port_number", "0"}}, "ftdi_sio", "usb-serial");
    machine.tty("ttyUSB0", "188:0", ftdi + "/1-2:1.0/ttyUSB0");
    machine.byId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");

    // A CDC-ACM board whose firmware gives no product string: the tty hangs
    // off the interface, served by cdc_acm.
    const std::string acm = std::string(kUsbController) + "/1-3";
    machine.device(acm,
                   {{"idVendor", "2341"},
                    {"idProduct", "0043"},
                    {"manufacturer", "Arduino (www.arduino.cc)"},
                    {"serial", "7583331343835"}},
                   "usb", "usb");
    machine.device(acm + "/1-3:1.0", {{"bInterfaceNumber", "00"}}, "cdc_acm", "usb");
    machine.tty("ttyACM0", "166:0", acm + "/1-3:1.0");

    // Linux 6.5 and later: the serial core's own port and controller
    // devices between the tty and the UART found through ACPI.
    machine.device("pnp0/00:01", {{"id", "PNP0501"}}, "serial", "pnp");
    machine.device("pnp0/00:01/00:01:0", {}, "ctrl", "serial-base");
    machine.device("pnp0/00:01/00:01:0/00:01:0.0", {}, "port", "serial-base");
    machine.tty("ttyS1", "4:65", "pnp0/00:01/00:01:0/00:01:0.0", "4");

    // Older kernels: the legacy ports hang off the serial8250 platform
    // device, four of them whether a UART answers there or not.
    machine.device("platform/serial8250", {}, "serial8250", "platform");
    machine.tty("ttyS2", "4:66", "platform/serial8250", "4");
    machine.tty("ttyS3", "4:67", "platform/serial8250", "0");
    machine.tty("ttyS10", "4:74", "platform/serial8250", "4");

    // No ports.
    machine.virtualTty("tty", "5:0");
    machine.virtualTty("tty0", "4:0");
    machine.virtualTty("ptmx", "5:2");
    std::ofstream(machine.dev() / "pts" / "3");
}

port::PortInfo expected(const std::string& node, const std::string& byId,
                        const std::string& description, const std::string& maker = "",
                        const std::string& model = "", const std::string& serial = "",
                        const std::string& usbId = "") {
    return {node, byId, description, maker, model, serial, usbId};
}

std::string show(const port::PortInfo& p) {
    return p.device + " | " + p.byId + " | " + p.description + " | " + p.maker + " | " + p.model +
           " | " + p.serial + " | " + p.usbId;
}

class PortListTest : public ::testing::Test {
protected:
    void SetUp() override { buildMachine(machine_); }

    // Watches the fake /dev while a listing runs: it must open no node there.
    template <typename Call>
    auto withoutOpeningNodes(Call call) {
        testsupport::OpenWatch watch({machine_.dev().string(), (machine_.dev() / "pts").string(),
                                      (machine_.dev() / "serial" / "by-id").string()});
        auto result = call();
        for (const std::string& opened : watch.takeOpenedFiles()) {
            ADD_FAILURE() << "the listing opened " << opened;
        }
        return result;
    }

    std::string node(const std::string& name) const { return (machine_.dev() / name).string(); }

    FakeMachine machine_;
};

TEST_F(PortListTest, ListsThePortsPresentWithWhatSysfsSaysOfThem) {
    const std::string byIdFolder = (machine_.dev() / "serial" / "by-id").string() + "/";
    // clang-format off
    const std::vector<port::PortInfo> expectedPorts = {
        expected(node("ttyACM0"), "", "cdc_acm",
                 "Arduino (www.arduino.cc)", "", "7583331343835", "2341:0043"),
        expected(node("ttyS1"), "", "serial"),
        expected(node("ttyS2"), "", "serial8250"),
        // ttyS3: no UART there (type 0).
        expected(node("ttyS10"), "", "serial8250"),
        expected(node("ttyUSB0"), byIdFolder + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                 "FT232R USB UART", "FTDI", "FT232R USB UART", "A50285BI", "0403:6001"),
    };
    // clang-format on
    const auto ports =
        withoutOpeningNodes([&] { return port::listPorts(machine_.sys(), machine_.dev()); });

    std::vector<std::string> shown;
    std::vector<std::string> wanted;
    for (const auto& p : ports) shown.push_back(show(p));
    for (const auto& p : expectedPorts) wanted.push_back(show(p));
    EXPECT_EQ(shown, wanted);
}

// What an opened device learns from sysfs by its device number: the
// adapter's product for its name on the status line, and whether it is a port
// of the serial core (which counts only RI's trailing edges).
TEST_F(PortListTest, TellsAnOpenedDeviceWhatSysfsSaysOfItsNumber) {
    struct Case {
        const char* what;
        unsigned major;
        unsigned minor;
        const char* product;
        bool serialCore;
    };
    // clang-format off
    const Case cases[] = {
        {"a USB adapter",                                    188, 0,  "FT232R USB UART", false},
        {"a board without a product string, not its hub's", 166, 0,  "",                false},
        {"a UART behind serial-base",                        4,   65, "",                true},
        {"a UART of the platform device",                    4,   66, "",                true},
        {"a port of the serial core with no UART",           4,   67, "",                true},
        {"the terminal of this session, no device behind",   5,   0,  "",                false},
        {"a pty, not in the tree",                           136, 3,  "",                false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dev_t number = makedev(c.major, c.minor);
        EXPECT_EQ(
            withoutOpeningNodes([&] { return port::sysfs::usbProductOf(number, machine_.sys()); }),
            c.product);
        EXPECT_EQ(port::sysfs::isSerialCorePort(number, machine_.sys()), c.serialCore);
    }
}

TEST_F(PortListTest, AnEmptyOrMissingTreeListsNothing) {
    fs::remove_all(machine_.sys() / "class");
    EXPECT_TRUE(port::listPorts(machine_.sys(), machine_.dev()).empty());
    EXPECT_TRUE(port::listPorts(machine_.sys() / "nowhere", machine_.dev() / "nowhere").empty());
}

// The watch the listing's tests rely on sees an open in the fake /dev, so
// an empty report from it means something.
TEST_F(PortListTest, TheWatchSeesAnOpenOfANode) {
    testsupport::OpenWatch watch({machine_.dev().string()});
    std::ifstream(machine_.dev() / "ttyUSB0");
    EXPECT_EQ(watch.takeOpenedFiles(), std::vector<std::string>{node("ttyUSB0")});
    EXPECT_TRUE(watch.takeOpenedFiles().empty());
}

TEST(NaturalOrder, ComparesRunsOfDigitsAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // clang-format off
    const Case cases[] = {
        {"ttyS2",   "ttyS10",  true},
        {"ttyS10",  "ttyS2",   false},
        {"ttyS9",   "ttyS9",   false},
        {"ttyACM0", "ttyS0",   true},
        {"ttyS1",   "ttyUSB0", true},
        {"ttyS",    "ttyS0",   true},
        {"ttyS01",  "ttyS1",   true},   // as numbers equal: the text decides
        {"ttyS1",   "ttyS01",  false},
        {"ttyUSB1", "ttyUSB1a", true},
        {"ttyXRUSB2", "ttyXRUSB12", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(port::naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

// PORTLIST's copy into the C structures.
TEST(CopyPorts, FillsAtMostCapacityAndCountsAll) {
    const std::vector<port::PortInfo> found = {
        expected("/dev/ttyS1", "", "serial"),
        expected("/dev/ttyUSB0", "/dev/serial/by-id/usb-x", "FT232R USB UART", "FTDI",
                 "FT232R USB UART", "A50285BI", "0403:6001"),
    };
    port_info ports[3];
    std::memset(ports, 'x', sizeof ports);

    EXPECT_EQ(port::copyPorts(found, nullptr, 0), 2);
    EXPECT_EQ(port::copyPorts(found, ports, -1), 2);
    EXPECT_EQ(ports[0].device[0], 'x');

    EXPECT_EQ(port::copyPorts(found, ports, 1), 2);
    EXPECT_STREQ(ports[0].device, "/dev/ttyS1");
    EXPECT_STREQ(ports[0].by_id, "");
    EXPECT_STREQ(ports[0].description, "serial");
    EXPECT_EQ(ports[1].device[0], 'x') << "an entry beyond the capacity was written";

    EXPECT_EQ(port::copyPorts(found, ports, 3), 2);
    EXPECT_STREQ(ports[1].device, "/dev/ttyUSB0");
    EXPECT_STREQ(ports[1].by_id, "/dev/serial/by-id/usb-x");
    EXPECT_STREQ(ports[1].description, "FT232R USB UART");
    EXPECT_STREQ(ports[1].maker, "FTDI");
    EXPECT_STREQ(ports[1].model, "FT232R USB UART");
    EXPECT_STREQ(ports[1].serial, "A50285BI");
    EXPECT_STREQ(ports[1].usb_id, "0403:6001");
    EXPECT_EQ(ports[2].device[0], 'x');
}

TEST(CopyPorts, CutsTextsAtAWholeCharacterAndLeavesOutPathsThatDoNotFit) {
    // 62 ASCII bytes, then "é" (2 bytes) would end at byte 64: one too many
    // for a 64-byte field with its terminating zero.
    const std::string longMaker = std::string(62, 'a') + "\xc3\xa9";
    const std::string longPath = "/dev/serial/by-id/" + std::string(300, 'b');
    const std::vector<port::PortInfo> found = {
        expected("/dev/ttyUSB0", longPath, "d", longMaker, std::string(63, 'm'),
                 std::string(64, 's')),
    };
    port_info info;
    ASSERT_EQ(port::copyPorts(found, &info, 1), 1);
    EXPECT_EQ(std::string(info.maker), std::string(62, 'a'));
    EXPECT_EQ(std::string(info.model), std::string(63, 'm'));
    EXPECT_EQ(std::string(info.serial), std::string(63, 's'));
    EXPECT_STREQ(info.by_id, "");
    EXPECT_STREQ(info.device, "/dev/ttyUSB0");
}

}  // namespace
