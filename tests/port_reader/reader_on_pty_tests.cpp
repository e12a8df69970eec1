// The library's device thread, on a pty given modem lines by the fakemodem
// layer (preloaded by CTest) with every status read costing 2 ms, like a USB
// adapter: the reads are made on that thread, never on the caller's, and
// what they cost never reaches a caller.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "port.h"
#include "port_session.h"
#include "scratch_lock_dir.h"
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
    fs::path hang() const { return directory / "hang"; }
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

int entriesIn(const char* directory) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++count;
    return count;
}

// The library's device threads (named so), not the sanitizers' own.
int threadCount() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        count += name == "port-device";
    }
    return count;
}
int descriptorCount() { return entriesIn("/proc/self/fd"); }

// Asks the layer to hang the next status read for this long, then fail with
// this error ("0": answer as usual).
void hangNextStatusRead(std::chrono::milliseconds duration, const char* error) {
    // Written whole before the layer may see it.
    const fs::path fresh = layer.hang().string() + ".new";
    std::ofstream(fresh) << duration.count() << ' ' << error << '\n';
    fs::rename(fresh, layer.hang());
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
        Line line;
    };
    const Row rows[] = {{TIOCM_CTS, Line::Cts},
                        {TIOCM_CAR, Line::Dcd},
                        {TIOCM_DSR, Line::Dsr},
                        {TIOCM_RNG, Line::Ri}};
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
    EXPECT_LE(median(changeSeenMs), (1.0 + 2.0 * kStatusReadMicroseconds / 1000.0) * kSlowdown);
    EXPECT_LE(median(callMs), 0.05);
    std::sort(callMs.begin(), callMs.end());
    const double p99 = callMs[callMs.size() * 99 / 100];
    std::cout << callMs.size() << " line reads, p99 " << p99 * 1000 << " us\n";
    EXPECT_LT(p99, 0.1);
}

// One device thread exists exactly while a port is open, the simulated plug
// included; opening again replaces it, closing ends it without waiting on
// the device, and no status read comes after the close.
TEST_F(ReaderOnPty, DeviceThreadLivesExactlyAsLongAsThePort) {
    const int before = threadCount();
    {
        ::setenv("PORT_COM1", "loopback", 1);
        PortSession loopback;
        ASSERT_TRUE(loopback.open(kSettings));
        EXPECT_EQ(threadCount(), before + 1);
    }
    EXPECT_EQ(threadCount(), before);
    ::setenv("PORT_COM1", layer.device().c_str(), 1);
    auto session = std::make_unique<PortSession>();
    ASSERT_TRUE(session->open(kSettings));
    EXPECT_EQ(threadCount(), before + 1);
    ASSERT_TRUE(session->open(kSettings));  // opened again: the old thread is gone
    EXPECT_EQ(threadCount(), before + 1);

    std::this_thread::sleep_for(50ms);  // the reads run every millisecond
    const auto start = std::chrono::steady_clock::now();
    session.reset();
    EXPECT_LE(millisecondsSince(start), 20.0) << "closing waited on the reads";
    EXPECT_EQ(threadCount(), before);
    expectNoStatusReadWhileClosed(logLines());
}

// The first reading is there as soon as the open returns: no read of a line
// answers "no reading" on a port that is open.
TEST_F(ReaderOnPty, FirstReadingIsThereWhenOpenReturns) {
    for (const std::uint32_t bits : {std::uint32_t(TIOCM_CTS | TIOCM_RNG), std::uint32_t(0)}) {
        state_.setInputs(bits);
        PortSession session;
        ASSERT_TRUE(session.open(kSettings));
        EXPECT_EQ(session.readInput(Line::Cts), bits ? 1 : 0);
        EXPECT_EQ(session.readInput(Line::Dsr), 0);
        EXPECT_EQ(session.readInput(Line::Ri), bits ? 1 : 0);
    }
}

// Pulling the plug: the device thread sees the loss, closes the device and
// looks for it again; the device that comes back gets DTR again and is read.
TEST_F(ReaderOnPty, PulledAndReplugged) {
    const int before = threadCount();
    PortSession session;
    ASSERT_TRUE(session.open(kSettings));
    session.setOutput(Line::Dtr, true);
    state_.setInputs(TIOCM_CTS);
    ASSERT_TRUE(waitUntil(1s, [&] { return session.readInput(Line::Cts) == 1; }));
    ASSERT_TRUE(waitUntil(1s, [&] { return session.level(PORT_DTR) == 1; }));

    const int descriptorsOpen = descriptorCount();
    testing::internal::CaptureStderr();
    pty_.pull();
    ASSERT_TRUE(waitUntil(1s, [&] { return session.readInput(Line::Cts) != 1; }));
    ASSERT_TRUE(waitUntil(1s, [&] { return session.state() == PortState::Lost; }));
    EXPECT_EQ(threadCount(), before + 1) << "one thread looks for the device, no more";
    EXPECT_EQ(descriptorCount(), descriptorsOpen - 1) << "the lost device must be closed";
    EXPECT_EQ(session.readInput(Line::Cts), -1);
    EXPECT_EQ(session.level(PORT_DTR), -1);

    pty_.plugIn();
    ASSERT_TRUE(waitUntil(2s, [&] { return session.readInput(Line::Cts) == 1; }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("COM1: device lost: "), std::string::npos) << said;
    EXPECT_NE(said.find("COM1: device back"), std::string::npos) << said;
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_EQ(descriptorCount(), descriptorsOpen);
    EXPECT_EQ(session.level(PORT_DTR), 1) << "DTR restored on the device that came back";

    state_.setInputs(TIOCM_DSR);
    EXPECT_TRUE(waitUntil(1s, [&] {
        return session.readInput(Line::Dsr) == 1 && session.readInput(Line::Cts) == 0;
    })) << "the new device's reader follows its lines";
    expectNoStatusReadWhileClosed(logLines());
}

// Standard error as a pipe that is full while held: a line the device thread
// tells the user stops that thread inside its write, in the middle of what it
// publishes, for as long as the test likes. Lines told meanwhile are kept.
class HeldStandardError {
public:
    HeldStandardError() {
        if (::pipe2(ends_, O_CLOEXEC) != 0) return;
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(ends_[1], STDERR_FILENO);
    }
    ~HeldStandardError() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        release();
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    HeldStandardError(const HeldStandardError&) = delete;
    HeldStandardError& operator=(const HeldStandardError&) = delete;

    bool made() const { return saved_ >= 0; }
    // Fills the pipe: the next line written to standard error waits.
    void hold() {
        const int flags = ::fcntl(ends_[1], F_GETFL);
        ::fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, 'x');
        // Whole pages first, then byte by byte: not one byte is left free.
        for (const std::size_t size : {filler.size(), std::size_t{1}})
            for (ssize_t put = 0; (put = ::write(ends_[1], filler.data(), size)) > 0;)
                heldBytes_ += static_cast<std::size_t>(put);
        ::fcntl(ends_[1], F_SETFL, flags);
    }
    // Empties the pipe, so that a line waiting is written; keeps what was
    // told beyond the filler.
    void release() {
        const int flags = ::fcntl(ends_[0], F_GETFL);
        ::fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        for (ssize_t got = 0; (got = ::read(ends_[0], buffer, sizeof buffer)) > 0;) {
            const auto skipped = std::min<std::size_t>(heldBytes_, static_cast<std::size_t>(got));
            heldBytes_ -= skipped;
            told_.append(buffer + skipped, static_cast<std::size_t>(got) - skipped);
        }
        ::fcntl(ends_[0], F_SETFL, flags);
    }
    const std::string& told() const { return told_; }

private:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
    std::size_t heldBytes_ = 0;
    std::string told_;
};

// What must already be published when a change announcing it is taken: the
// state and what is read in it. Empty when all of it agrees.
std::string disagreementAt(PortSession& session, const port_change& change) {
    std::ostringstream found;
    const auto expect = [&](std::string_view what, std::int64_t got, std::int64_t wanted) {
        if (got != wanted) found << ' ' << what << ' ' << got << " (not " << wanted << ')';
    };
    switch (change.how) {
        case PORT_SEEN_LOST:
            expect("state", static_cast<int>(session.state()), PORT_LOST);
            for (const std::int32_t line : {PORT_DTR, PORT_RTS, PORT_TXD, PORT_CTS, PORT_RI})
                expect(nameOf(*lineNumbered(line)), session.level(line), -1);
            expect("CTS changes", session.changes(PORT_CTS), -1);
            expect("counted", session.changesCounted(), 0);
            break;
        case PORT_SEEN_BACK:
            expect("state", static_cast<int>(session.state()), PORT_OPEN);
            expect("CTS", session.level(PORT_CTS), 1);  // the test's inputs
            expect("DTR", session.level(PORT_DTR), 1);  // as commanded before the loss
            expect("CTS changes", session.changes(PORT_CTS) >= 0, 1);
            break;
        case PORT_SEEN_SWITCHED:
            expect("state", static_cast<int>(session.state()), PORT_OPEN);
            expect(nameOf(*lineNumbered(change.line)), session.level(change.line), change.level);
            break;
        default:
            break;
    }
    return found.str();
}

// Every change the session has waiting is taken and checked at once; true
// when one of them was seen this way.
bool takeChangesUntil(PortSession& session, int how, std::vector<std::string>& disagreements) {
    bool seen = false;
    for (port_change change{}; session.nextChange(change);) {
        if (const std::string wrong = disagreementAt(session, change); !wrong.empty())
            disagreements.push_back("change " + std::to_string(change.how) + ":" + wrong);
        seen |= change.how == how;
    }
    return seen;
}

// A loss and a return are announced (PORT_SEEN_LOST, PORT_SEEN_BACK, the
// switches that drive the commanded levels again) only once the state, the
// levels and the counts they announce are published: a caller that takes the
// change and then looks finds them. The device thread is held inside its
// "device lost" and "device back" lines for a while, so that anything
// announced before that line and published after it is caught every time.
TEST_F(ReaderOnPty, LossAndReturnAreAnnouncedAfterWhatTheyAnnounce) {
    HeldStandardError standardError;
    ASSERT_TRUE(standardError.made());
    PortSession session;
    ASSERT_TRUE(session.open(kSettings));
    session.setOutput(Line::Dtr, true);
    state_.setInputs(TIOCM_CTS);
    ASSERT_TRUE(waitUntil(
        1s, [&] { return session.readInput(Line::Cts) == 1 && session.level(PORT_DTR) == 1; }));
    std::vector<std::string> disagreements;
    takeChangesUntil(session, 0, disagreements);
    // Let go on every way out, so that the device thread can finish.
    struct ReleaseAtEnd {
        HeldStandardError& held;
        ~ReleaseAtEnd() { held.release(); }
    } releaseAtEnd{standardError};

    struct Phase {
        const char* name;
        int announcedBy;
        const char* told;  // the line the device thread is held in
        // Long enough for the device thread to get there: a loss is seen at
        // once, a device back within the half second between two looks.
        std::chrono::milliseconds held;
        // The state it shows just before that line, where there is one.
        std::optional<PortState> before;
        std::function<void()> cause;
    };
    const Phase phases[] = {
        {"loss", PORT_SEEN_LOST, "COM1: device lost: ", 200ms, {}, [&] { pty_.pull(); }},
        {"return", PORT_SEEN_BACK, "COM1: device back\n", 1500ms, PortState::Open,
         [&] { pty_.plugIn(); }}};
    for (const Phase& phase : phases) {
        standardError.hold();
        phase.cause();
        bool seen = false;
        const auto takeChanges = [&] {
            return seen |= takeChangesUntil(session, phase.announcedBy, disagreements);
        };
        waitUntil(phase.held, [&] { return takeChanges() || session.state() == phase.before; });
        takeChanges();  // what came before the state, taken while the thread is held
        // Let go, until the line is out: the thread is past it before the
        // next phase holds standard error again.
        EXPECT_TRUE(waitUntil(2s, [&] {
            standardError.release();
            return standardError.told().find(phase.told) != std::string::npos;
        })) << standardError.told();
        EXPECT_TRUE(waitUntil(2s, takeChanges)) << phase.name << " never announced";
        EXPECT_EQ(disagreements, std::vector<std::string>{}) << "at the " << phase.name;
        disagreements.clear();
    }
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
        for (const Line line : {Line::Cts, Line::Dcd, Line::Dsr, Line::Ri})
            EXPECT_NE(session.readInput(line), 1);
        EXPECT_LE(processCpuMilliseconds() - cpuBefore, 25.0);
    }
    ::close(master);
}

// Every call the window makes, timed, as a device gets stuck, is pulled out
// while stuck, comes back, gets stuck again and answers after all, and is
// opened anew while stuck. No call may take over a millisecond (switches
// wait at most 0.3 ms for their result), and a stuck read must count as no
// reading within 60 ms.
class CallTimer {
public:
    explicit CallTimer(PortSession& session) : session_(session) {}

    // One tick of a window: inputs, state, text when it changed, levels, and
    // now and then a switch.
    void tick() {
        for (const Line line : {Line::Cts, Line::Dcd, Line::Dsr, Line::Ri})
            time("input", [&] { session_.readInput(line); });
        time("state", [&] { session_.state(); });
        time("serial", [&] {
            if (session_.serial() != serial_) text_ = session_.text(), serial_ = session_.serial();
        });
        for (const std::int32_t line : {PORT_DTR, PORT_RTS, PORT_TXD})
            time("level", [&] { session_.level(line); });
        if (switching_ && ++ticks_ % 50 == 0)
            time("switch", [&] { session_.setOutput(Line::Rts, ticks_ % 100 == 0); });
    }
    // Ticks every millisecond until the condition holds or the time is up.
    template <typename Condition>
    bool tickUntil(std::chrono::milliseconds limit, Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            tick();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    // A switch clears "device back" from the text; off while that is looked at.
    void switching(bool on) { switching_ = on; }
    double worstMs() const { return worstMs_; }
    double worstPreemptedMs() const { return worstPreemptedMs_; }
    const std::string& worstCall() const { return worstCall_; }
    int calls() const { return calls_; }

private:
    // A call that the scheduler took the processor from (an involuntary
    // context switch, and no voluntary one: it did not block) measures the
    // machine's load, not a wait on the device; it is counted apart.
    template <typename Call>
    void time(const char* name, Call call) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_THREAD, &before);
        const auto start = std::chrono::steady_clock::now();
        call();
        const double took = millisecondsSince(start);
        ::getrusage(RUSAGE_THREAD, &after);
        ++calls_;
        const bool preempted =
            after.ru_nivcsw > before.ru_nivcsw && after.ru_nvcsw == before.ru_nvcsw;
        if (preempted) {
            worstPreemptedMs_ = std::max(worstPreemptedMs_, took);
            return;
        }
        if (took > worstMs_) worstMs_ = took, worstCall_ = name;
    }

    PortSession& session_;
    std::uint32_t serial_ = 0;
    std::string text_;
    int ticks_ = 0;
    bool switching_ = true;
    int calls_ = 0;
    double worstMs_ = 0;
    double worstPreemptedMs_ = 0;
    std::string worstCall_;
};

TEST_F(ReaderOnPty, NoCallWaitsThroughAStuckLostReturningAndReopenedDevice) {
    const int threadsBefore = threadCount();
    const int descriptorsBefore = descriptorCount();
    testing::internal::CaptureStderr();
    {
        PortSession session;
        CallTimer calls(session);
        ASSERT_TRUE(session.open(kSettings));
        session.setOutput(Line::Dtr, true);
        state_.setInputs(TIOCM_CTS | TIOCM_DSR);
        ASSERT_TRUE(calls.tickUntil(1s, [&] { return session.readInput(Line::Cts) == 1; }));

        // Stuck, then pulled out under the stuck read, which then fails.
        hangNextStatusRead(400ms, "EIO");
        ASSERT_TRUE(calls.tickUntil(1s, [&] { return !fs::exists(layer.hang()); }));
        const auto stuck = std::chrono::steady_clock::now();
        ASSERT_TRUE(calls.tickUntil(1s, [&] { return session.readInput(Line::Cts) != 1; }));
        const double noReadingAfterMs = millisecondsSince(stuck);
        std::cout << "a stuck read counted as no reading after " << noReadingAfterMs << " ms\n";
        EXPECT_LE(noReadingAfterMs, 50.0 + 10.0 * kSlowdown);
        EXPECT_EQ(session.state(), PortState::NotAnswering);
        EXPECT_EQ(session.text(), "COM1: device not answering: " + layer.device().string());
        EXPECT_EQ(session.readInput(Line::Dsr), -1);
        pty_.pull();
        ASSERT_TRUE(calls.tickUntil(2s, [&] { return session.state() == PortState::Lost; }));

        // Back, with DTR as commanded.
        calls.switching(false);
        pty_.plugIn();
        ASSERT_TRUE(calls.tickUntil(3s, [&] { return session.state() == PortState::Open; }));
        EXPECT_EQ(session.text(), "COM1 " + layer.device().string() + " · 9600 8N1 · device back");
        calls.switching(true);
        ASSERT_TRUE(calls.tickUntil(1s, [&] { return session.readInput(Line::Dsr) == 1; }));

        // Stuck, and then it answers after all: open again, no loss.
        hangNextStatusRead(200ms, "0");
        ASSERT_TRUE(
            calls.tickUntil(1s, [&] { return session.state() == PortState::NotAnswering; }));
        ASSERT_TRUE(calls.tickUntil(1s, [&] { return session.state() == PortState::Open; }));
        ASSERT_TRUE(calls.tickUntil(1s, [&] { return session.readInput(Line::Cts) == 1; }));

        // Stuck, and opened anew meanwhile: the stuck thread is left behind;
        // the new open waits for it to let go of the device, then opens it.
        hangNextStatusRead(500ms, "0");
        ASSERT_TRUE(
            calls.tickUntil(1s, [&] { return session.state() == PortState::NotAnswering; }));
        const auto reopening = std::chrono::steady_clock::now();
        EXPECT_FALSE(session.open(kSettings));
        const double openMs = millisecondsSince(reopening);
        EXPECT_LE(openMs, 400.0)
            << "OPENCOM waits at most 0.1 s for the old thread, 0.25 s for the new";
        EXPECT_EQ(session.state(), PortState::Waiting);
        ASSERT_TRUE(calls.tickUntil(2s, [&] { return session.state() == PortState::Open; }));
        EXPECT_EQ(threadCount(), threadsBefore + 1)
            << "the stuck thread ended when its read returned";

        std::cout << calls.calls() << " calls, the slowest " << calls.worstMs() << " ms ("
                  << calls.worstCall() << "); the slowest the scheduler preempted "
                  << calls.worstPreemptedMs() << " ms\n";
        EXPECT_LT(calls.worstMs(), 1.0) << calls.worstCall();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string device = layer.device().string();
    EXPECT_EQ(said, "COM1: device not answering: " + device + "\nCOM1: device lost: " + device +
                        ": input/output error\nCOM1: device back\nCOM1: device not answering: " +
                        device + "\nCOM1: device not answering: " + device +
                        "\nCOM1: no such device " + device + " — waiting for it to appear\n");
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(descriptorCount(), descriptorsBefore);
}

// The device thread keeps its own timer slack, whatever the thread that opened
// the port set for itself: its 1 ms pauses end on time.
TEST_F(ReaderOnPty, DeviceThreadSetsItsOwnTimerSlack) {
    const auto slackOf = [](const std::string& task) {
        std::ifstream file("/proc/" + task + "/timerslack_ns");
        long slack = -1;
        file >> slack;
        return slack;
    };
    const long callerSlack = 20'000'000;  // 20 ms
    const long before = ::prctl(PR_GET_TIMERSLACK);
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, callerSlack), 0);
    std::vector<long> deviceThreadSlacks;
    std::vector<double> changeSeenMs;
    {
        PortSession session;
        ASSERT_TRUE(session.open(kSettings));
        for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
            std::string name;
            std::getline(std::ifstream(entry.path() / "comm"), name);
            if (name == "port-device")
                deviceThreadSlacks.push_back(slackOf(entry.path().filename()));
        }
        for (int change = 0; change < 20; ++change) {
            const bool on = change % 2 == 0;
            state_.setInputs(on ? TIOCM_CTS : 0);
            const auto changed = std::chrono::steady_clock::now();
            // Polled without sleeping: this thread's own sleeps keep its 20 ms slack.
            while (session.readInput(Line::Cts) != on && millisecondsSince(changed) < 1000)
                std::this_thread::yield();
            changeSeenMs.push_back(millisecondsSince(changed));
        }
    }
    ::prctl(PR_SET_TIMERSLACK, before);
    ASSERT_EQ(deviceThreadSlacks.size(), 1u);
    EXPECT_LE(deviceThreadSlacks[0], 50'000) << "the device thread kept the caller's slack";
    std::cout << "change seen after " << median(changeSeenMs) << " ms (median)\n";
    EXPECT_LE(median(changeSeenMs), 10.0);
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
    ::setenv("FAKEMODEM_HANG_FILE", port::layer.hang().c_str(), 1);
    std::ofstream(port::layer.state(), std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);

    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::ScratchLockDir);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(port::layer.directory);
    return result;
}
