#pragma once
// Per-thread queue of notifications posted later through a NotificationCenter.
//
// - PostNow: removes matching queued notifications (coalescing) and posts at once.
// - PostASAP: posted on the next pass of the owning thread's event loop.
// - PostWhenIdle: posted when the owning thread's event loop is about to wait.
// Coalescing (default: same name and same object) drops a new notification when a matching one
// is already queued, and lets PostNow replace queued ones.
//
// A queue belongs to the thread that first asked for it (defaultQueue()); it delivers only
// while that thread runs a Qt event loop. A thread that runs none never delivers what it
// queued: code on such threads posts to the main thread instead (runOnMain + post).
#include <QObject>
#include <memory>

#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"

namespace lumora {

class NotificationQueue {
public:
    enum class PostingStyle { WhenIdle, ASAP, Now };
    enum Coalescing : unsigned { NoCoalescing = 0, CoalescingOnName = 1, CoalescingOnSender = 2 };

    // The calling thread's queue, created on first use, posting to the default centre.
    static NotificationQueue& defaultQueue();

    explicit NotificationQueue(NotificationCenter& center);
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    // Call on the owning thread.
    void enqueue(const Notification& n, PostingStyle style,
                 unsigned coalesce = CoalescingOnName | CoalescingOnSender);
    void dequeueMatching(const Notification& n, unsigned coalesce);
    std::size_t queuedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace lumora
