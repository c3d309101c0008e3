#pragma once
// Process-wide notification centre.
//
// Contract:
// - post() delivers synchronously on the posting thread, to the observers registered when the
//   post began (a snapshot), in registration order. Nested posts from inside a callback work.
// - An observer registered for an empty name receives every name; one with a null filter
//   receives every object.
// - removeObserver() may be called from any thread, also from inside the observer's own
//   callback. It returns only when no delivery to the removed observers is still running on
//   another thread, so the observer may be destroyed right after. On the main thread that wait
//   is no event loop: it runs only the hand-overs of workers blocked in runOnMainBlocking
//   (MainThread.h), so a delivering worker that needs the main thread can finish and nothing
//   else runs inside the removal.
//   Two callbacks that remove each other while both run on different threads deadlock; do not.
// - Callbacks may post, add and remove observers.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Notification.h"

namespace lumora {

class NotificationCenter {
  public:
    using ObserverId = quint64;
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `owner` groups observers for removeObserver(owner); it may be null.
    ObserverId addObserver(const void* owner, const QString& name, const NotificationObject& filter,
                           Callback callback);
    ObserverId addObserver(const QString& name, Callback callback) {
        return addObserver(nullptr, name, {}, std::move(callback));
    }

    void removeObserver(ObserverId id);
    // Every observer of `owner` (for `name` and `filter` when given; empty name = all names).
    void removeObserver(const void* owner, const QString& name = {},
                        const NotificationObject& filter = {});

    void post(const Notification& n);
    void post(const QString& name, const NotificationObject& object = {},
              const QVariantMap& userInfo = {}) {
        post(Notification{name, object, userInfo});
    }

  private:
    struct Entry;
    void removeEntries(std::vector<std::shared_ptr<Entry>> removed);

    std::mutex m_;
    std::vector<std::shared_ptr<Entry>> entries_;
    ObserverId nextId_ = 1;
};

}  // namespace lumora
