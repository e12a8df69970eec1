/*
 * Times pulses on the chosen lines of an open port and prints the figures, as one text line for
 * each meter or a single JSON object. PortWatch passes the changes it takes to a listener, which
 * appends them to a vector; measure() empties that vector, has the watch fill it again and feeds
 * the batch to one PulseMeter for each line asked for. The meters are built after the first batch,
 * because their starting levels are worked back from it. The watch is read once more after
 * CLOSECOM, before its closed row is written.
 */
#include "measure_pulses.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "change_log.h"
#include "change_log_tool.h"
#include "close_on_signal.h"
#include "command_port.h"
#include "lines.h"
#include "messages.h"
#include "port.h"
#include "port_calls.h"
#include "port_choice.h"
#include "port_sequences.h"
#include "port_watch.h"
#include "pulse_stats.h"
#include "translated.h"
#include "vcd_writer.h"

namespace {

using linetester::PulseMeter;
using linetester::Spread;

// How often the changes are taken: they are stamped by the library, so this
// only bounds how late the count is noticed.
constexpr auto kLook = std::chrono::milliseconds(1);

template <typename... Parts>
std::string say(const char* english, const Parts&... parts) {
    // This context has to match the one in the callers' QT_TRANSLATE_NOOP, or a text is looked up
    // where no translation was filed.
    static constexpr linetester::Texts words("PulseMeasure");
    return words(english, parts...).toLocal8Bit().toStdString();
}

// line must be a number that lineNumbered knows, since its result is dereferenced without a test;
// the command line gives PORT_CTS to PORT_RI.
std::string nameOf(std::int32_t line) {
    return std::string(port::nameOf(*port::lineNumbered(line)));
}

// A line whose driver makes its level up is said, rather than waited for.
bool unreportedLine(const QList<std::int32_t>& lines) {
    for (const std::int32_t line : lines)
        if (LINEREPORTED(line, nullptr, 0) == 0) {
            tellUser(say(QT_TRANSLATE_NOOP("PulseMeasure",
                                           "%1 is not reported by this device's driver: its "
                                           "pulses cannot be measured"),
                         nameOf(line)));
            // One such line is enough to refuse the whole command, even if the others could be
            // measured.
            return true;
        }
    return false;
}

// The meters start from each line's level before the first changes taken.
std::vector<PulseMeter> startMeters(const QList<std::int32_t>& lines,
                                    const std::vector<port_change>& first) {
    // The levels are read after the batch was taken, so they already include it, and levelsBefore
    // undoes it. A line that is high now and whose only change in first is a rise therefore starts
    // low, and measure() notes the rise afterwards. now is filled in the order of port::kLines
    // while the lookup below uses line - PORT_DTR, so kLines has to stay in number order from
    // PORT_DTR.
    linetester::LineLevels now{};
    for (std::size_t i = 0; i < port::kLines.size(); ++i) now[i] = levelOf(port::kLines[i].line);
    const linetester::LineLevels before = linetester::levelsBefore(now, first);
    std::vector<PulseMeter> meters;
    for (const std::int32_t line : lines)
        meters.emplace_back(line, before[static_cast<std::size_t>(line - PORT_DTR)]);
    return meters;
}

// Milliseconds with microseconds, as the stamps have them at best.
std::string ms(double ns) {
    char text[32];
    // 1234567 ns gives "1.235". The decimal sign follows the C locale; the JSON output does not
    // pass through here.
    std::snprintf(text, sizeof text, "%.3f", ns / 1e6);
    return text;
}

std::string spreadText(const Spread& spread) {
    if (spread.count == 0) return say(QT_TRANSLATE_NOOP("PulseMeasure", "none timed"));
    return say(QT_TRANSLATE_NOOP("PulseMeasure", "min %1, mean %2, max %3, sd %4 ms (%5 timed)"),
               ms(spread.min), ms(spread.mean), ms(spread.max), ms(spread.deviation),
               std::to_string(spread.count));
}

std::string lineText(const PulseMeter& meter) {
    return say(QT_TRANSLATE_NOOP("PulseMeasure",
                                 "%1: %2 pulses, %3 of them counted, not timed; width %4; period "
                                 "%5; edges missed between readings: %6"),
               nameOf(meter.line()), std::to_string(meter.pulses()),
               std::to_string(meter.countedPulses()), spreadText(meter.widths()),
               spreadText(meter.periods()), std::to_string(meter.missedEdges()));
}

QJsonObject spreadJson(const Spread& spread) {
    QJsonObject object{{QStringLiteral("timed"), static_cast<qint64>(spread.count)}};
    // "timed" is there even at 0 and the four figures are then left out, so a reader has to test
    // it first. A mean of 2500000 ns becomes 2.5, without the text's rounding to three decimals.
    if (spread.count == 0) return object;
    object.insert(QStringLiteral("min_ms"), spread.min / 1e6);
    object.insert(QStringLiteral("mean_ms"), spread.mean / 1e6);
    object.insert(QStringLiteral("max_ms"), spread.max / 1e6);
    object.insert(QStringLiteral("sd_ms"), spread.deviation / 1e6);
    return object;
}

std::string jsonText(const std::vector<PulseMeter>& meters, int count, bool complete) {
    QJsonArray lines;
    for (const PulseMeter& meter : meters)
        lines.append(QJsonObject{
            {QStringLiteral("line"), QString::fromStdString(nameOf(meter.line()))},
            {QStringLiteral("pulses"), static_cast<qint64>(meter.pulses())},
            {QStringLiteral("counted_pulses"), static_cast<qint64>(meter.countedPulses())},
            {QStringLiteral("missed_edges"), static_cast<qint64>(meter.missedEdges())},
            {QStringLiteral("width"), spreadJson(meter.widths())},
            {QStringLiteral("period"), spreadJson(meter.periods())}});
    // "complete" tells a full count from one cut short by the timeout or a signal, since the
    // figures are printed in both cases.
    const QJsonObject whole{{QStringLiteral("count"), count},
                            {QStringLiteral("complete"), complete},
                            {QStringLiteral("lines"), lines}};
    return QJsonDocument(whole).toJson(QJsonDocument::Compact).toStdString();
}

// count is the least each line must show: with 10 asked for, lines at 25 and 9 pulses keep the
// measurement going.
bool allCounted(const std::vector<PulseMeter>& meters, int count) {
    for (const PulseMeter& meter : meters)
        if (meter.pulses() < count) return false;
    return true;
}

// Takes the changes until every line has its pulses (true), the time is up
// or a stop signal came (false).
bool measure(PortWatch& watch, std::vector<port_change>& taken, std::vector<PulseMeter>& meters,
             const CommandLine::Pulses& asked) {
    // Without a timeout the deadline is simply now, which has no effect because the test below
    // looks at timeoutMs before the clock.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(asked.timeoutMs < 0 ? 0 : asked.timeoutMs);
    for (bool first = true;; first = false) {
        // The listener appends to this same vector: left uncleared, it would have earlier changes
        // noted a second time.
        taken.clear();
        watch.takeChanges();
        if (first) meters = startMeters(asked.lines, taken);
        for (const port_change& change : taken)
            for (PulseMeter& meter : meters) meter.note(change);
        // Tested before the clock, so pulses that arrive with the last look still count and a
        // timeout of 0 gets one look.
        if (allCounted(meters, asked.count)) return true;
        if (asked.timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
        if (!waitUnlessStopped(kLook)) return false;
    }
}

}  // namespace

int RunPulseMeasureCommand(const char* settings, const CommandLine::Pulses& asked, std::FILE* out,
                           std::unique_ptr<linetester::ChangeLog> log,
                           std::unique_ptr<linetester::VcdFile> vcd) {
    if (!anyPortChosen() || commandPortMissing()) return 2;
    if (!openCommandPort(settings, currentPortDevice().startsWith("rfc2217://"))) return 2;
    if (unreportedLine(asked.lines)) {
        CLOSECOM();
        return 2;
    }
    ChangeLogTool files(std::move(log), std::move(vcd));
    // Declared before watch, whose listener refers to it: locals are destroyed in reverse order,
    // so the vector outlives the watch.
    std::vector<port_change> taken;
    PortWatch::Listener listener;
    listener.changed = [&taken](const port_change& change) { taken.push_back(change); };
    PortWatch watch(files, std::move(listener));
    watch.openedWithoutStartSequence();
    // The window's start sequence: a measured device sees the outputs as
    // the window would leave them at its start.
    SwitchOutputsOff();
    std::vector<PulseMeter> meters;
    const bool complete = measure(watch, taken, meters, asked);
    SwitchOutputsOff();
    CLOSECOM();
    // Takes what the switching off and the closing changed. No meter notes these changes any more,
    // so they cannot alter the figures.
    watch.takeChanges();
    watch.writeClosedRow();
    if (asked.json)
        std::fprintf(out, "%s\n", jsonText(meters, asked.count, complete).c_str());
    else
        for (const PulseMeter& meter : meters) std::fprintf(out, "%s\n", lineText(meter).c_str());
    std::fflush(out);
    return complete ? 0 : 1;
}
