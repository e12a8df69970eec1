// The window over the real library on a remote port whose server answers
// every command late (the tests' own server on 127.0.0.1): an output's
// square, and LEVEL under it, show the line as the server has it, so they
// change only once the server has acknowledged the switch, on and off alike.
// The window runs on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <set>
#include <string>

#include "form1.h"
#include "port.h"
#include "scratch_lock_dir.h"
#include "test_server.h"

namespace {

using remotetest::TestServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What one output shows from a click until it has changed: how long after
// the click its square and LEVEL first showed the new level, and every
// LEVEL read on the way.
struct Followed {
    Clock::duration squareAfter = Clock::duration::max();
    Clock::duration levelAfter = Clock::duration::max();
    std::set<int> levelsSeen;
};

// Clicks button and reads the square and DTR's LEVEL every millisecond, as
// the window's own timer runs, until both show on (or off) or 3 s passed.
Followed clickAndFollow(TButton* button, bool on) {
    Followed followed;
    const auto clicked = Clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    const TColor shown = on ? clLime : clBtnFace;
    while (Clock::now() - clicked < 3s) {
        const auto now = Clock::now() - clicked;
        const int level = LEVEL(PORT_DTR);
        followed.levelsSeen.insert(level);
        if (level == (on ? 1 : 0) && followed.levelAfter == Clock::duration::max())
            followed.levelAfter = now;
        if (Form1->Panel1->Color() == shown && followed.squareAfter == Clock::duration::max())
            followed.squareAfter = now;
        if (followed.levelAfter != Clock::duration::max() &&
            followed.squareAfter != Clock::duration::max())
            break;
        QTest::qWait(1);
    }
    return followed;
}

double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

class WindowOnSlowServer : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("PORT_COM1", server_.address().c_str(), 1);
        application_.CreateForm(Form1);
    }
    TestServer server_{TestServer::Behaviour::AnswersLate};

private:
    int argc_ = 1;
    char name_[32] = "window_on_remote_port";
    char* argv_[2] = {name_, nullptr};
    TApplication application_{argc_, argv_};
};

// The server answers each command kLateByMs after it came, and it came after
// the click: a square or LEVEL that changes sooner ran ahead of the line.
TEST_F(WindowOnSlowServer, AnOutputsSquareChangesOnlyOnceTheServerAcknowledged) {
    ASSERT_TRUE(QTest::qWaitFor([] { return PORTSTATE() == PORT_OPEN; }, 5000))
        << Form1->Label1->accessibleName().toStdString();
    // The start sequence answered: DTR is off as the server has it.
    ASSERT_TRUE(QTest::qWaitFor([] { return LEVEL(PORT_DTR) == 0; }, 3000));
    const auto late = std::chrono::milliseconds(TestServer::kLateByMs);

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "DTR an" : "DTR aus");
        const Followed followed = clickAndFollow(on ? Form1->Button1 : Form1->Button2, on);
        std::printf(
            "%s: LEVEL after %.0f ms, the square after %.0f ms (the server answers %d ms "
            "late)\n",
            on ? "DTR an" : "DTR aus", ms(followed.levelAfter), ms(followed.squareAfter),
            TestServer::kLateByMs);
        EXPECT_GE(followed.levelAfter, late);
        EXPECT_GE(followed.squareAfter, late);
        EXPECT_LT(followed.squareAfter, 2s) << "the square never showed the switch";
        // The level the line had, then the one it got: never "no level" on the way.
        EXPECT_EQ(followed.levelsSeen, (std::set<int>{0, 1}));
    }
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
