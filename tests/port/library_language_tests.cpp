// The library's status texts in German, as a German user's status line shows
// them: run with LANG=de_DE.UTF-8 over the real library and the catalogue the
// build makes (build/locale). Every text PORTTEXT gives goes through gettext;
// a sentence put together by hand would stay English here.
#include <gtest/gtest.h>
#include <libintl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>

#include "german_locale.h"
#include "port.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"
#include "test_server.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using remotetest::TestServer;
using testsupport::waitUntil;

std::string portText() {
    char text[512];
    PORTTEXT(text, sizeof text);
    return text;
}

// Polls as the window does, every millisecond: a remote port's state is the
// device thread's, learnt through these calls.
template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            CTS();
            return condition();
        },
        timeout, 1ms);
}

class GermanStatus : public ::testing::Test {
protected:
    void TearDown() override {
        CLOSECOM();
        port_change change;
        while (NEXTCHANGE(&change)) {
        }
    }
    testsupport::TempDir scratch_;
};

TEST_F(GermanStatus, AClosedPortSaysSoInGerman) {
    testsupport::PtyPlug pty(scratch_.file("ttyUSB0"));
    ::setenv("PORT_COM1", pty.linkPath().c_str(), 1);
    ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1) << portText();
    CLOSECOM();
    EXPECT_EQ(PORTSTATE(), PORT_CLOSED);
    EXPECT_EQ(portText(), "COM1: " + pty.linkPath() + " geschlossen");
}

// A port whose UUCP lock file names a running program waits for it to end.
TEST_F(GermanStatus, APortHeldByAnotherProgramSaysSoInGerman) {
    testsupport::PtyPlug pty(scratch_.file("ttyUSB0"));
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    // The library names the holder as /proc says: once it is sleep.
    const auto comm = "/proc/" + std::to_string(holder) + "/comm";
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string name;
            std::ifstream(comm) >> name;
            return name == "sleep";
        },
        2000ms));
    const std::string node = pty.devicePath();
    char pid[16];
    std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(holder));
    const std::string lockFile =
        std::string(::getenv("PORT_LOCK_DIR")) + "/LCK.." + node.substr(node.rfind('/') + 1);
    std::ofstream(lockFile) << pid;
    ::setenv("PORT_COM1", pty.linkPath().c_str(), 1);
    EXPECT_EQ(OPENCOM("COM1:9600,N,8,1"), 0);
    EXPECT_EQ(portText(), "COM1: " + pty.linkPath() + " lässt sich nicht öffnen: belegt von " +
                              "sleep (PID " + std::to_string(holder) +
                              "); die Schnittstelle öffnet sich von selbst, sobald dieses "
                              "Programm beendet ist");
    CLOSECOM();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    std::remove(lockFile.c_str());
}

TEST_F(GermanStatus, ARemotePortThatStopsAnsweringSaysSoInGerman) {
    TestServer server(TestServer::Behaviour::Answers);
    ::setenv("PORT_COM1", server.address().c_str(), 1);
    OPENCOM("COM1:9600,N,8,1");
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    server.stall(true);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_NOT_ANSWERING; }, 4s)) << portText();
    EXPECT_EQ(portText(), "COM1: Gerät antwortet nicht: " + server.address());
    CLOSECOM();  // while the server is still there to take the close
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir locales;
    if (!testsupport::makeGermanLocale(locales.path())) {
        std::fprintf(stderr,
                     "localedef cannot make de_DE.UTF-8: bash scripts/install-deps.sh test\n");
        return 1;
    }
    // As the program does (app/support/user_language.cpp): the user's language for
    // messages, the library's domain bound to its catalogues.
    if (!std::setlocale(LC_MESSAGES, "")) {
        std::fprintf(stderr, "no de_DE.UTF-8 locale: is LANG set?\n");
        return 1;
    }
    bindtextdomain("linetester-port", LINETESTER_LOCALE_DIR);
    bind_textdomain_codeset("linetester-port", "UTF-8");
    // A catalogue that was not found would fail every test for another reason.
    if (std::string(dgettext("linetester-port", "device back")) != "Gerät wieder da") {
        std::fprintf(stderr, "no German catalogue in %s\n", LINETESTER_LOCALE_DIR);
        return 1;
    }
    testsupport::registerScratchLockDir();
    return RUN_ALL_TESTS();
}
