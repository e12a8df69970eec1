// The settings text: what is accepted, what each field turns into, and that
// anything else is refused with a reason.

#include <gtest/gtest.h>

#include <cstdlib>

#include "port_session.h"
#include "port_settings.h"

namespace port {
namespace {

// One row of the accepting test: the text to parse and the value it must give, filled by position
// as port number, baud rate, parity, data bits, stop bits. "com2:115200,e,7,2" also shows that
// lower case is accepted.
struct Accepted {
    const char* text;
    PortSettings settings;
};

TEST(PortSettingsTest, AcceptsEveryFraming) {
    // clang-format off
    const Accepted cases[] = {
        {"COM1:9600,N,8,1",     {1, 9600, Parity::None, 8, StopBits::One}},
        {"com2:115200,e,7,2",   {2, 115200, Parity::Even, 7, StopBits::Two}},
        {"COM3:300,O,6,1",      {3, 300, Parity::Odd, 6, StopBits::One}},
        {"COM4:250000,M,8,2",   {4, 250000, Parity::Mark, 8, StopBits::Two}},
        {"COM10:110,S,5,1.5",   {10, 110, Parity::Space, 5, StopBits::OneAndHalf}},
        {"COM255:1,N,5,1",      {255, 1, Parity::None, 5, StopBits::One}},
        {"COM1:2147483647,N,8,1", {1, 2147483647, Parity::None, 8, StopBits::One}},
    };
    // clang-format on
    for (const Accepted& row : cases) {
        std::string error;
        const auto parsed = parsePortSettings(row.text, &error);
        // An assertion that ends the test here, because the next line dereferences the result and
        // a refused text has none.
        ASSERT_TRUE(parsed) << row.text << ": " << error;
        EXPECT_EQ(*parsed, row.settings) << row.text;
    }
}

TEST(PortSettingsTest, RefusesMalformedTextWithAReason) {
    // Numeric rows sit just past the limits the accepting test reaches: COM256 after COM255, and
    // 2147483648 after 2147483647, the largest 32-bit signed value. Signs, leading zeros and stray
    // spaces are refused rather than skipped.
    const char* const cases[] = {
        "",
        "COM1",
        ":9600,N,8,1",
        "COM:9600,N,8,1",
        "COM0:9600,N,8,1",
        "COM256:9600,N,8,1",
        "COM01:9600,N,8,1",
        "COM-1:9600,N,8,1",
        "LPT1:9600,N,8,1",
        "/dev/ttyS0:9600,N,8,1",
        "COM1:",
        "COM1:9600",
        "COM1:9600,N,8",
        "COM1:9600,N,8,1,",
        "COM1:9600,N,8,1,X",
        "COM1:0,N,8,1",
        "COM1:-9600,N,8,1",
        "COM1:+9600,N,8,1",
        "COM1:09600,N,8,1",
        "COM1:2147483648,N,8,1",
        "COM1:99999999999,N,8,1",
        "COM1:9600.5,N,8,1",
        "COM1:9600,X,8,1",
        "COM1:9600,NN,8,1",
        "COM1:9600,,8,1",
        "COM1:9600,N,4,1",
        "COM1:9600,N,9,1",
        "COM1:9600,N,8,0",
        "COM1:9600,N,8,3",
        "COM1:9600,N,8,1.0",
        "COM1:9600,N,8,1.5",  // 1.5 stop bits only with 5 data bits
        "COM1:9600,N,5,2",    // and 2 not with 5
        " COM1:9600,N,8,1",
        "COM1:9600, N,8,1",
        "COM1:9600,N,8,1\n",
        "COM1:9600,N,8,1 ",
        "COM1::9600,N,8,1",
    };
    for (const char* text : cases) {
        // Fresh for each text, so a reason left by an earlier refusal cannot satisfy the check for
        // a non-empty one.
        std::string error;
        EXPECT_FALSE(parsePortSettings(text, &error)) << '"' << text << '"';
        EXPECT_FALSE(error.empty()) << '"' << text << '"';
    }
}

TEST(PortSettingsTest, RefusesTextWithAnEmbeddedNul) {
    // The length is given because a plain literal would end at the NUL, leaving the valid
    // "COM1:9600,N,8,1". Those 15 characters, the NUL and the 7 of "garbage" make 23.
    const std::string text("COM1:9600,N,8,1\0garbage", 23);
    std::string error;
    EXPECT_FALSE(parsePortSettings(text, &error));
}

// The environment belongs to the whole process, so each variable is unset again before later tests
// run. The path must follow every change, so a value kept from the first call would fail here.
TEST(DevicePathTest, ComNamesATtySDeviceUnlessTheEnvironmentNamesAnother) {
    ::unsetenv("PORT_COM3");
    const PortSettings com3{3, 9600, Parity::None, 8, StopBits::One};
    // COM numbers start at 1 and ttyS numbers at 0, so COM3 is ttyS2.
    EXPECT_EQ(devicePathFor(com3), "/dev/ttyS2");

    ::setenv("PORT_COM3", "/dev/ttyUSB0", 1);
    EXPECT_EQ(devicePathFor(com3), "/dev/ttyUSB0");
    ::setenv("PORT_COM3", "", 1);  // set but empty counts as unset
    EXPECT_EQ(devicePathFor(com3), "/dev/ttyS2");
    ::unsetenv("PORT_COM3");

    ::setenv("PORT_COM1", "/dev/ttyUSB0", 1);  // another port's variable is not ours
    EXPECT_EQ(devicePathFor(com3), "/dev/ttyS2");
    ::unsetenv("PORT_COM1");
}

}  // namespace
}  // namespace port
