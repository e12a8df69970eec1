/*
 * Keeps, for each output, the level last commanded, the level last read and whether a switch still
 * waits for the port, and paints the squares from these. A switch records its command and goes to
 * the port at once; later ticks read the levels back and end the wait when level and command
 * agree. The sentences about waiting switches are built from the same flags, so squares and status
 * line tell the same story.
 */
#include "line_rows.h"

#include <QCoreApplication>
#include <algorithm>

#include "port_calls.h"
#include "port_sequences.h"

namespace {

using port::Line;

// "COM1", as the sentences name the port.
QString portName() {
    const std::string_view name = PortName();
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString pendingSentence(Line output, bool on) {
    return on ? QCoreApplication::translate("TForm1", "%1 will be switched on when %2 opens")
                    .arg(lineName(output), portName())
              : QCoreApplication::translate("TForm1", "%1 will be switched off when %2 opens")
                    .arg(lineName(output), portName());
}

// Only a level of exactly 1 is green; 0 and any other value, such as the initial -1, look the
// same.
void showLevel(std::int32_t level, LineSquare* square) {
    square->SetColor(level == 1 ? clLime : clBtnFace);
}

}  // namespace

LineRows::LineRows(std::vector<Row> rows) : rows_(std::move(rows)) {}

// Relies on rows_ being in line-number order from PORT_DTR without gaps; the index is not checked.
LineSquare* LineRows::squareOf(Line line) const {
    return rows_[static_cast<std::size_t>(port::numberOf(line) - PORT_DTR)].square;
}

bool LineRows::switchOutput(Line output, bool on, bool portOpen) {
    const std::size_t index = port::outputIndex(output);
    commanded_[index] = on;
    setOutput(output, on);
    // Read before it is overwritten: a switch made with the port open replaces a waiting one, and
    // the caller must hear that its sentence is gone.
    const bool wasPending = pending_[index];
    pending_[index] = !portOpen;
    showWaiting(output);
    showOutput(output, portOpen);
    return pending_[index] || wasPending;
}

void LineRows::showInputs() {
    for (const Line input : port::kInputs) showLevel(readInput(input), squareOf(input));
}

bool LineRows::showOutputs(bool portOpen) {
    bool reached = false;
    // With |= every output is read and painted; a short-circuiting || would skip those after the
    // first that reached its line.
    for (const Line output : port::kOutputs) reached |= showOutput(output, portOpen);
    return reached;
}

// The square shows the line as the device has it (LEVEL), so a switch
// changes it only once a tick sees it on the line, and never when it does
// not get there; a switch that waits for the port shows off.
bool LineRows::showOutput(Line output, bool portOpen) {
    const std::size_t index = port::outputIndex(output);
    const std::int32_t level = levelOf(output);
    outputLevels_[index] = level;
    bool reached = false;
    // A waiting "off" ends at level 0 just as a waiting "on" ends at 1; until then the wait
    // outlasts the opening of the port.
    if (pending_[index] && portOpen && level == (commanded_[index] ? 1 : 0)) {
        pending_[index] = false;
        showWaiting(output);
        reached = true;
    }
    showLevel(pending_[index] ? 0 : level, squareOf(output));
    return reached;
}

// Only where a switch starts or stops waiting, so a tick builds no sentence.
void LineRows::showWaiting(Line output) {
    const std::size_t index = port::outputIndex(output);
    if (pending_[index])
        squareOf(output)->SetMark(LineSquare::Mark::Pending,
                                  pendingSentence(output, commanded_[index]));
    else
        squareOf(output)->SetMark(LineSquare::Mark::None);
}

// Compares the levels of the last read, not fresh ones; before the first read they are -1, which
// matches neither command, so the answer is false.
bool LineRows::outputsAsCommanded() const {
    return std::all_of(port::kOutputs.begin(), port::kOutputs.end(), [this](Line output) {
        const std::size_t index = port::outputIndex(output);
        return outputLevels_[index] == (commanded_[index] ? 1 : 0);
    });
}

std::vector<std::pair<Line, bool>> LineRows::waiting() const {
    std::vector<std::pair<Line, bool>> switches;
    for (const Line output : port::kOutputs)
        if (pending_[port::outputIndex(output)])
            switches.emplace_back(output, commanded_[port::outputIndex(output)]);
    return switches;
}

QStringList LineRows::waitingSentences() const {
    QStringList sentences;
    for (const auto& [output, on] : waiting()) sentences << pendingSentence(output, on);
    return sentences;
}

QString LineRows::waitingSummary() const {
    QStringList switches;
    for (const auto& [output, on] : waiting())
        switches << (on ? QCoreApplication::translate("TForm1", "%1 on")
                        : QCoreApplication::translate("TForm1", "%1 off"))
                        .arg(lineName(output));
    if (switches.isEmpty()) return QString();
    return QCoreApplication::translate("TForm1", "when %1 opens: %2")
        .arg(portName(), switches.join(QStringLiteral(", ")));
}

void LineRows::holdOutputButtons(bool hold) {
    // An input's row may have no off button, so only output rows are touched.
    for (const Row& row : rows_)
        if (port::isOutput(row.line)) {
            row.on->setEnabled(!hold);
            row.off->setEnabled(!hold);
        }
}

// Paints the squares off without reading the device; outputLevels_ keeps its old values until the
// next showOutput.
void LineRows::forgetCommanded() {
    commanded_.fill(false);
    pending_.fill(false);
    for (const Line output : port::kOutputs) {
        squareOf(output)->SetMark(LineSquare::Mark::None);
        squareOf(output)->SetColor(clBtnFace);
    }
}
