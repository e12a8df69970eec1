// The library on pseudo-terminals and on the simulated loopback plug. A pty
// has no modem lines (their ioctls fail with ENOTTY) and forces 8 data bits
// without parity, so these tests check what a pty can show: the speed read
// back, framing it cannot take refused, the failures said once, and that
// nothing reads as active.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "port.h"
#include "port_session.h"
#include "scratch_lock_dir.h"

namespace port {
namespace {

testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The master side of a pty whose slave the library opens as COM1.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }
    termios settings() const {
        termios tio{};
        ::tcgetattr(master_, &tio);
        return tio;
    }

private:
    int master_ = -1;
    std::string slave_;
};

class PortOnPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pty_.slave().empty());
        ::setenv("PORT_COM1", pty_.slave().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PORT_COM1"); }

    const Pty& pty() const { return pty_; }

    static void expectNothingReadsActive(PortSession& session) {
        for (const Line line : {Line::Cts, Line::Dcd, Line::Dsr, Line::Ri})
            EXPECT_NE(session.readInput(line), 1);
    }

    static void switchEveryOutput(PortSession& session) {
        for (const Line line : {Line::Dtr, Line::Rts, Line::Txd})
            for (const bool on : {true, false}) session.setOutput(line, on);
    }

private:
    Pty pty_;
};

// Rates with a B constant and rates without one (termios2's BOTHER) are set
// exactly, as the driver's own settings show; the status text names them.
TEST_F(PortOnPtyTest, OpensWithTheSettingsSpeed) {
    struct Case {
        const char* text;
        speed_t code;       // what cfgetospeed shows: a B constant, or BOTHER
        const char* shown;  // in the status text
    };
    constexpr speed_t kOther = 0010000;  // BOTHER, from the kernel's header
    const Case cases[] = {
        {"COM1:9600,N,8,1", B9600, "9600 8N1"},    {"COM1:115200,N,8,1", B115200, "115200 8N1"},
        {"COM1:300,N,8,2", B300, "300 8N2"},       {"COM1:250000,N,8,1", kOther, "250000 8N1"},
        {"COM1:31250,N,8,1", kOther, "31250 8N1"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        PortSession session;
        CaptureStderr();
        EXPECT_TRUE(session.open(row.text));
        EXPECT_EQ(GetCapturedStderr(), "");
        const termios tio = pty().settings();
        EXPECT_EQ(::cfgetospeed(&tio), row.code);
        EXPECT_EQ(session.state(), PortState::Open);
        EXPECT_EQ(session.text(), "COM1 " + pty().slave() + " · " + row.shown);
    }
}

// A pty forces 8 data bits without parity: what it did not take is refused,
// naming what was asked and what the driver set, and the port is not held.
TEST_F(PortOnPtyTest, RefusesFramingTheDriverDidNotTake) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM1:300,E,7,2", "asked for 300 7E2, the driver set 300 8N2"},
        {"COM1:9600,O,8,1", "asked for 9600 8O1, the driver set 9600 8N1"},
        {"COM1:1200,M,5,1.5", "asked for 1200 5M1.5, the driver set 1200 8N2"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        PortSession session;
        CaptureStderr();
        EXPECT_FALSE(session.open(text));
        const std::string line = "COM1: cannot open " + pty().slave() + ": " + why;
        EXPECT_EQ(GetCapturedStderr(), line + "\n");
        EXPECT_EQ(session.state(), PortState::Failed);
        EXPECT_EQ(session.text(), line);
        PortSession other;
        EXPECT_TRUE(other.open("COM1:9600,N,8,1")) << "the refused port was kept";
    }
}

TEST_F(PortOnPtyTest, AppliesNineSixHundredEightNOne) {
    PortSession session;
    ASSERT_TRUE(session.open("COM1:9600,N,8,1"));
    const termios tio = pty().settings();
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);  // no flow control to take RTS away from the user
    EXPECT_TRUE(tio.c_cflag & CLOCAL);    // no carrier needed to open
    EXPECT_TRUE(tio.c_cflag & HUPCL);     // DTR and RTS drop at the last close, even after SIGKILL
}

// A pty has no modem lines: switching DTR or RTS fails, which is said once
// per line however often it is tried, shown in the status text and in the
// lines' levels; a break is taken (the pty ignores it, as the kernel allows).
TEST_F(PortOnPtyTest, LineOperationsNeitherCrashNorPretendAndSayWhatFailedOnce) {
    PortSession session;
    ASSERT_TRUE(session.open("COM1:9600,N,8,1"));
    CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        switchEveryOutput(session);
        expectNothingReadsActive(session);
    }
    // Switches are made on the library's thread; waiting for the last one.
    session.setOutput(Line::Txd, false);
    for (int i = 0; i < 200 && session.level(PORT_TXD) != 0; ++i) usleep(1000);
    EXPECT_EQ(GetCapturedStderr(),
              "COM1: DTR not switched: this device has no modem control lines\n"
              "COM1: RTS not switched: this device has no modem control lines\n");
    EXPECT_EQ(session.level(PORT_DTR), -1);
    EXPECT_EQ(session.level(PORT_RTS), -1);
    EXPECT_EQ(session.level(PORT_TXD), 0);
    EXPECT_EQ(session.text(), "COM1 " + pty().slave() +
                                  " · 9600 8N1 · RTS not switched: this device has no modem "
                                  "control lines");
}

TEST_F(PortOnPtyTest, ASecondOpenReleasesTheFirstPort) {
    Pty second;
    PortSession session;
    ASSERT_TRUE(session.open("COM1:9600,N,8,1"));
    ::setenv("PORT_COM1", second.slave().c_str(), 1);
    ASSERT_TRUE(session.open("COM1:9600,N,8,1"));

    // Another holder can now take the first device, but not the second.
    PortSession other;
    ::setenv("PORT_COM1", pty().slave().c_str(), 1);
    EXPECT_TRUE(other.open("COM1:9600,N,8,1"));
    ::setenv("PORT_COM1", second.slave().c_str(), 1);
    CaptureStderr();
    EXPECT_FALSE(other.open("COM1:9600,N,8,1"));
    EXPECT_NE(GetCapturedStderr().find("in use by another program"), std::string::npos);
}

struct Failure {
    const char* text;
    const char* device;  // PORT_COM1, or nullptr to keep the pty
    std::string stderrLine;
};

TEST_F(PortOnPtyTest, FailuresSayWhyOnceAndLeaveEveryOperationHarmless) {
    const Failure cases[] = {
        {"COM1:9600,N,8,1", "/nonexistent/ttyUSB9",
         "COM1: no such device /nonexistent/ttyUSB9 — waiting for it to appear\n"},
        {"COM1:9600,X,8,1", nullptr,
         "port: cannot open \"COM1:9600,X,8,1\": the parity must be N, E, O, M or S\n"},
        {"COM1:9600\n\x1b[2J,N,8,1", nullptr,
         "port: cannot open \"COM1:9600??[2J,N,8,1\": the baud rate must be a positive whole "
         "number\n"},
        {"COM1:9600,N,8,1.5", nullptr,
         "port: cannot open \"COM1:9600,N,8,1.5\": 1.5 stop bits go only with 5 data bits\n"},
        {"COM1:9600,N,8,1", "/dev/null", "COM1: cannot open /dev/null: not a serial port\n"},
        {"COM1:9600,N,8,1", "/dev/tty",
         "COM1: cannot open /dev/tty: not a serial port but the terminal of this session\n"},
        {"COM1:9600,N,8,1", "/dev/ptmx",
         "COM1: cannot open /dev/ptmx: not a serial port but the pseudo-terminal multiplexer "
         "(it makes pty masters)\n"},
    };
    for (const Failure& row : cases) {
        SCOPED_TRACE(row.text);
        if (row.device) ::setenv("PORT_COM1", row.device, 1);
        PortSession session;
        CaptureStderr();
        EXPECT_FALSE(session.open(row.text));
        const std::string said = GetCapturedStderr();
        EXPECT_EQ(said, row.stderrLine);
        EXPECT_EQ(session.text() + "\n", row.stderrLine);

        CaptureStderr();
        switchEveryOutput(session);
        for (const Line line : {Line::Cts, Line::Dcd, Line::Dsr, Line::Ri})
            EXPECT_EQ(session.readInput(line), -1);
        EXPECT_EQ(GetCapturedStderr(), "");
        ::setenv("PORT_COM1", pty().slave().c_str(), 1);
    }
}

TEST(PortNotOpenTest, OperationsBeforeAnyOpenAreHarmless) {
    PortSession session;
    CaptureStderr();
    session.setOutput(Line::Dtr, true);
    EXPECT_EQ(session.readInput(Line::Dsr), -1);
    EXPECT_EQ(session.readInput(Line::Ri), -1);
    EXPECT_EQ(session.level(PORT_DTR), -1);
    EXPECT_EQ(session.state(), PortState::Closed);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(LoopbackPlugTest, EachOutputDrivesItsInputsAsExactlyOne) {
    ::setenv("PORT_COM1", "loopback", 1);
    PortSession session;
    ASSERT_TRUE(session.open("COM1:9600,N,8,1"));
    EXPECT_EQ(session.text(), "COM1 simulated loopback plug · 9600 8N1");

    struct Wiring {
        Line output;
        std::vector<Line> inputs;
    };
    const Wiring wiring[] = {
        {Line::Rts, {Line::Cts}},
        {Line::Dtr, {Line::Dsr, Line::Dcd}},
        {Line::Txd, {Line::Ri}},
    };
    for (const Wiring& each : wiring) session.setOutput(each.output, false);
    for (const Wiring& each : wiring) {
        for (const bool on : {true, false}) {
            session.setOutput(each.output, on);
            // Made on the library's thread: usually before setOutput returns.
            const std::int32_t outputLine = numberOf(each.output);
            for (int i = 0; i < 1000 && session.level(outputLine) != on; ++i) usleep(100);
            ASSERT_EQ(session.level(outputLine), on ? 1 : 0);
            // A reading may be up to a read interval old (longer on a loaded
            // machine, where the library's thread may wake late).
            for (const Line line : {Line::Cts, Line::Dcd, Line::Dsr, Line::Ri}) {
                const bool wired =
                    std::find(each.inputs.begin(), each.inputs.end(), line) != each.inputs.end();
                const std::int32_t expected = wired && on ? 1 : 0;
                for (int i = 0; i < 1000 && session.readInput(line) != expected; ++i) usleep(100);
                EXPECT_EQ(session.readInput(line), expected)
                    << "output " << static_cast<int>(each.output) << " input "
                    << static_cast<int>(line);
            }
        }
    }
    ::unsetenv("PORT_COM1");
}

TEST(LoopbackPlugTest, RefusesTheSameSettingsAsARealPort) {
    ::setenv("PORT_COM1", "loopback", 1);
    PortSession session;
    CaptureStderr();
    EXPECT_FALSE(session.open("COM1:9600,N,9,1"));
    EXPECT_NE(GetCapturedStderr().find("data bits"), std::string::npos);
    EXPECT_EQ(session.readInput(Line::Cts), -1);
    ::unsetenv("PORT_COM1");
}

}  // namespace
}  // namespace port
