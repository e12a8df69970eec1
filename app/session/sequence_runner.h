#pragma once

// Runs a parsed sequence on the open port, step by step, against absolute
// deadlines on CLOCK_MONOTONIC: a wait ends its length after the moment the
// step before it reached its line, whatever else the program did meanwhile.
// A switch has reached its line when the library's change for it
// (PORT_SEEN_SWITCHED, stamped when the driver took it) has come; a wait for
// an input is met at the stamp of the change that brought the level.
//
// The steps run on a thread of their own or the command's: the library's
// thread makes each switch the moment it is handed over, and every time
// measured here is the library's stamp, not the moment this thread woke.
// The runner touches the port only through SequenceLines, so a runner on a
// worker thread can hand its calls to the thread that owns the port (the
// window's: port.h is called from one thread).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "port.h"
#include "sequence.h"

namespace linetester {

// What one step did. Times are nanoseconds on CLOCK_MONOTONIC; a switch
// step's are its change's stamp.
struct StepOutcome {
    enum class Result { Done, Refused, NotMet, Stopped };
    const SequenceStep* step = nullptr;
    Result result = Result::Done;
    std::int64_t startNs = 0;     // when it began: the step before reached its line
    std::int64_t endNs = 0;       // when it reached its line, or its wait ended
    std::int64_t callNs = 0;      // a switch: how long the call took to return
    std::int32_t bothStamps = 0;  // U: how many of its two changes share one stamp (2)
    std::string refusal;          // Refused: the port's words
};

// The port's calls the steps make.
struct SequenceLines {
    std::function<void(port::Line output, bool on)> setOutput;
    std::function<void(bool dtr, bool rts)> setBoth;  // DTRRTS
    std::function<std::int32_t(port::Line input)> readInput;
    std::function<std::string()> portText;
};
// The library called directly, on the calling thread.
SequenceLines libraryLines();

class SequenceRunner {
public:
    // changes gives the next change the library queued (the port watch's,
    // which logs them too); stopped tells a stop signal came.
    SequenceRunner(std::function<std::optional<port_change>()> nextChange,
                   std::function<bool()> stopped, std::int64_t reachWaitNs,
                   SequenceLines lines = libraryLines());

    // Runs steps in order, handing each outcome to done as it is known (a
    // wait's once the step after it reached its line, as that ends it). Stops
    // after a step that is not Done.
    void run(const std::vector<SequenceStep>& steps,
             const std::function<void(const StepOutcome&)>& done);

    // When the running sequence started (CLOCK_MONOTONIC), for its times.
    std::int64_t startedNs() const { return startedNs_; }

private:
    // A step's outcome as it starts: from the moment the last step ended.
    StepOutcome begun(const SequenceStep& step) const;
    StepOutcome switchOne(const SequenceStep& step, port::Line line, bool on);
    StepOutcome switchBoth(const SequenceStep& step);
    StepOutcome holdBreak(const SequenceStep& step);
    StepOutcome waitFor(const SequenceStep& step);
    StepOutcome runStep(const SequenceStep& step);
    // Sleeps until the monotonic deadline; false when a stop signal came.
    bool sleepUntil(std::int64_t deadlineNs);
    // The stamp of the change that says line reached level after calledNs,
    // waited for up to reachWaitNs_; none when the switch did not reach it.
    std::optional<std::int64_t> reached(port::Line line, bool level, std::int64_t calledNs);
    std::optional<std::int64_t> changeStamp(port::Line line, bool level, std::int32_t how,
                                            std::int64_t notBeforeNs);

    std::function<std::optional<port_change>()> nextChange_;
    std::function<bool()> stopped_;
    std::int64_t reachWaitNs_;
    SequenceLines lines_;
    std::vector<port_change> changes_;  // taken, not yet matched to a step
    std::int64_t anchorNs_ = 0;         // the moment the last step reached its line
    std::int64_t startedNs_ = 0;
};

}  // namespace linetester
