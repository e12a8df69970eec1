#pragma once

// The words that report a sequence: why its text cannot be read, and what
// each step did, planned against measured. --run prints them and the
// window's sequence tool shows them, so both read alike.

#include <QString>
#include <cstdint>

#include "sequence.h"
#include "sequence_runner.h"

namespace linetester {

// Why problem's step cannot be read; wholeText: the step is the whole text,
// so it may have been meant as a preset's name.
QString sequenceProblemWords(const SequenceProblem& problem, bool wholeText);
// 'step 2 (character 4) "X1": not a step: …': the step and why it cannot be
// read, for a text the user typed.
QString sequenceProblemLine(const SequenceProblem& problem, bool wholeText);
// "W0.1 → 100.12 ms": the step as written, then what was measured; times
// from startNs, when the sequence started.
QString stepOutcomeWords(const StepOutcome& outcome, std::int64_t startNs);
// "100.12", in the user's locale without the thousands' separator.
QString millisecondsText(std::int64_t ns);
// What a remote port's times are: the server's answers.
QString remoteTimesWords();

}  // namespace linetester
