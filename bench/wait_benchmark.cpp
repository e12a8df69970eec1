// How long "W0.1" of --run really is: the real program run a hundred times
// with "D1|W0.1|D0" on a pty given modem lines by the modem-line layer
// (libfakemodem.so), each wait measured twice: between the layer's stamps of
// the two switches around it (what the driver was asked for, and when), and
// as the program itself reported it (--json's measured_ms, from the
// library's stamps). Prints p50 and p99 of measured less planned for both,
// and the whole run's time per run.
//
// Usage: wait_benchmark [RUNS]   (100 unless given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"

namespace {

using namespace std::chrono_literals;
constexpr double kPlannedMs = 100;

struct OneRun {
    std::optional<double> onLineMs;  // between the layer's DTR switches
    std::optional<double> ownMs;     // as the program reported it
};

// The gap between the layer's TIOCMBIS of DTR and the TIOCMBIC of DTR after
// it: D1 and D0 of the sequence (the open and the start sequence lower DTR
// before).
std::optional<double> gapOnLine(const std::vector<testsupport::FakeModemCall>& calls) {
    std::optional<std::int64_t> raised;
    for (const auto& call : calls) {
        if (call.argument.find("DTR") == std::string::npos) continue;
        if (call.call == "TIOCMBIS") raised = call.nanoseconds;
        if (call.call == "TIOCMBIC" && raised)
            return static_cast<double>(call.nanoseconds - *raised) / 1e6;
    }
    return std::nullopt;
}

// measured_ms of the JSON line of the wait step.
std::optional<double> reportedWait(const std::string& out) {
    const auto step = out.find("\"text\":\"W0.1\"");
    if (step == std::string::npos) return std::nullopt;
    const auto field = out.find("\"measured_ms\":", step);
    if (field == std::string::npos) return std::nullopt;
    return std::strtod(out.c_str() + field + 14, nullptr);
}

OneRun runOnce() {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty(directory.file("link"));
    testsupport::FakeModem modem(directory.path(), testsupport::EdgeCounts::Kept);
    auto environment = modem.environment(pty.linkPath(), false);
    environment.emplace_back("XDG_CONFIG_HOME", directory.file("config"));
    environment.emplace_back("PORT_LOCK_DIR", directory.path());
    testsupport::ChildProcess child({LINETESTER_PROGRAM,
                                     {"--run", "D1|W0.1|D0", "--json", pty.linkPath()},
                                     environment,
                                     {"DISPLAY"}});
    child.closeInput();
    std::string out;
    while (const auto line = child.readLine(20s)) out += *line + '\n';
    if (child.waitForExit(20s).value_or(-1) != 0) return {};
    return {gapOnLine(modem.log()), reportedWait(out)};
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void printFigures(const char* what, const std::vector<double>& lateMs) {
    if (lateMs.empty()) {
        std::printf("%-44s no figure\n", what);
        return;
    }
    std::printf("%-44s p50 %+8.3f ms   p99 %+8.3f ms   (%zu runs)\n", what, percentile(lateMs, 0.5),
                percentile(lateMs, 0.99), lateMs.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
    std::vector<double> onLine, own;
    int failed = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
        const OneRun result = runOnce();
        if (!result.onLineMs || !result.ownMs) ++failed;
        if (result.onLineMs) onLine.push_back(*result.onLineMs - kPlannedMs);
        if (result.ownMs) own.push_back(*result.ownMs - kPlannedMs);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("W0.1 of --run on a pty under the modem-line layer, measured less planned:\n");
    printFigures("between the layer's switches", onLine);
    printFigures("as --run --json reported (library stamps)", own);
    std::printf("%d runs in %.1f s, %d without both figures\n", runs, seconds, failed);
    return failed == 0 ? 0 : 1;
}
