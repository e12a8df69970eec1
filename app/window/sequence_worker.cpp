#include "sequence_worker.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <utility>

#include "port_calls.h"
#include "sequence_words.h"

namespace {

// At most this many changes wait for the steps: more are not theirs (a busy
// input while nothing runs), and only the latest can be.
constexpr std::size_t kMostChangesKept = 4096;

}  // namespace

SequenceWorker::SequenceWorker(QObject* owner, std::function<void()> takeChanges)
    : QObject(owner), takeChanges_(std::move(takeChanges)) {}

SequenceWorker::~SequenceWorker() { stopAndWait(); }

// Each call blocks the steps' thread until the window's thread has made it;
// a switch returns at once (port.h), so that is a handover of the event loop.
linetester::SequenceLines SequenceWorker::linesOnOwnerThread() {
    const auto onOwner = [this](auto call) {
        QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
    };
    return {.setOutput = [onOwner](port::Line output,
                                   bool on) { onOwner([=] { setOutput(output, on); }); },
            .setBoth = [onOwner](bool dtr,
                                 bool rts) { onOwner([=] { DTRRTS(dtr ? 1 : 0, rts ? 1 : 0); }); },
            .readInput =
                [onOwner](port::Line input) {
                    std::int32_t level = -1;
                    onOwner([&] { level = readInput(input); });
                    return level;
                },
            .portText =
                [onOwner] {
                    std::string text;
                    onOwner([&] { text = portText(); });
                    return text;
                }};
}

bool SequenceWorker::start(std::vector<linetester::SequenceStep> steps, std::int64_t reachWaitNs,
                           StepDone stepDone, Finished finished) {
    if (running_) return false;
    if (thread_.joinable()) thread_.join();
    running_ = true;
    stopAsked_ = false;
    threadDone_ = false;
    steps_ = std::move(steps);
    stepDone_ = std::move(stepDone);
    finished_ = std::move(finished);
    {
        const std::lock_guard lock(changesMutex_);
        changes_.clear();
    }
    thread_ = std::thread([this, reachWaitNs, lines = linesOnOwnerThread()] {
        linetester::SequenceRunner runner([this] { return nextChange(); },
                                          [this] { return stopAsked_.load(); }, reachWaitNs, lines);
        bool stopped = false;
        runner.run(steps_, [&](const linetester::StepOutcome& outcome) {
            stopped |= outcome.result == linetester::StepOutcome::Result::Stopped;
            const QString line = linetester::stepOutcomeWords(outcome, runner.startedNs());
            QMetaObject::invokeMethod(
                this, [this, outcome, line] { stepDone_(outcome, line); }, Qt::QueuedConnection);
        });
        stopped |= stopAsked_;
        threadDone_ = true;
        QMetaObject::invokeMethod(
            this, [this, stopped] { ended(stopped); }, Qt::QueuedConnection);
    });
    return true;
}

void SequenceWorker::ended(bool stopped) {
    if (!running_) return;
    if (thread_.joinable()) thread_.join();
    running_ = false;
    if (finished_) finished_(stopped);
}

void SequenceWorker::stop() { stopAsked_ = true; }

// The steps' calls wait for this thread: they are made here while it waits,
// with the changes that end their waits for a switch to reach its line.
void SequenceWorker::stopAndWait() {
    if (!thread_.joinable()) return;
    stopAsked_ = true;
    while (!threadDone_) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (takeChanges_) takeChanges_();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    ended(true);
}

void SequenceWorker::noteChange(const port_change& change) {
    if (!running_) return;
    const std::lock_guard lock(changesMutex_);
    if (changes_.size() >= kMostChangesKept) changes_.pop_front();
    changes_.push_back(change);
}

std::optional<port_change> SequenceWorker::nextChange() {
    const std::lock_guard lock(changesMutex_);
    if (changes_.empty()) return std::nullopt;
    const port_change change = changes_.front();
    changes_.pop_front();
    return change;
}
