// The status reader inside the library, on a pty given modem lines by the
// fakemodem layer (preloaded by CTest) with every status read costing 2 ms,
// like a USB adapter.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port_session.h"
#include "timing.h"

namespace port {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kSettings[] = "COM1:9600,N,8,1";
constexpr int kStatusReadMicroseconds = 2000;

// Where the layer looks; set in main() before its first call.
struct LayerFiles {
    fs::path directory;
    fs::path device() const { return directory / "ttyCOM1"; }
    fs::path state() const { return directory / "state"; }
    fs::path log() const { return directory / "calls.log"; }
};
LayerFiles layer;

// A pty that the library reaches through the symlink the layer watches; it
// can be pulled (master closed) and a new one plugged in behind the link.
class PluggedPty {
public:
    PluggedPty() { plugIn(); }
    ~PluggedPty() { pull(); }
    PluggedPty(const PluggedPty&) = delete;
    PluggedPty& operator=(const PluggedPty&) = delete;

    void plugIn() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        fs::remove(layer.device());
        fs::create_symlink(::ptsname(master_), layer.device());
    }
    void pull() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
};

// The shared state words: outputs kept by the layer, inputs set here.
class ModemState {
public:
    ModemState() {
        const int fd = ::open(layer.state().c_str(), O_RDWR);
        void* mapped = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        words_ = mapped == MAP_FAILED ? nullptr : static_cast<std::uint32_t*>(mapped);
    }
    ~ModemState() {
        if (words_) ::munmap(words_, 8);
    }
    ModemState(const ModemState&) = delete;
    ModemState& operator=(const ModemState&) = delete;

    bool mapped() const { return words_ != nullptr; }
    void setInputs(std::uint32_t bits) { std::atomic_ref(words_[1]).store(bits); }

private:
    std::uint32_t* words_ = nullptr;
};

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

std::vector<std::string> logLines() {
    std::ifstream in(layer.log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The call name of a log line "<ns> <call> ...".
std::string callOf(const std::string& line) {
    std::istringstream words(line);
    std::string ns, call;
    words >> ns >> call;
    return call;
}

// Every status read of a device lies between its open and its close: the
// descriptor is never closed under the reader.
void expectNoStatusReadWhileClosed(const std::vector<std::string>& lines) {
    bool open = false;
    for (const std::string& line : lines) {
        const std::string call = callOf(line);
        if (call == "open") open = true;
        if (call == "close") open = false;
        if (call == "TIOCMGET") {
            EXPECT_TRUE(open) << "status read on a closed device: " << line;
        }
    }
}

class ReaderOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::strstr(std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "",
                              "libfakemodem.so"),
                  nullptr)
            << "run with libfakemodem.so preloaded (ctest does)";
        ASSERT_TRUE(state_.mapped());
        state_.setInputs(0);
        // Emptied, not removed: the layer keeps the file open to append.
        std::ofstream(layer.log(), std::ios::trunc);
        ::setenv("PORT_COM1", layer.device().c_str(), 1);
    }

    PluggedPty pty_;
    ModemState state_;
};

TEST_F(ReaderOnPty, InputsFollowTheDeviceWhileNoCallWaitsOnIt) {
    struct Row {
        std::uint32_t bit;
        InputLine line;
    };
    const Row rows[] = {{TIOCM_CTS, InputLine::Cts},
                        {TIOCM_CAR, InputLine::Dcd},
                        {TIOCM_DSR, InputLine::Dsr},
                        {TIOCM_RNG, InputLine::Ri}};
    PortSession session;
    ASSERT_TRUE(session.open(kSettings));

    std::vector<double> changeSeenMs, callMs;
    for (int round = 0; round < 5; ++round)
        for (const Row& row : rows) {
            state_.setInputs(row.bit);
            const auto changed = std::chrono::steady_clock::now();
            ASSERT_TRUE(waitUntil(1s, [&] {
                bool onlyThisLine = true;
                for (const Row& other : rows) {
                    const auto callStart = std::chrono::steady_clock::now();
                    const std::int32_t value = session.readInput(other.line);
                    callMs.push_back(millisecondsSince(callStart));
                    onlyThisLine &= other.line == row.line ? value == 1 : value == 0;
                }
                return onlyThisLine;
            }));
            changeSeenMs.push_back(millisecondsSince(changed));
        }
    // A change shows within one interval plus one or two 2 ms status reads,
    // while a line read returns at once: before the reader, each one waited
    // for a status read of its own.
    EXPECT_LE(median(changeSeenMs), 1.0 + 2.0 * kStatusReadMicroseconds / 1000.0);
    EXPECT_LE(median(callMs), 0.05);
    std::sort(callMs.begin(), callMs.end());
    EXPECT_LT(callMs[callMs.size() * 9 / 10], kStatusReadMicroseconds / 1000.0);
}

// A reader thread exists exactly while a device is open; the simulated plug
// needs none.
TEST_F(ReaderOnPty, ReaderLivesExactlyAsLongAsTheOpenDevice) {
    const int before = threadCount();
    {
        ::setenv("PORT_COM1", "loopback", 1);
        PortSession loopback;
        ASSERT_TRUE(loopback.open(kSettings));
        EXPECT_EQ(threadCount(), before);
    }
    ::setenv("PORT_COM1", layer.device().c_str(), 1);
    auto session = std::make_unique<PortSession>();
    ASSERT_TRUE(session->open(kSettings));
    EXPECT_EQ(threadCount(), before + 1);
    ASSERT_TRUE(session->open(kSettings));  // opened again: the old reader is gone
    EXPECT_EQ(threadCount(), before + 1);

    const auto start = std::chrono::steady_clock::now();
    session.reset();
    EXPECT_LE(millisecondsSince(start), 50.0) << "closing waited on the reader";
    EXPECT_EQ(threadCount(), before);
    expectNoStatusReadWhileClosed(logLines());
}

// Pulling the plug: the reader sees the loss, the caller closes the device
// only after the reader has stopped, and the device that comes back gets a
// reader of its own.
TEST_F(ReaderOnPty, PulledAndReplugged) {
    const int before = threadCount();
    PortSession session;
    ASSERT_TRUE(session.open(kSettings));
    session.setOutput(OutputLine::Dtr, true);
    state_.setInputs(TIOCM_CTS);
    ASSERT_TRUE(waitUntil(1s, [&] { return session.readInput(InputLine::Cts) == 1; }));

    testing::internal::CaptureStderr();
    pty_.pull();
    ASSERT_TRUE(waitUntil(1s, [&] { return session.readInput(InputLine::Cts) != 1; }));
    EXPECT_EQ(threadCount(), before) << "the reader of a lost device must end";
    EXPECT_NE(session.readInput(InputLine::Cts), 1);

    pty_.plugIn();
    ASSERT_TRUE(waitUntil(2s, [&] { return session.readInput(InputLine::Cts) == 1; }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("COM1: device lost: "), std::string::npos) << said;
    EXPECT_NE(said.find("COM1: device back"), std::string::npos) << said;
    EXPECT_EQ(threadCount(), before + 1);

    state_.setInputs(TIOCM_DSR);
    EXPECT_TRUE(waitUntil(1s, [&] {
        return session.readInput(InputLine::Dsr) == 1 && session.readInput(InputLine::Cts) == 0;
    })) << "the new device's reader follows its lines";
    expectNoStatusReadWhileClosed(logLines());
}

// The library's session is a static that lives until the process ends: exit
// comes while the reader is in the middle of a (2 ms) status read, and must
// stop it before the port is released, without hanging or crashing.
TEST_F(ReaderOnPty, ProcessEndsCleanlyWhileTheReaderReads) {
    EXPECT_EXIT(
        {
            static PortSession session;
            if (!session.open(kSettings)) std::_Exit(3);
            std::this_thread::sleep_for(20ms);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return callOf(line) == "close";
    })) << "the port was not released at exit";
    expectNoStatusReadWhileClosed(lines);
}

// A device that cannot report its lines (a plain pty, no layer behind it):
// nothing reads active and the reader does not spin.
TEST_F(ReaderOnPty, PlainPtyCostsNoCpu) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ::setenv("PORT_COM1", ::ptsname(master), 1);
    {
        PortSession session;
        ASSERT_TRUE(session.open(kSettings));
        const double cpuBefore = processCpuMilliseconds();
        std::this_thread::sleep_for(500ms);
        for (const InputLine line : {InputLine::Cts, InputLine::Dcd, InputLine::Dsr, InputLine::Ri})
            EXPECT_NE(session.readInput(line), 1);
        EXPECT_LE(processCpuMilliseconds() - cpuBefore, 25.0);
    }
    ::close(master);
}

}  // namespace
}  // namespace port

int main(int argc, char** argv) {
    // The layer reads its environment at its first call, which must find the
    // state file already there: made here, before anything opens a file
    // through the layer (std::ofstream opens below it, inside libc).
    char directory[] = "/tmp/port_reader.XXXXXX";
    if (!::mkdtemp(directory)) return 1;
    port::layer.directory = directory;
    ::setenv("FAKEMODEM_DEVICE", port::layer.device().c_str(), 1);
    ::setenv("FAKEMODEM_STATE", port::layer.state().c_str(), 1);
    ::setenv("FAKEMODEM_LOG", port::layer.log().c_str(), 1);
    ::setenv("FAKEMODEM_STATUS_DELAY_US", std::to_string(port::kStatusReadMicroseconds).c_str(), 1);
    std::ofstream(port::layer.state(), std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(port::layer.directory);
    return result;
}
