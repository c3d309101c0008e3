/*
 * Sends queued records one at a time on a worker thread and lets any thread start, stop or empty
 * the queue meanwhile. A record moves from arrHttpData_ to curHttpData_, is fetched without the
 * lock, and is completed by whichever side first sets curCompleted_ under lockQueue_. Stopping has
 * two halves: retireLocked() claims the state under the lock, then finishRetired() cancels,
 * signals and waits without it, because a completion may call back into the queue.
 */
#include "webinterface/LMAccessQueue.h"

#include <algorithm>
#include <thread>

#include "platform/core/Thread.h"
#include "platform/foundation/MainThread.h"
#include "platform/http/Http.h"
#include "webinterface/HttpAccess.h"
#include "webinterface/LMHttpData.h"
#include "webinterface/WebLog.h"

// Shared by the queue and the thread's own lambda, so the flag, token and exit signal stay valid
// after worker_ has moved on to another worker.
struct LMAccessQueue::Worker {
    bool stop = false;  // guarded by lockQueue_
    lumora::http::CancelToken cancel;
    lumora::Completion exited;
    std::thread thread;
};

LMAccessQueue& LMAccessQueue::defaultQueue() {
    static LMAccessQueue* queue = new LMAccessQueue(HttpAccess::defaultAccess());
    return *queue;
}

LMAccessQueue::LMAccessQueue(HttpAccess& access) : access_(access) {}

LMAccessQueue::~LMAccessQueue() {
    stopQueueProcess();
    // Workers stopped from their own completion still finish that completion on `this`.
    std::vector<std::shared_ptr<Worker>> detached;
    {
        std::lock_guard g(lockQueue_);
        detached.swap(detached_);
    }
    // A destructor running on one of these workers skips that worker, since waiting for its own
    // exit would never end.
    for (const auto& w : detached)
        if (w->thread.get_id() != std::this_thread::get_id())
            w->exited.wait();
}

bool LMAccessQueue::isWorking() const {
    std::lock_guard g(lockQueue_);
    return worker_ && !worker_->stop;
}

std::size_t LMAccessQueue::pendingCount() const {
    std::lock_guard g(lockQueue_);
    return arrHttpData_.size();
}

std::shared_ptr<LMHttpData> LMAccessQueue::retireLocked(const std::shared_ptr<Worker>& w) {
    // Comes before the null check, so records queued while no worker existed are dropped by the
    // next start as well.
    arrHttpData_.clear();
    if (!w)
        return nullptr;
    w->stop = true;
    // curHttpData_ can still belong to an earlier worker or be completed already; only an open
    // record of `w` is claimed.
    if (curOwner_ != w.get() || !curHttpData_ || curCompleted_)
        return nullptr;
    // Set under the lock, this makes the worker drop its outcome when fetch() returns, so the
    // record is signalled once.
    curCompleted_ = true;
    return curHttpData_;
}

void LMAccessQueue::finishRetired(const std::shared_ptr<Worker>& w,
                                  const std::shared_ptr<LMHttpData>& inProgress) {
    condition_.notify_all();
    if (w)
        w->cancel.cancel();
    if (inProgress) {
        inProgress->setResult(false);
        inProgress->signal();
    }
    if (!w)
        return;
    if (w->thread.get_id() == std::this_thread::get_id()) {
        // Called from a completion: this thread is the worker; it ends after the completion.
        w->thread.detach();
        // Prunes workers that have ended, so repeated stops from completions don't grow the list;
        // `w` itself is still running here.
        std::lock_guard g(lockQueue_);
        std::erase_if(detached_, [](const auto& d) { return d->exited.isSet(); });
        detached_.push_back(w);
        return;
    }
    // By the time this returns the thread has left its loop, so the join below has next to nothing
    // left to wait for.
    w->exited.wait();
    if (w->thread.joinable())
        w->thread.join();
}

bool LMAccessQueue::startQueuePrcocess() {
    std::shared_ptr<Worker> old;
    std::shared_ptr<LMHttpData> inProgress;
    {
        // The new worker replaces the old one in the same step, so a start on another thread
        // stops this one's worker rather than leaving either running unseen.
        std::lock_guard g(lockQueue_);
        old = std::move(worker_);
        inProgress = retireLocked(old);
        auto w = std::make_shared<Worker>();
        // The new thread blocks on lockQueue_ until this block ends, so it can't take a record
        // before worker_ is set. Its lambda holds `w`, which keeps the Worker alive until the
        // thread returns.
        w->thread = std::thread([this, w] { executeThread(w); });
        worker_ = std::move(w);
    }
    finishRetired(old, inProgress);
    return true;
}

void LMAccessQueue::stopQueueProcess() {
    std::shared_ptr<Worker> w;
    std::shared_ptr<LMHttpData> inProgress;
    {
        std::lock_guard g(lockQueue_);
        w = std::move(worker_);
        inProgress = retireLocked(w);
    }
    finishRetired(w, inProgress);
}

bool LMAccessQueue::enqueueHttpAccess(const std::shared_ptr<LMHttpData>& record) {
    if (!record)
        return false;
    {
        std::lock_guard g(lockQueue_);
        arrHttpData_.push_back(record);
    }
    condition_.notify_all();
    return true;
}

bool LMAccessQueue::removeAll() {
    std::shared_ptr<LMHttpData> inProgress;
    {
        std::lock_guard g(lockQueue_);
        arrHttpData_.clear();
        // The transfer is not cancelled here: the worker stays in fetch() until it returns, then
        // sees curCompleted_ and drops the answer.
        if (curHttpData_ && !curCompleted_) {
            curCompleted_ = true;
            inProgress = curHttpData_;
        }
    }
    if (inProgress) {
        inProgress->setResult(false);
        inProgress->signal();
    }
    return true;
}

void LMAccessQueue::executeThread(const std::shared_ptr<Worker>& w) {
    lumora::setCurrentThreadName("http access queue process thread");
    std::unique_lock lk(lockQueue_);
    bool more = false;
    for (;;) {
        if (!more) {
            // An enqueue wakes the worker at once; the bound only re-checks the stop flag.
            condition_.waitFor(lk, std::chrono::seconds(6),
                               [&] { return w->stop || !arrHttpData_.empty(); });
        }
        if (w->stop)
            break;
        // The finished record is released only on the pass after its completion, so an idle worker
        // holds its last record until the wait above returns.
        if (curOwner_ == w.get() && curCompleted_) {
            curHttpData_.reset();
            curOwner_ = nullptr;
        }
        if (arrHttpData_.empty()) {
            more = false;
            continue;
        }
        const std::shared_ptr<LMHttpData> record = arrHttpData_.front();
        // Removes each pending copy: with A, B, A queued, A is taken and only B stays. Queueing A
        // again during its transfer sends it once more.
        std::erase(arrHttpData_, record);
        curHttpData_ = record;
        curOwner_ = w.get();
        curCompleted_ = false;
        // May be outdated once the lock is released, for example after removeAll(); the empty
        // check above covers that.
        more = !arrHttpData_.empty();
        lk.unlock();

        const HttpAccess::Outcome outcome = access_.fetch(*record, &w->cancel);
        if (outcome.sent)
            lumora::web::log(QStringLiteral("send request successed"));

        lk.lock();
        // A stop completes the record itself (result 0, on the stopping thread).
        if (curOwner_ != w.get() || curCompleted_ || w->stop)
            continue;
        // Claimed before the lock is released, so a stop arriving during signal() finds nothing
        // left to complete.
        curCompleted_ = true;
        HttpAccess::apply(*record, outcome);
        lk.unlock();
        record->signal();
        lk.lock();
    }
    // A record still in progress is left to the stopping thread's removeAll().
    if (curOwner_ == w.get() && curCompleted_) {
        curHttpData_.reset();
        curOwner_ = nullptr;
    }
    lk.unlock();
    // Last step on purpose: a waiting destructor may go on from here, so the queue's members must
    // not be touched afterwards.
    w->exited.set();
}
