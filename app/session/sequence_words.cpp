/*
 * Builds the sentences that tell a person why a step could not be read and what a run step did. An
 * outcome is sorted by its result first, and by its kind of step only when it was done. The
 * sentences share one helper bound to a single translation context, and measured times are
 * differences between the runner's nanosecond stamps, turned into milliseconds in one place.
 */
#include "sequence_words.h"

#include <QLocale>
#include <QStringList>

#include "translated.h"

namespace linetester {

namespace {

using Kind = SequenceStep::Kind;
using Result = StepOutcome::Result;

constexpr double kNsPerMs = 1e6;

// The lookup happens at run time under this one context, so a text marked with QT_TRANSLATE_NOOP
// under another would stay English. Parts are strings only: callers turn numbers into text first.
template <typename... Parts>
QString say(const char* english, const Parts&... parts) {
    static constexpr Texts words("RunSequence");
    return words(english, parts...);
}

// A name that is not a preset's reads as one step that is not a step.
QString presetsNamed() {
    QStringList names;
    for (const SequencePreset& preset : sequencePresets())
        names << QString::fromLatin1(preset.name.data(), qsizetype(preset.name.size()));
    // takeLast needs a list that is not empty, so there must be at least one preset. Names a, b
    // and c give "a, b" for %1 and "c" for %2.
    const QString last = names.takeLast();
    return say(
        QT_TRANSLATE_NOOP("RunSequence", "neither a step nor a preset: the presets are %1 and %2"),
        names.join(QStringLiteral(", ")), last);
}

}  // namespace

QString sequenceProblemWords(const SequenceProblem& problem, bool wholeText) {
    const QString step = QString::fromStdString(problem.text);
    // Only an unknown step can have been meant as a preset's name; a lone step with a bad level
    // still gets the words about levels.
    if (problem.fault == SequenceFault::UnknownStep && wholeText) return presetsNamed();
    switch (problem.fault) {
        case SequenceFault::Empty:
            return say(QT_TRANSLATE_NOOP("RunSequence", "an empty step"));
        case SequenceFault::UnknownStep:
            return say(QT_TRANSLATE_NOOP("RunSequence",
                                         "not a step: a step starts with D, R, U, W, B, T or ?"));
        case SequenceFault::BadLevel:
            return say(
                QT_TRANSLATE_NOOP("RunSequence", "a level is 0 or 1, as in D1, R0, T1 and U0,1"));
        case SequenceFault::BadDuration:
            return say(QT_TRANSLATE_NOOP("RunSequence",
                                         "not a duration: seconds as in W0.1, or a number with "
                                         "its unit ms, us or s as in W100ms"));
        case SequenceFault::UnitNeeded:
            return say(QT_TRANSLATE_NOOP("RunSequence",
                                         "a number without a unit is seconds, and 10 or more is "
                                         "refused as likely meant in milliseconds: write the "
                                         "unit, %1ms or %1s"),
                       step);
        case SequenceFault::TooLong:
            return say(QT_TRANSLATE_NOOP("RunSequence", "longer than an hour"));
        case SequenceFault::BadInput:
            return say(QT_TRANSLATE_NOOP("RunSequence",
                                         "a wait for an input is ?LINE=LEVEL/DURATION, LINE one "
                                         "of CTS, DCD, DSR and RI, as in ?CTS=1/500ms"));
    }
    return {};
}

// "1000.20": a measurement reads better without the thousands' separator.
QString millisecondsText(std::int64_t ns) {
    // The option is set on a local copy, so other numbers keep their separators. 100,123,456 ns is
    // rounded to 100.12, with the locale's own decimal sign.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(double(ns) / kNsPerMs, 'f', 2);
}

// The step's line for a person: what was planned is its text, what was
// measured follows the arrow.
QString stepOutcomeWords(const StepOutcome& o, std::int64_t startNs) {
    const QString text = QString::fromStdString(o.step->text);
    // Counted from the start of the sequence, while the lengths below run from the step's own
    // start: startNs 5,000,000,000 and an end at 5,100,120,000 give 100.12.
    const QString at = millisecondsText(o.endNs - startNs);
    if (o.result == Result::Refused)
        return say(QT_TRANSLATE_NOOP("RunSequence", "%1 → not switched: %2"), text,
                   QString::fromStdString(o.refusal));
    if (o.result == Result::NotMet)
        return say(QT_TRANSLATE_NOOP("RunSequence", "%1 → not met: %2 did not read %3 in %4 ms"),
                   text, QString::fromLatin1(port::nameOf(o.step->line).data()),
                   QString::number(o.step->on ? 1 : 0), millisecondsText(o.endNs - o.startNs));
    if (o.result == Result::Stopped)
        return say(QT_TRANSLATE_NOOP("RunSequence", "%1 → stopped after %2 ms"), text,
                   millisecondsText(o.endNs - o.startNs));
    switch (o.step->kind) {
        // When a switch follows the wait, the runner has already moved endNs to the moment it
        // reached its line, so this can differ from the time slept. Otherwise it is when the sleep
        // ended.
        case Kind::Wait:
            return say(QT_TRANSLATE_NOOP("RunSequence", "%1 → %2 ms"), text,
                       millisecondsText(o.endNs - o.startNs));
        case Kind::Break:
            return say(QT_TRANSLATE_NOOP("RunSequence", "%1 → a break of %2 ms"), text,
                       millisecondsText(o.endNs - o.startNs));
        case Kind::WaitFor:
            return say(QT_TRANSLATE_NOOP("RunSequence", "%1 → met after %2 ms"), text,
                       millisecondsText(o.endNs - o.startNs));
        // The time shown is the later of the two stamps.
        case Kind::Both:
            return o.bothStamps == 2
                       ? say(QT_TRANSLATE_NOOP("RunSequence",
                                               "%1 → at %2 ms: DTR and RTS in one call"),
                             text, at)
                       : say(QT_TRANSLATE_NOOP("RunSequence",
                                               "%1 → at %2 ms: DTR and RTS at different moments"),
                             text, at);
        case Kind::Switch:
            break;
    }
    return say(QT_TRANSLATE_NOOP("RunSequence", "%1 → at %2 ms"), text, at);
}

QString sequenceProblemLine(const SequenceProblem& problem, bool wholeText) {
    // The parts are filled all at once, so a %1 or %4 typed in the step stays as typed.
    return say(QT_TRANSLATE_NOOP("RunSequence", "step %1 (character %2) \"%3\": %4"),
               QString::number(problem.step), QString::number(problem.column),
               QString::fromStdString(problem.text), sequenceProblemWords(problem, wholeText));
}

QString remoteTimesWords() {
    return say(QT_TRANSLATE_NOOP(
        "RunSequence",
        "COM1 is a remote port: its server makes each switch when the request arrives, so "
        "the times below are when the server answered, not the line's own"));
}

}  // namespace linetester
