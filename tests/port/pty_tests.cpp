// The library on pseudo-terminals and on the simulated loopback plug. A pty
// has no modem lines (their ioctls fail with ENOTTY) and forces 8 data bits
// without parity, so these tests check what a pty can show: the speed, the
// failures, the silence on stderr, and that nothing reads as active.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "port.h"
#include "port_session.h"

namespace port {
namespace {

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
        for (const InputLine line : {InputLine::Cts, InputLine::Dcd, InputLine::Dsr, InputLine::Ri})
            EXPECT_NE(session.readInput(line), 1);
    }

    static void switchEveryOutput(PortSession& session) {
        for (const OutputLine line : {OutputLine::Dtr, OutputLine::Rts, OutputLine::Break})
            for (const bool on : {true, false}) session.setOutput(line, on);
    }

private:
    Pty pty_;
};

TEST_F(PortOnPtyTest, OpensWithTheSettingsSpeed) {
    const std::pair<const char*, speed_t> cases[] = {
        {"COM1:9600,N,8,1", B9600},
        {"COM1:115200,N,8,1", B115200},
        {"COM1:300,E,7,2", B300},
    };
    for (const auto& [text, speed] : cases) {
        SCOPED_TRACE(text);
        PortSession session;
        CaptureStderr();
        EXPECT_TRUE(session.open(text));
        EXPECT_EQ(GetCapturedStderr(), "");
        const termios tio = pty().settings();
        EXPECT_EQ(::cfgetospeed(&tio), speed);
        EXPECT_EQ(::cfgetispeed(&tio), speed);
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
}

// A pty has no modem control lines: the switches fail, and say so once each
// rather than once per click.
TEST_F(PortOnPtyTest, LineOperationsNeitherCrashNorPretendNorRepeatThemselves) {
    PortSession session;
    ASSERT_TRUE(session.open("COM1:9600,N,8,1"));
    CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        switchEveryOutput(session);
        expectNothingReadsActive(session);
        EXPECT_EQ(session.outputLevel(OutputLine::Dtr), -1);
        EXPECT_EQ(session.outputLevel(OutputLine::Rts), -1);
    }
    EXPECT_EQ(GetCapturedStderr(),
              "COM1: DTR not switched: this device has no modem control lines\n"
              "COM1: RTS not switched: this device has no modem control lines\n");
    EXPECT_EQ(session.state(), PORT_OPEN);
    EXPECT_NE(session.text().find(" · RTS not switched: this device has no modem control lines"),
              std::string::npos)
        << session.text();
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
         "COM1: cannot open /nonexistent/ttyUSB9: no such device\n"},
        {"COM1:9600,X,8,1", nullptr,
         "port: cannot open \"COM1:9600,X,8,1\": the parity must be N, E, O, M or S\n"},
        {"COM1:9600\n\x1b[2J,N,8,1", nullptr,
         "port: cannot open \"COM1:9600??[2J,N,8,1\": the baud rate must be a positive whole "
         "number\n"},
        {"COM1:9600,N,8,1.5", nullptr,
         "port: cannot open \"COM1:9600,N,8,1.5\": 1.5 stop bits go only with 5 data bits\n"},
        {"COM1:9600,N,8,1", "/dev/null", "COM1: cannot open /dev/null: "},
    };
    for (const Failure& row : cases) {
        SCOPED_TRACE(row.text);
        if (row.device) ::setenv("PORT_COM1", row.device, 1);
        PortSession session;
        CaptureStderr();
        EXPECT_FALSE(session.open(row.text));
        const std::string said = GetCapturedStderr();
        EXPECT_EQ(said.substr(0, row.stderrLine.size()), row.stderrLine);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

        CaptureStderr();
        switchEveryOutput(session);
        for (const InputLine line : {InputLine::Cts, InputLine::Dcd, InputLine::Dsr, InputLine::Ri})
            EXPECT_EQ(session.readInput(line), -1);
        EXPECT_EQ(GetCapturedStderr(), "");
        ::setenv("PORT_COM1", pty().slave().c_str(), 1);
    }
}

TEST(PortNotOpenTest, OperationsBeforeAnyOpenAreHarmless) {
    PortSession session;
    CaptureStderr();
    session.setOutput(OutputLine::Dtr, true);
    EXPECT_EQ(session.readInput(InputLine::Dsr), -1);
    EXPECT_EQ(session.readInput(InputLine::Ri), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(LoopbackPlugTest, EachOutputDrivesItsInputsAsExactlyOne) {
    ::setenv("PORT_COM1", "loopback", 1);
    PortSession session;
    ASSERT_TRUE(session.open("COM1:9600,N,8,1"));

    struct Wiring {
        OutputLine output;
        std::vector<InputLine> inputs;
    };
    const Wiring wiring[] = {
        {OutputLine::Rts, {InputLine::Cts}},
        {OutputLine::Dtr, {InputLine::Dsr, InputLine::Dcd}},
        {OutputLine::Break, {InputLine::Ri}},
    };
    for (const Wiring& each : wiring) session.setOutput(each.output, false);
    for (const Wiring& each : wiring) {
        for (const bool on : {true, false}) {
            session.setOutput(each.output, on);
            for (const InputLine line :
                 {InputLine::Cts, InputLine::Dcd, InputLine::Dsr, InputLine::Ri}) {
                const bool wired =
                    std::find(each.inputs.begin(), each.inputs.end(), line) != each.inputs.end();
                EXPECT_EQ(session.readInput(line), wired && on ? 1 : 0)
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
    EXPECT_EQ(session.readInput(InputLine::Cts), -1);
    ::unsetenv("PORT_COM1");
}

}  // namespace
}  // namespace port
