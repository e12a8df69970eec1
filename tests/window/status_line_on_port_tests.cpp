// The window's status line over the real port library, on pseudo-terminals:
// for each fault a user meets (absent, in use, a switch that cannot reach a
// line, lost, back) the line says what the library says, read through the line's accessible name.
// The window runs on Qt's offscreen platform; each device is chosen through the window's own
// ChoosePort, so this also shows the choice reaching the library. Every device is a pty or a path
// in a scratch folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include "form1.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"

namespace {

using testsupport::PtyPlug;
using testsupport::TempDir;

constexpr int kTimeoutMs = 3000;

// The library's words on the status line; what the window adds while the
// port is not open (what to do) is left out here.
QString shown() {
    QString text = Form1->Label1->accessibleName();
    const QString invitation = QStringLiteral(" · click here or press Ctrl+O to choose a port");
    if (text.endsWith(invitation)) text.chop(invitation.size());
    return text;
}

// Waits until the status line says one of texts; what it said last.
QString waitForOneOf(const std::vector<std::string>& texts) {
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (const auto& text : texts)
                if (shown() == QString::fromStdString(text)) return true;
            return false;
        },
        kTimeoutMs));
    return shown();
}

::testing::AssertionResult saysOneOf(const std::vector<std::string>& texts) {
    const QString text = waitForOneOf(texts);
    for (const auto& wanted : texts)
        if (text == QString::fromStdString(wanted)) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << "the status line says \"" << text.toStdString() << "\", not any of:";
    for (const auto& wanted : texts) failure << "\n  \"" << wanted << "\"";
    return failure;
}

class StatusLineOnPort : public ::testing::Test {
protected:
    void SetUp() override {
        // Never the machine's own /dev/ttyS0: the window starts on the plug.
        qputenv("PORT_COM1", "loopback");
        application_.CreateForm(Form1);
    }

    // The open text, naming the device as given or as the node it reaches.
    // A pty has no modem lines: the first of the start sequence's switches
    // that fails (RTS, then DTR) is named after it.
    static std::vector<std::string> openTexts(const PtyPlug& pty, const std::string& more = {}) {
        std::vector<std::string> texts;
        for (const std::string& device : {pty.linkPath(), pty.devicePath()})
            for (const char* line : {"RTS", "DTR"})
                texts.push_back("COM1 " + device + " · 9600 8N1 · " + line +
                                " not switched: this device has no modem control lines" + more);
        return texts;
    }

    TempDir scratch;

private:
    int argc_ = 1;
    char name_[20] = "status_line_on_port";
    char* argv_[2] = {name_, nullptr};
    TApplication application_{argc_, argv_};
};

TEST_F(StatusLineOnPort, SaysWhatTheLibrarySaysForEachFault) {
    // The plug, under whatever name the library gives it.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return shown().startsWith("COM1 ") && shown().endsWith(" · 9600 8N1"); }, kTimeoutMs))
        << shown().toStdString();

    // Absent: refused, or looked for until it comes.
    const std::string missing = scratch.file("ttyUSB7");
    Form1->ChoosePort(QFile::encodeName(QString::fromStdString(missing)));
    EXPECT_TRUE(saysOneOf({"COM1: cannot open " + missing + ": no such device",
                           "COM1: no such device " + missing + " — waiting for it to appear"}))
        << "absent";

    // In use: another open of the device holds its lock.
    PtyPlug held(scratch.file("usb-held-port0"));
    const int holder = ::open(held.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    Form1->ChoosePort(QFile::encodeName(QString::fromStdString(held.linkPath())));
    EXPECT_TRUE(
        saysOneOf({"COM1: cannot open " + held.linkPath() + ": in use by another program",
                   "COM1: cannot open " + held.devicePath() + ": in use by another program"}))
        << "in use";
    ::close(holder);

    // Open, but a pty has no modem lines; pulled out; plugged back.
    PtyPlug pty(scratch.file("usb-serial-port0"));
    Form1->ChoosePort(QFile::encodeName(QString::fromStdString(pty.linkPath())));
    EXPECT_TRUE(saysOneOf(openTexts(pty))) << "open";
    const std::string node = pty.devicePath();
    pty.pull();
    // The library notices at its next read; the timer reads every tick.
    EXPECT_TRUE(saysOneOf({"COM1: device lost: " + pty.linkPath() + ": input/output error",
                           "COM1: device lost: " + node + ": input/output error"}))
        << "lost";
    pty.plug();
    // Open again. "device back" is said once the lines are as commanded, which
    // on a pty, without modem lines, a library may rightly never claim.
    std::vector<std::string> back = openTexts(pty, " · device back");
    for (const auto& text : openTexts(pty)) back.push_back(text);
    EXPECT_TRUE(saysOneOf(back)) << "back";
    // Released, lock file and all, before the scratch lock folder is checked.
    CLOSECOM();
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::registerScratchLockDir();
    return RUN_ALL_TESTS();
}
