#pragma once
// The request queue: one worker thread ("http access queue process thread") takes the queued
// records in arrival order and runs each to its end with the HttpAccess, then completes it
// (LMHttpData::signal) on the worker thread before it takes the next.
//
// Contract:
// - Any thread may queue records. A record queued several times while pending is sent once.
// - Every record taken by the worker is completed exactly once: by the worker when its transfer
//   ends, or, when the queue is stopped (or emptied with removeAll) while it is in progress, by
//   the stopping thread with result 0; the transfer's late answer is then dropped.
// - Records still pending at a stop are dropped without completion; records queued while the
//   worker is stopped wait, and are dropped by the next start.
// - stopQueueProcess() ends the transfer in progress and returns when the worker has ended (on
//   the main thread that wait runs a nested event loop); called from a completion on the worker
//   itself it returns at once and the worker ends after that completion.
// - Starts and stops from several threads at once are taken one after the other: each start
//   replaces the worker of the moment and stops that one, so exactly one worker runs after the
//   last start; a stop completes only the record of the worker it stopped.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"

class HttpAccess;
class LMHttpData;

class LMAccessQueue {
  public:
    // The process's queue, on HttpAccess::defaultAccess(); lives until the process ends.
    static LMAccessQueue& defaultQueue();

    // A queue on `access`, which must outlive it. Not started.
    explicit LMAccessQueue(HttpAccess& access);
    ~LMAccessQueue();  // stops
    LMAccessQueue(const LMAccessQueue&) = delete;
    LMAccessQueue& operator=(const LMAccessQueue&) = delete;

    // Stops a running worker (as stopQueueProcess) and starts a new one. True.
    bool startQueuePrcocess();
    void stopQueueProcess();
    // Appends the record and wakes the worker. True (false only for a null record).
    bool enqueueHttpAccess(const std::shared_ptr<LMHttpData>& record);
    // Drops the pending records without completion and completes the one in progress with
    // result 0. True.
    bool removeAll();

    bool isWorking() const;
    std::size_t pendingCount() const;

  private:
    struct Worker;
    void executeThread(const std::shared_ptr<Worker>& worker);
    // With lockQueue_ held: takes `w` out of service (stop flag, pending records dropped) and
    // claims the record it has in progress, if not completed yet.
    std::shared_ptr<LMHttpData> retireLocked(const std::shared_ptr<Worker>& w);
    // Without the lock: ends the retired worker's transfer, completes its claimed record with
    // result 0 and waits for the worker to end (unless this is that worker).
    void finishRetired(const std::shared_ptr<Worker>& w,
                       const std::shared_ptr<LMHttpData>& inProgress);

    HttpAccess& access_;
    // One lock for the worker of the moment, the record lists and the stopped workers.
    mutable std::mutex lockQueue_;
    lumora::ClockCondition condition_{lockQueue_};
    std::deque<std::shared_ptr<LMHttpData>> arrHttpData_;
    std::shared_ptr<LMHttpData> curHttpData_;
    const Worker* curOwner_ = nullptr;  // the worker that took curHttpData_
    bool curCompleted_ = false;         // curHttpData_ has been completed for this sending
    std::shared_ptr<Worker> worker_;
    std::vector<std::shared_ptr<Worker>> detached_;  // stopped from their own completion
};
