/*
 * Parses a sequence of steps, plays it on the port and prints one line for each step outcome as it
 * is reported. The sequence is parsed before the port is opened, so a mistake in it moves no line.
 * PortWatch's listener queues the changes, and SequenceRunner pulls them one at a time through a
 * callback that asks the watch for more when the queue is empty. The outputs are switched off and
 * waited for both before the first step and after the last, and the exit status comes from the
 * results gathered in between.
 */
#include "run_sequence.h"

#include <QCoreApplication>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "change_log.h"
#include "change_log_tool.h"
#include "close_on_signal.h"
#include "command_port.h"
#include "library_wiring_port.h"
#include "messages.h"
#include "port.h"
#include "port_calls.h"
#include "port_choice.h"
#include "port_sequences.h"
#include "port_watch.h"
#include "sequence.h"
#include "sequence_runner.h"
#include "sequence_words.h"
#include "translated.h"
#include "vcd_writer.h"

namespace {

using linetester::SequenceFault;
using linetester::SequenceStep;
using linetester::StepOutcome;
using Kind = SequenceStep::Kind;
using Result = StepOutcome::Result;

constexpr double kNsPerMs = 1e6;
// How long a switch may take to reach its line before it counts as refused:
// a USB adapter's control transfer takes a few milliseconds, a remote
// server's answer a round trip.
constexpr std::int64_t kReachWaitNs = 500'000'000;
// Also bounds, as 3000 ms, the wait for a remote port's outputs to go off.
constexpr std::int64_t kRemoteReachWaitNs = 3'000'000'000;

template <typename... Parts>
QString say(const char* english, const Parts&... parts) {
    // The callers' QT_TRANSLATE_NOOP must name this same context for their translations to be
    // found.
    static constexpr linetester::Texts words("RunSequence");
    return words(english, parts...);
}

std::string local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Going byte by byte keeps UTF-8 whole, because no byte of a multibyte character equals a quote or
// a backslash. The text a"b becomes "a\"b".
std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Milliseconds with a decimal point whatever the locale, as JSON has them.
std::string jsonMs(std::int64_t ns) {
    char text[32];
    // to_chars writes no terminating null, so the string is built up to end.ptr. 1234567 ns gives
    // "1.235", and even the largest 64-bit count fits the buffer.
    const auto end =
        std::to_chars(text, text + sizeof text, double(ns) / kNsPerMs, std::chars_format::fixed, 3);
    return std::string(text, end.ptr);
}

// The step's JSON object: its words stay English, for programs to read.
std::string asJson(const StepOutcome& o, std::size_t number, std::int64_t startNs) {
    // Both tables are indexed by the enumerators' values, so they must keep the order of Kind and
    // Result, and a new enumerator needs its word here.
    static constexpr const char* kKinds[] = {"switch", "both", "wait", "break", "wait_for"};
    static constexpr const char* kResults[] = {"done", "refused", "not_met", "stopped"};
    // measured_ms runs from the step's own start, at_ms from the start of the run: with the run
    // begun at 1000 ms, a step from 1200 to 1250 ms has 50.000 and 250.000.
    const std::string figures = ",\"planned_ms\":" + jsonMs(o.step->duration.count()) +
                                ",\"measured_ms\":" + jsonMs(o.endNs - o.startNs) +
                                ",\"at_ms\":" + jsonMs(o.endNs - startNs) +
                                ",\"call_ms\":" + jsonMs(o.callNs);
    std::string json = "{\"step\":" + std::to_string(number) +
                       ",\"text\":" + jsonText(o.step->text) + ",\"kind\":\"" +
                       kKinds[static_cast<int>(o.step->kind)] + "\",\"result\":\"" +
                       kResults[static_cast<int>(o.result)] + "\"" + figures;
    // "one_call" appears for Both steps only and "refusal" only when there is one, so a reader
    // must treat them as optional.
    if (o.step->kind == Kind::Both)
        json += std::string(",\"one_call\":") + (o.bothStamps == 2 ? "true" : "false");
    if (!o.refusal.empty()) json += ",\"refusal\":" + jsonText(o.refusal);
    return json + "}";
}

// The start or the close sequence, waited for until each output's switch has
// reached its line (PortWatch::outputsOffMade), so that the first step
// starts from it and the log has it, and the port is not closed before a
// remote server has made it; at most wait (a line that refuses its switch
// never reaches it).
void outputsOffAndSettled(std::chrono::milliseconds wait, PortWatch& watch) {
    // Announced before the switching, so that the expectation is in place when the resulting
    // changes are taken.
    watch.expectOutputsOff();
    SwitchOutputsOff();
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Taking comes before the test, so there is at least one look even with no time left. The
        // changes also land in the caller's queue through the listener.
        watch.takeChanges();
        if (watch.outputsOffMade() || std::chrono::steady_clock::now() >= until) return;
        // A plain sleep, not waitUnlessStopped: after a stop signal the outputs still get their
        // time to go off.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QString signalName() {
    // Gives the name without its prefix, "TERM" for SIGTERM, and null for a number it does not
    // know.
    const char* name = sigabbrev_np(stopSignal());
    return name ? QStringLiteral("SIG") + QString::fromLatin1(name)
                : say(QT_TRANSLATE_NOOP("RunSequence", "a signal"));
}

// A stop gives 2, while a step that was refused or not met gives 1.
int exitStatusOf(Result worst) {
    if (worst == Result::Stopped) return 2;
    return worst == Result::Done ? 0 : 1;
}

}  // namespace

int RunSequenceCommand(const char* settings, const QString& sequence, bool json, std::FILE* out,
                       std::unique_ptr<linetester::ChangeLog> logFile,
                       std::unique_ptr<linetester::VcdFile> vcd) {
    const std::string text = sequence.toStdString();
    const linetester::ParsedSequence parsed =
        linetester::parseSequence(linetester::presetOrSequence(text));
    // The last argument below tells sequenceProblemWords whether the faulty step is all that was
    // typed.
    if (parsed.problem) {
        tellUser(local(
            say(QT_TRANSLATE_NOOP("RunSequence", "--run: step %1 (character %2) %3: %4"),
                QString::number(parsed.problem->step), QString::number(parsed.problem->column),
                QStringLiteral("\"") + QString::fromStdString(parsed.problem->text) +
                    QStringLiteral("\""),
                linetester::sequenceProblemWords(*parsed.problem, parsed.problem->text == text))));
        return 2;
    }
    if (!anyPortChosen() || commandPortMissing()) return 2;
    // Decides three things: whether the opening is waited out, how long the outputs may take to go
    // off, and how long the runner waits for a switch.
    const bool remote = LibraryWiringPort().reportsLate();
    if (!openCommandPort(settings, remote)) return 2;
    ChangeLogTool log(std::move(logFile), std::move(vcd));
    // Must outlive watch, whose listener holds a reference to it, and so is declared first.
    std::deque<port_change> taken;
    PortWatch::Listener listener;
    listener.changed = [&](const port_change& change) { taken.push_back(change); };
    PortWatch watch(log, std::move(listener));
    watch.openedWithoutStartSequence();
    // A remote server answers each switch in turn, a round trip each.
    const auto settle = remote ? std::chrono::milliseconds(kRemoteReachWaitNs / 1'000'000)
                               : std::chrono::milliseconds(PortWatch::kCloseLogWait);
    outputsOffAndSettled(settle, watch);
    if (remote) tellUser(local(linetester::remoteTimesWords()));
    linetester::SequenceRunner runner(
        [&]() -> std::optional<port_change> {
            if (taken.empty()) watch.takeChanges();
            // Still empty after asking the watch: the runner gets nothing for now instead of being
            // blocked here.
            if (taken.empty()) return std::nullopt;
            const port_change change = taken.front();
            taken.pop_front();
            return change;
        },
        [] { return stopSignal() != 0; }, remote ? kRemoteReachWaitNs : kReachWaitNs);
    Result worst = Result::Done;
    std::size_t number = 0;
    runner.run(parsed.steps, [&](const StepOutcome& outcome) {
        const std::string line =
            json ? asJson(outcome, ++number, runner.startedNs())
                 : local(linetester::stepOutcomeWords(outcome, runner.startedNs()));
        std::fprintf(out, "%s\n", line.c_str());
        // Flushed for each step, so that a program reading through a pipe sees it at once and not
        // when a buffer fills.
        std::fflush(out);
        // Later steps that are done do not clear an earlier failure.
        if (outcome.result != Result::Done) worst = outcome.result;
    });
    outputsOffAndSettled(settle, watch);
    watch.takeChanges();
    CLOSECOM();
    // Taken again after the closing, so that changes it brings come before the closed row.
    watch.takeChanges();
    watch.writeClosedRow();
    if (worst == Result::Stopped)
        tellUser(
            local(say(QT_TRANSLATE_NOOP("RunSequence", "sequence stopped by %1"), signalName())));
    return exitStatusOf(worst);
}
