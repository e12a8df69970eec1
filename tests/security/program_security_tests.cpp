// The program against hostile and clumsy input: bytes on the command line,
// the log's path, the settings file, and signals at every phase. Each case is
// one the program once got wrong.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "command_line.h"
#include "fake_modem.h"
#include "port_choice.h"
#include "pty_plug.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;

namespace {

CommandLine read(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "linetester");
    std::vector<char*> argv;
    for (std::string& each : arguments) argv.push_back(each.data());
    argv.push_back(nullptr);
    return readCommandLine(static_cast<int>(arguments.size()), argv.data());
}

bool oneLineNoEscapes(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// Paths that are not UTF-8 and decode alike are kept apart: the device is
// not opened as the log or the VCD file, nor a file written into the device.
TEST(CommandLineBytes, PathsAreTakenAsGivenNeverMatchedByText) {
    const struct {
        std::vector<std::string> arguments;
        std::string device, log, vcd;
    } cases[] = {
        {{"/tmp/x\xfe", "--log", "/tmp/x\xff"}, "/tmp/x\xfe", "/tmp/x\xff", ""},
        {{"--log=/tmp/x\xff", "/tmp/x\xfe"}, "/tmp/x\xfe", "/tmp/x\xff", ""},
        {{"--log", "/tmp/x\xfe", "-p", "/tmp/x\xff"}, "/tmp/x\xff", "/tmp/x\xfe", ""},
        {{"--", "-odd\xff"}, "-odd\xff", "", ""},
        {{"--vcd", "/tmp/x\xfe", "--log", "/tmp/x\xff", "/tmp/x\xfd"},
         "/tmp/x\xfd",
         "/tmp/x\xff",
         "/tmp/x\xfe"},
        {{"--vcd=/tmp/x\xff", "/tmp/x\xfe"}, "/tmp/x\xfe", "", "/tmp/x\xff"},
    };
    for (const auto& c : cases) {
        const CommandLine command = read(c.arguments);
        ASSERT_EQ(command.action, CommandLine::Run) << command.text.toStdString();
        EXPECT_EQ(command.device.toStdString(), c.device);
        EXPECT_EQ(command.logFile.toStdString(), c.log);
        EXPECT_EQ(command.vcdFile.toStdString(), c.vcd);
    }
}

// A refusal quotes what was typed in one line with no escape sequence.
TEST(CommandLineBytes, RefusalsQuoteArgumentsPrintably) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"/dev/a\x1b[31m", "b\nc"},
                                                                       {"--\x1b]2;x\x07"},
                                                                       {"/dev/\xe2\x80\xae"
                                                                        "cba",
                                                                        "x"}}) {
        const CommandLine command = read(arguments);
        ASSERT_EQ(command.action, CommandLine::Refuse);
        const std::string text = command.text.toStdString();
        EXPECT_TRUE(oneLineNoEscapes(text)) << text;
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << "a bidi override came through";
    }
}

// The settings file in a folder of the test's (XDG_CONFIG_HOME).
class SettingsFile : public testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/linetester-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        ::setenv("XDG_CONFIG_HOME", folder, 1);
        fs::create_directories(folder_ + "/linetester");
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string file() const { return folder_ + "/linetester/linetester.conf"; }
    std::string folder_;
};

TEST_F(SettingsFile, ARememberedPathComesBackByteForByte) {
    for (const QByteArray& device : {QByteArray("/dev/ttyUSB0"), QByteArray("/dev/x\xfe\xff"),
                                     QByteArray("/dev/with space%and=equals")}) {
        ASSERT_TRUE(rememberPortDevice(device));
        EXPECT_EQ(rememberedPortDevice(), device);
        EXPECT_TRUE(rememberedPortProblem().isEmpty());
    }
    std::ifstream text(file());
    std::string all((std::istreambuf_iterator<char>(text)), {});
    EXPECT_NE(all.find("[port]\nCOM1=/dev/with%20space%25and%3Dequals\n"), std::string::npos)
        << all;
}

// What is no settings file is ignored at once, said, and kept for the status
// line; nothing of it is taken as a device.
TEST_F(SettingsFile, AnythingButASmallRegularFileIsIgnoredAndSaid) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* why;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); },
         "it is no regular file"},
        {"a symlink", [](const std::string& p) { fs::create_symlink("/etc/hostname", p); },
         "it is a symbolic link"},
        {"300 KB",
         [](const std::string& p) {
             std::ofstream(p) << "[port]\nCOM1=/dev/ttyUSB1\n" << std::string(300000, ';');
         },
         "it is larger than 64 KB"},
        {"garbage", [](const std::string& p) { std::ofstream(p) << "\x01\x02 not ini\n"; },
         "line 1 is no setting"},
        {"a folder", [](const std::string& p) { fs::create_directory(p); },
         "it is no regular file"},
        {"an empty value", [](const std::string& p) { std::ofstream(p) << "[port]\nCOM1=\n"; },
         "it names no port"},
        {"no port line", [](const std::string& p) { std::ofstream(p) << "[other]\nx=1\n"; },
         "it names no port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant(file());
        testing::internal::CaptureStderr();
        auto read = std::async(std::launch::async, [] { return rememberedPortDevice(); });
        if (read.wait_for(2s) != std::future_status::ready) {
            ADD_FAILURE() << "reading the settings hangs";
            const int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
            read.wait();
            ::close(writer);
        }
        EXPECT_EQ(read.get(), QByteArray());
        const std::string expected =
            "the remembered port could not be read: " + std::string(c.why) + " (" + file() +
            "); no port is opened until one is chosen";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "linetester: " + expected + "\n");
        EXPECT_EQ(rememberedPortProblem().toStdString(), expected);
        fs::remove_all(file());
    }
}

// Remembering a port where the settings file, its folder or the
// configuration folder is a link, or where another user could swap them:
// refused with the reason the user reads, and nothing outside the settings
// folder changes. Each case in a folder of its own, as the user running
// the test (root here) or, forked, as an ordinary user.
struct WriteCase {
    const char* what;
    // Makes the trouble under top; returns XDG_CONFIG_HOME.
    std::function<std::string(const std::string& top)> plant;
    // The reason, top standing for the folder.
    std::string why;
};

std::string replaced(std::string text, const std::string& top) {
    if (const auto at = text.find("TOP"); at != std::string::npos) text.replace(at, 3, top);
    return text;
}

// The cases that fail, one line each; empty when all held. The outside
// folder holds one file, "target", which must keep its bytes.
std::string failedWriteCases(const std::vector<WriteCase>& cases, uid_t owner) {
    std::string failed;
    for (const WriteCase& c : cases) {
        char folder[] = "/tmp/linetester-write-XXXXXX";
        if (!::mkdtemp(folder)) return "no temporary folder";
        const std::string top = folder;
        if (::chown(folder, owner, owner) != 0) return "cannot chown";
        fs::create_directories(top + "/outside");
        std::ofstream(top + "/outside/target") << "keep\n";
        const std::string config = c.plant(top);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        QString whyNot;
        const bool written = rememberPortDevice("loopback", &whyNot);
        const std::string expected = replaced(c.why, top);
        std::ifstream target(top + "/outside/target");
        const std::string kept((std::istreambuf_iterator<char>(target)), {});
        const auto outside = std::distance(fs::directory_iterator(top + "/outside"), {});
        if (written || whyNot.toStdString() != expected || kept != "keep\n" || outside != 1)
            failed += std::string(c.what) + ": written " + std::to_string(written) + ", \"" +
                      whyNot.toStdString() + "\", outside " + std::to_string(outside) + "\n";
        fs::remove_all(top);
    }
    return failed;
}

const std::vector<WriteCase> kLinkCases = {
    {"the file is a link",
     [](const std::string& top) {
         fs::create_directories(top + "/config/linetester");
         fs::create_symlink(top + "/outside/target", top + "/config/linetester/linetester.conf");
         return top + "/config";
     },
     "it is a symbolic link"},
    {"linetester/ is a link",
     [](const std::string& top) {
         fs::create_directories(top + "/config");
         fs::create_symlink(top + "/outside", top + "/config/linetester");
         return top + "/config";
     },
     "the folder TOP/config/linetester: it is a symbolic link"},
    {"XDG_CONFIG_HOME is a link",
     [](const std::string& top) {
         fs::create_directory_symlink(top + "/outside", top + "/config");
         return top + "/config";
     },
     "the folder TOP/config: it is a symbolic link"},
    {"linetester/ writable by all",
     [](const std::string& top) {
         fs::create_directories(top + "/config/linetester");
         ::chmod((top + "/config/linetester").c_str(), 0777);
         fs::create_symlink(top + "/outside/target", top + "/config/linetester/linetester.conf");
         return top + "/config";
     },
     "another user could change what the folder TOP/config/linetester holds"},
    {"XDG_CONFIG_HOME's folder writable by all",
     [](const std::string& top) {
         ::chmod(top.c_str(), 0777);
         return top + "/config";
     },
     "another user could change what the folder TOP holds"},
};

TEST(RememberedPortFile, IsNeverWrittenThroughALinkNorWhereOthersCouldSwapIt) {
    std::vector<WriteCase> cases = kLinkCases;
    // As root, a folder of the user whose HOME it is (sudo -E) is theirs to swap.
    cases.push_back({"linetester/ another user's",
                     [](const std::string& top) {
                         fs::create_directories(top + "/config/linetester");
                         ::chown((top + "/config/linetester").c_str(), 65534, 65534);
                         return top + "/config";
                     },
                     "another user could change what the folder TOP/config/linetester holds"});
    EXPECT_EQ(failedWriteCases(cases, ::geteuid()), "");
}

// The same as an ordinary user (nobody, forked), whose own folders are
// written as before.
TEST(RememberedPortFile, AsAnOrdinaryUserToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    constexpr uid_t kNobody = 65534;
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        std::string failed;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            failed = "cannot become nobody";
        std::vector<WriteCase> cases = kLinkCases;
        if (failed.empty()) failed = failedWriteCases(cases, kNobody);
        // Its own folder, made afresh, is written.
        char folder[] = "/tmp/linetester-own-XXXXXX";
        if (failed.empty() && ::mkdtemp(folder)) {
            ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
            QString whyNot;
            if (!rememberPortDevice("loopback", &whyNot) || rememberedPortDevice() != "loopback")
                failed = "its own folder: " + whyNot.toStdString();
            fs::remove_all(folder);
        }
        [[maybe_unused]] const auto ignored = ::write(answer[1], failed.data(), failed.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(said, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Once the chosen port has opened, a refusal to remember it is said in one
// line on standard error and kept for the status line.
TEST(RememberedPortFile, ARefusalIsSaidOnStandardErrorAndTheStatusLine) {
    testsupport::TempDir directory;
    const std::string config = directory.file("config");
    fs::create_directories(config + "/linetester");
    std::ofstream(directory.file("target")) << "keep\n";
    fs::create_symlink(directory.file("target"), config + "/linetester/linetester.conf");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    usePortDevice("loopback");
    testing::internal::CaptureStderr();
    rememberOnceOpen("loopback");  // the stand-in port is open at once
    QTimer::singleShot(400, &application, &QCoreApplication::quit);
    application.exec();
    const std::string sentence = "cannot remember the port in " + config +
                                 "/linetester/linetester.conf: it is a symbolic link";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "linetester: " + sentence + "\n");
    EXPECT_EQ(rememberedPortProblem().toStdString(), sentence);
    std::ifstream target(directory.file("target"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(target)), {}), "keep\n");
    qunsetenv("PORT_COM1");
}

// One run of the program on a pty with the fakemodem layer, its lock files in
// a folder of its own.
struct ProgramRun {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    testsupport::FakeModem modem{directory.path()};
    std::unique_ptr<ChildProcess> process;

    ProgramRun(std::vector<std::string> arguments,
               std::vector<std::pair<std::string, std::string>> more = {}) {
        auto environment = modem.environment(pty.linkPath(), true);
        environment.emplace_back("PORT_LOCK_DIR", directory.path() + "/locks");
        environment.emplace_back("XDG_CONFIG_HOME", directory.path());
        environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
        environment.insert(environment.end(), more.begin(), more.end());
        fs::create_directory(directory.path() + "/locks");
        arguments.push_back(pty.linkPath());
        process = std::make_unique<ChildProcess>(
            ChildOptions{LINETESTER_PROGRAM, arguments, environment, {"DISPLAY"}});
    }
    bool opened(std::chrono::milliseconds within) const {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& call : modem.log())
                if (call.call == "open") return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool lockFilesLeft() const { return !fs::is_empty(directory.path() + "/locks"); }
    bool exclusive() const {
        const int fd = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int exclusive = 0;
        const bool read = fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
        if (fd >= 0) ::close(fd);
        return !read || exclusive;
    }
    // The switching calls of the layer's log, in their order.
    std::vector<std::string> switches() const {
        std::vector<std::string> found;
        for (const auto& call : modem.log())
            if (call.call == "TIOCMBIS" || call.call == "TIOCMBIC" || call.call == "TIOCSBRK" ||
                call.call == "TIOCCBRK")
                found.push_back(call.call + (call.argument.empty() ? "" : " " + call.argument));
        return found;
    }
};

// A stop signal at every phase: during a slow first status read (the start
// still under way), in the window, and during the wiring check at each of its
// outputs. Each ends with the outputs off in the close sequence's order, no
// lock file and no exclusive mode; the window exits 0, the interrupted check
// 2 with what it found so far.
TEST(Signals, EveryPhaseEndsThroughTheCloseSequence) {
    const struct {
        const char* phase;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        std::chrono::milliseconds after;
        int signal, exitCode;
    } cases[] = {
        // Each status read 100 ms: OPENCOM has not had its answer yet, and
        // the first readings end within the exit's wait for the device.
        {"slow first status read", {}, {{"FAKEMODEM_STATUS_DELAY_US", "100000"}}, 20ms, SIGTERM, 0},
        {"window", {}, {}, 500ms, SIGHUP, 0},
        {"window, Ctrl-C", {}, {}, 500ms, SIGINT, 0},
        {"wiring check, first output", {"--check-wiring"}, {}, 50ms, SIGTERM, 2},
        {"wiring check, second output", {"--check-wiring"}, {}, 130ms, SIGINT, 2},
        {"wiring check, third output", {"--check-wiring"}, {}, 210ms, SIGHUP, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        ProgramRun run(c.arguments, c.environment);
        // Timed from the port's open: before main runs, no program can
        // catch a signal.
        ASSERT_TRUE(run.opened(5s)) << run.process->standardError();
        std::this_thread::sleep_for(c.after);
        ::kill(run.process->pid(), c.signal);
        const auto status = run.process->waitForExit(10s);
        ASSERT_TRUE(status) << "still running after the signal";
        EXPECT_TRUE(testsupport::exitedWithCode(*status, c.exitCode))
            << testsupport::describeWaitStatus(*status) << "\n"
            << run.process->standardError();
        EXPECT_EQ(run.modem.outputs(), 0u) << run.modem.describeOutputs();
        const auto switches = run.switches();
        ASSERT_GE(switches.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(switches.end() - 3, switches.end()),
                  (std::vector<std::string>{"TIOCMBIC RTS", "TIOCMBIC DTR", "TIOCCBRK"}));
        EXPECT_FALSE(run.lockFilesLeft());
        EXPECT_FALSE(run.exclusive());
        if (c.exitCode == 2) {
            EXPECT_NE(run.process->standardError().find("wiring check stopped by SIG"),
                      std::string::npos)
                << run.process->standardError();
        }
    }
}

// A device that is not there is named in one line with no escape sequence
// and no bidi override, and a long path shortened, as every other message
// does: what the terminal shows is the program's text, not the path's.
TEST(CheckWiring, AMissingDeviceIsNamedPrintably) {
    testsupport::TempDir directory;
    const struct {
        std::string device, shown;
    } cases[] = {
        {"/tmp/x\x1b]0;TITLE\a\x1b[2Jy", "/tmp/x?]0;TITLE??[2Jy"},
        {"/tmp/\xe2\x80\xae"
         "cba",
         "/tmp/?cba"},
        {"/tmp/" + std::string(120000, 'a'), "/tmp/" + std::string(195, 'a') + "..."},
    };
    for (const auto& c : cases) {
        ChildProcess process(ChildOptions{LINETESTER_PROGRAM,
                                          {"--check-wiring", c.device},
                                          {{"XDG_CONFIG_HOME", directory.path()},
                                           {"PORT_LOCK_DIR", directory.path()},
                                           {"QT_QPA_PLATFORM", "offscreen"}},
                                          {"DISPLAY", "PORT_COM1"}});
        const auto status = process.waitForExit(10s);
        ASSERT_TRUE(status) << "the check hangs";
        EXPECT_TRUE(testsupport::exitedWithCode(*status, 2));
        EXPECT_EQ(process.standardError(), "linetester: COM1: no such device " + c.shown + "\n");
    }
}

// --log and --vcd at what is no file of its own, for the window and for
// --check-wiring alike: refused with one line and 2 before the port is
// touched (the layer saw no open), and nothing written through.
TEST(LogPath, WhatIsNoRegularFileIsRefusedBeforeThePort) {
    testsupport::TempDir directory;
    const std::string target = directory.file("target");
    std::ofstream(target) << "keep\n";
    const struct {
        const char* what;
        std::function<std::string()> plant;
        std::string why;
    } cases[] = {
        {"a symlink",
         [&] {
             fs::create_symlink(target, directory.file("link.csv"));
             return directory.file("link.csv");
         },
         "it is a symbolic link"},
        {"a FIFO",
         [&] {
             ::mkfifo(directory.file("fifo.csv").c_str(), 0644);
             return directory.file("fifo.csv");
         },
         "it is a pipe (FIFO)"},
        {"a device", [] { return std::string("/dev/null"); }, "it is a device"},
        {"a folder", [&] { return directory.path(); }, "is a directory"},
    };
    const struct {
        const char* option;
        const char* file;
    } options[] = {{"--log", "the log"}, {"--vcd", "the VCD file"}};
    for (const auto& c : cases) {
        const std::string path = c.plant();
        for (const auto& option : options)
            for (const bool check : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + option.option +
                             (check ? " --check-wiring" : ""));
                std::vector<std::string> arguments{option.option, path};
                if (check) arguments.push_back("--check-wiring");
                ProgramRun run(arguments);
                const auto status = run.process->waitForExit(5s);
                ASSERT_TRUE(status) << "the start hangs";
                EXPECT_TRUE(testsupport::exitedWithCode(*status, 2));
                EXPECT_EQ(run.process->standardError(), std::string("linetester: cannot write ") +
                                                            option.file + " " + path + ": " +
                                                            c.why + "\n");
                for (const auto& call : run.modem.log())
                    EXPECT_NE(call.call, "open") << "port touched";
            }
    }
    std::ifstream kept(target);
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "keep\n");
}

}  // namespace
