/*
 * Turns a pulse of one output into sequence text and words its outcome. The constructor takes up
 * the remembered width, setWidth clamps and stores a new one, and stepsText writes the width
 * between two opposite switches. steps parses that same text, so the notation has a single source.
 * measuredWords and failedWords only format an outcome handed to them.
 */
#include "output_pulse.h"

#include <QCoreApplication>
#include <algorithm>

#include "port_calls.h"
#include "port_choice.h"
#include "sequence_words.h"

namespace {

using port::Line;

// A step's letter in esptool's notation.
QChar letterOf(Line output) {
    switch (output) {
        case Line::Dtr:
            return QLatin1Char('D');
        case Line::Rts:
            return QLatin1Char('R');
        // An input line would end up here as well and be written as T, the break switch, so pass
        // outputs only.
        default:
            return QLatin1Char('T');
    }
}

std::chrono::milliseconds inRange(std::chrono::milliseconds width) {
    return std::clamp(width, OutputPulse::kShortest, OutputPulse::kLongest);
}

}  // namespace

OutputPulse::OutputPulse() {
    bool number = false;
    const qlonglong remembered = rememberedPulseWidth().toLongLong(&number);
    // Out of range is dropped here, not clamped: a remembered 70000 gives 100 ms, while
    // setWidth(70000 ms) gives 60000.
    if (number && remembered >= kShortest.count() && remembered <= kLongest.count())
        width_ = std::chrono::milliseconds(remembered);
}

bool OutputPulse::setWidth(std::chrono::milliseconds width, QString* whyNot) {
    // Set before the write, so the new width holds even when false is returned.
    width_ = inRange(width);
    return rememberPulseWidth(QByteArray::number(qlonglong(width_.count())), whyNot);
}

QString OutputPulse::stepsText(Line output, bool level) const {
    const QChar letter = letterOf(output);
    // With level true and 100 ms, RTS gives "R0|W100ms|R1".
    const QChar away = level ? QLatin1Char('0') : QLatin1Char('1');
    const QChar back = level ? QLatin1Char('1') : QLatin1Char('0');
    return QStringLiteral("%1%2|W%3ms|%1%4")
        .arg(letter)
        .arg(away)
        .arg(qlonglong(width_.count()))
        .arg(back);
}

std::vector<linetester::SequenceStep> OutputPulse::steps(Line output, bool level) const {
    return linetester::parseSequence(stepsText(output, level).toStdString()).steps;
}

QString OutputPulse::measuredWords(Line output, const linetester::StepOutcome& wait) const {
    return QCoreApplication::translate("OutputPulse", "%1 pulse: %2 ms (asked %3 ms)")
        .arg(lineName(output), linetester::millisecondsText(wait.endNs - wait.startNs))
        .arg(qlonglong(width_.count()));
}

QString OutputPulse::failedWords(Line output, const linetester::StepOutcome& outcome) {
    if (outcome.result == linetester::StepOutcome::Result::Stopped)
        return QCoreApplication::translate("OutputPulse", "%1 pulse stopped").arg(lineName(output));
    return QCoreApplication::translate("OutputPulse", "%1 pulse: not switched: %2")
        .arg(lineName(output), QString::fromStdString(outcome.refusal));
}
