// Cost of one tick of the window (TForm1::Timer1Timer) with the real library:
// on the simulated loopback plug, and on a pty given modem lines by the
// fakemodem layer when the harness preloads it (FAKEMODEM_DEVICE names the
// symlink this program puts in front of a new pty). Built twice: against the
// library with its status reader, and against the baseline that reads the
// status on the caller's thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "form1.h"

namespace {

TForm1* window() {
    static int argc = 1;
    static char name[] = "tick_benchmark";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    static TForm1 form;
    return &form;
}

// Opens the port the way the window does at start, on the given device.
void openPort(const char* device) {
    ::setenv("PORT_COM1", device, 1);
    window()->FormCreate(nullptr);
}

void tick(benchmark::State& state) {
    TForm1* form = window();
    for (auto _ : state) form->Timer1Timer(nullptr);
}

void BM_TickLoopbackPlug(benchmark::State& state) {
    openPort("loopback");
    tick(state);
}
BENCHMARK(BM_TickLoopbackPlug);

// A pty behind the layer's symlink; the master stays open for the run.
bool openPty() {
    static const int master = [] {
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) return -1;
        const std::filesystem::path link = std::getenv("FAKEMODEM_DEVICE");
        std::filesystem::remove(link);
        std::filesystem::create_symlink(::ptsname(fd), link);
        return fd;
    }();
    if (master >= 0) openPort(std::getenv("FAKEMODEM_DEVICE"));
    return master >= 0;
}

void BM_TickPtyWithModemLines(benchmark::State& state) {
    if (!openPty()) return state.SkipWithError("no pty");
    tick(state);
}

// Each timed tick comes after a pause, as the window's ticks come a
// millisecond apart: the library's tick takes the device thread's last
// reading either way, the baseline's makes its own status reads.
void BM_TickPtyFreshRead(benchmark::State& state) {
    if (!openPty()) return state.SkipWithError("no pty");
    TForm1* form = window();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const auto start = std::chrono::steady_clock::now();
        form->Timer1Timer(nullptr);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (std::getenv("FAKEMODEM_DEVICE")) {
        benchmark::RegisterBenchmark("BM_TickPtyWithModemLines", BM_TickPtyWithModemLines);
        benchmark::RegisterBenchmark("BM_TickPtyFreshRead", BM_TickPtyFreshRead)
            ->UseManualTime()
            ->Iterations(std::getenv("BENCH_QUICK") ? 20 : 2000);
    } else
        std::fprintf(stderr, "FAKEMODEM_DEVICE not set: the pty case is left out\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
