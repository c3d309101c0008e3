/*
 * Keeps a list of registered observers and calls the matching ones on the posting thread. Two
 * levels of lock divide the state: the centre's m_ guards the list and the next id, and a mutex in
 * each entry guards its removed flag, running deliveries and waiting removers. A post copies the
 * matching entries under m_, then runs each callback with neither lock held, so callbacks can use
 * the centre freely. A removal takes entries out of the list first, then marks them and waits for
 * deliveries on other threads.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <thread>

#include "platform/foundation/MainThread.h"

namespace lumora {

// Shared by the list, the snapshots of running posts and removers, so it outlives its place in the
// list. The fields down to callback are set before the entry joins the list and not changed later,
// which is why matches() needs no entry lock.
struct NotificationCenter::Entry {
    ObserverId id;
    const void* owner;
    QString name;
    NotificationObject filter;
    Callback callback;

    std::mutex m;
    // Set under m and never cleared; once it is set, no further delivery of this entry starts.
    bool removed = false;
    std::vector<std::thread::id> delivering;  // one element per delivery in progress
    struct Waiter {
        std::thread::id thread;
        std::shared_ptr<Completion> done;
    };
    std::vector<Waiter> waiters;

    bool matches(const Notification& n) const {
        return (name.isEmpty() || name == n.name) && (filter.isNull() || filter == n.object);
    }
    // Called with m held: wakes removers that no longer wait for another thread's delivery.
    void releaseWaiters() {
        // A waiter's own thread doesn't count, or a removal from inside the callback would wait
        // for itself. With deliveries on threads A and B, a waiter on A is released when B's
        // element goes, though A's is still there.
        for (auto it = waiters.begin(); it != waiters.end();) {
            const bool othersRunning =
                std::any_of(delivering.begin(), delivering.end(),
                            [&](const std::thread::id& t) { return t != it->thread; });
            if (!othersRunning) {
                it->done->set();
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter;  // lives until the process ends
    return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverId NotificationCenter::addObserver(const void* owner,
                                                               const QString& name,
                                                               const NotificationObject& filter,
                                                               Callback callback) {
    auto e = std::make_shared<Entry>();
    e->owner = owner;
    e->name = name;
    e->filter = filter;
    e->callback = std::move(callback);
    std::lock_guard g(m_);
    e->id = nextId_++;
    entries_.push_back(e);
    return e->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard g(m_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& e) { return e->id == id; });
        if (it == entries_.end()) return;
        removed.push_back(*it);
        entries_.erase(it);
    }
    removeEntries(std::move(removed));
}

void NotificationCenter::removeObserver(const void* owner, const QString& name,
                                        const NotificationObject& filter) {
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard g(m_);
        // The stable order matters: the entries that stay keep their registration order, which is
        // the delivery order.
        auto keep = std::stable_partition(entries_.begin(), entries_.end(), [&](const auto& e) {
            return !(e->owner == owner && (name.isEmpty() || e->name == name) &&
                     (filter.isNull() || e->filter == filter));
        });
        removed.assign(keep, entries_.end());
        entries_.erase(keep, entries_.end());
    }
    removeEntries(std::move(removed));
}

// Call without m_ held: callbacks still running may need it to finish.
void NotificationCenter::removeEntries(std::vector<std::shared_ptr<Entry>> removed) {
    const auto self = std::this_thread::get_id();
    for (auto& e : removed) {
        std::shared_ptr<Completion> done;
        {
            std::lock_guard g(e->m);
            e->removed = true;
            // Checked under the same lock as the flag, so a concurrent post either sees removed or
            // is seen here.
            const bool othersRunning =
                std::any_of(e->delivering.begin(), e->delivering.end(),
                            [&](const std::thread::id& t) { return t != self; });
            if (othersRunning) {
                done = std::make_shared<Completion>();
                e->waiters.push_back({self, done});
            }
        }
        // Waits after e->m is released, since the finishing delivery needs that lock to wake this
        // thread.
        if (done) done->wait();
    }
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard g(m_);
        for (const auto& e : entries_)
            if (e->matches(n)) snapshot.push_back(e);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& e : snapshot) {
        {
            std::lock_guard g(e->m);
            if (e->removed) continue;  // removed by an earlier observer of this very post
            e->delivering.push_back(self);
        }
        // A destructor does the clean-up so that a throwing callback can't leave removers waiting.
        struct Done {
            Entry& e;
            std::thread::id self;
            ~Done() {
                std::lock_guard g(e.m);
                // Erases one element only: a nested post on this thread adds the same id twice,
                // and the outer delivery is still running.
                e.delivering.erase(std::find(e.delivering.begin(), e.delivering.end(), self));
                e.releaseWaiters();
            }
        } done{*e, self};
        e->callback(n);
    }
}

}  // namespace lumora
