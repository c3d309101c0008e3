/*
 * Holds notifications back in two lists, one for the next event loop pass and one for the moment
 * the loop is about to wait, and hands them to the centre in queued order. Enqueuing first looks
 * for matches in both lists, then stores the notification and arranges its wake-up. There are no
 * locks, so all of it relies on running on the owning thread.
 */
#include "platform/foundation/NotificationQueue.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <deque>

namespace lumora {

struct NotificationQueue::Impl {
    // Not owned: the centre must outlive the queue.
    NotificationCenter& center;
    std::deque<Notification> asap;
    std::deque<Notification> idle;
    bool asapScheduled = false;
    // Its destruction drops the pending queued call and the idle connection, so neither lambda can
    // run with a dangling `this`.
    QObject context;  // lives on the owning thread; queued calls run there
    QMetaObject::Connection idleConnection;

    explicit Impl(NotificationCenter& c) : center(c) {}

    // Both flags together demand both matches: ("a", 1) and ("a", 2) match on name alone but not
    // on name and sender. userInfo is not compared, so a queued notification keeps its own when a
    // newer one is dropped.
    static bool matches(const Notification& a, const Notification& b, unsigned coalesce) {
        if (coalesce == NoCoalescing) return false;
        if ((coalesce & CoalescingOnName) && a.name != b.name) return false;
        if ((coalesce & CoalescingOnSender) && !(a.object == b.object)) return false;
        return true;
    }
    bool queued(const Notification& n, unsigned coalesce) const {
        for (const auto* q : {&asap, &idle})
            for (const auto& x : *q)
                if (matches(x, n, coalesce)) return true;
        return false;
    }
    void remove(const Notification& n, unsigned coalesce) {
        for (auto* q : {&asap, &idle})
            std::erase_if(*q, [&](const Notification& x) { return matches(x, n, coalesce); });
    }
    // Posts everything queued in `q` at the moment of the call; notifications queued by the
    // observers meanwhile wait for the next pass.
    void flush(std::deque<Notification>& q) {
        // Once swapped out, the batch is beyond the reach of remove() and is no longer counted.
        std::deque<Notification> batch;
        batch.swap(q);
        for (const auto& n : batch) center.post(n);
    }
    void scheduleAsap() {
        if (asapScheduled) return;
        asapScheduled = true;
        QMetaObject::invokeMethod(
            &context,
            [this] {
                // Cleared before the flush: an observer that enqueues during it must be able to
                // schedule another call, or its notification would stay queued with none pending.
                asapScheduled = false;
                flush(asap);
            },
            Qt::QueuedConnection);
    }
    void watchIdle() {
        // One connection serves the queue for its whole life. Without a dispatcher it stays unset,
        // and the next idle enqueue tries again.
        if (idleConnection) return;
        auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
        if (!dispatcher) return;  // no event loop on this thread (yet): nothing is delivered
        idleConnection = QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, &context,
            [this] {
                if (!idle.empty()) flush(idle);
            },
            Qt::DirectConnection);
    }
};

NotificationQueue& NotificationQueue::defaultQueue() {
    thread_local NotificationQueue queue(NotificationCenter::defaultCenter());
    return queue;
}

NotificationQueue::NotificationQueue(NotificationCenter& center)
    : d_(std::make_unique<Impl>(center)) {}

NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::enqueue(const Notification& n, PostingStyle style, unsigned coalesce) {
    switch (style) {
        case PostingStyle::Now:
            // Removal comes before the post, so matches that observers queue during the post are
            // kept.
            d_->remove(n, coalesce);
            d_->center.post(n);
            return;
        case PostingStyle::ASAP:
            if (d_->queued(n, coalesce)) return;
            d_->asap.push_back(n);
            d_->scheduleAsap();
            return;
        case PostingStyle::WhenIdle:
            if (d_->queued(n, coalesce)) return;
            d_->idle.push_back(n);
            d_->watchIdle();
            return;
    }
}

void NotificationQueue::dequeueMatching(const Notification& n, unsigned coalesce) {
    d_->remove(n, coalesce);
}

std::size_t NotificationQueue::queuedCount() const { return d_->asap.size() + d_->idle.size(); }

}  // namespace lumora
