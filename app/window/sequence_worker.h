#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "port.h"
#include "sequence.h"
#include "sequence_runner.h"

// Runs a sequence (SequenceRunner) on a thread of its own, so the window
// goes on ticking while the steps sleep to their deadlines. The port is
// called from the window's thread alone (port.h): each switch the steps make
// is handed to it and made there at once, and the changes the window's watch
// takes are handed back to the steps, which time themselves by their stamps.
// What each step did and the end are told on the window's thread.
class SequenceWorker : public QObject {
    Q_OBJECT

public:
    // outcome with its line as --run prints it.
    using StepDone = std::function<void(const linetester::StepOutcome& outcome, const QString&)>;
    using Finished = std::function<void(bool stopped)>;

    // takeChanges: makes the window's watch take the library's changes, for
    // a stop that waits for the steps to end (stopAndWait).
    explicit SequenceWorker(QObject* owner, std::function<void()> takeChanges);
    ~SequenceWorker() override;

    // Runs steps unless a sequence runs; stepDone for each step as it is
    // known, then finished. False when one was running already.
    bool start(std::vector<linetester::SequenceStep> steps, std::int64_t reachWaitNs,
               StepDone stepDone, Finished finished);
    bool running() const { return running_; }
    // Asks the steps to stop; finished follows with stopped true.
    void stop();
    // Stops and waits for the steps to end, making their calls meanwhile:
    // for the window's close, after which nothing may switch.
    void stopAndWait();
    // A change the window's watch took, for the steps to time themselves by.
    void noteChange(const port_change& change);

private:
    std::optional<port_change> nextChange();
    linetester::SequenceLines linesOnOwnerThread();
    void ended(bool stopped);

    std::function<void()> takeChanges_;
    std::vector<linetester::SequenceStep> steps_;
    StepDone stepDone_;
    Finished finished_;
    std::thread thread_;
    std::atomic<bool> stopAsked_{false};
    std::atomic<bool> threadDone_{false};
    bool running_ = false;
    std::mutex changesMutex_;
    std::deque<port_change> changes_;
};
