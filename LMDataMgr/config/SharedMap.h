#pragma once
// A dictionary shared by the threads of the process: the configuration table's dictionary and
// the data centre's memory dictionary. Every access takes one lock; there is no other way in.
//
// Reading one value (the usual case) is a one-liner that copies the value out under the lock:
//
//     const QVariant v =
//     dc.configTable().configDictionary().value(u"NetworkProfile.AutomaticConnection");
//     dc.memoryDictionary().setValue(u"NetInfo", netInfo);
//
// Changing nested values in place, or reading several values consistently, goes through a
// scoped accessor that holds the lock for its lifetime and hands out the live QVariantMap:
//
//     {
//         auto config = dc.configTable().configDictionary().lock();
//         QVariantMap* adsl = config.map(u"NetworkProfile.ADSL");   // live, or nullptr
//         if (adsl) (*adsl)["Password"] = password;
//         config.setValue(u"NetworkProfile.AutoDial", 1);            // creates missing maps
//         (*config)["Prefermence"] = page;                           // the whole map
//     }                                                              // lock released here
//     dc.configTable().save();                                       // after the scope
//
// or, the same with the scope made explicit:
//
//     dc.memoryDictionary().with([&](QVariantMap& m) { m.remove("PassportInfo"); });
//
// Rules (the compiler cannot check them all):
// - A reference or pointer taken from an accessor (the map, a nested map or list, a value) is
//   dead when the accessor is: never keep one beyond the scope. Keep copies instead (Qt's
//   containers are implicitly shared; copying is cheap).
// - The lock is recursive and shared by the configuration table and the memory dictionary of
//   one data centre, so holding both accessors, or nesting them, cannot deadlock between them.
// - Inside the scope only read and change the map: do not post notifications, call other
//   deliverables, wait for other threads or call save() (save() works there, but then holds
//   the lock through the file and credential-store writes).
// - Keep the scope short: the main thread and the workers share this lock.
#include <QStringView>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <utility>

#include "LMDataMgr/config/KeyPath.h"

namespace lumora {

class SharedMap {
  public:
    using Mutex = std::recursive_mutex;

    // `lock` may be shared with other maps (one lock for the whole data centre).
    explicit SharedMap(std::shared_ptr<Mutex> lock = std::make_shared<Mutex>())
        : lock_(std::move(lock)) {}
    SharedMap(const SharedMap&) = delete;
    SharedMap& operator=(const SharedMap&) = delete;

    // Holds the lock from creation to destruction; movable, not copyable.
    class [[nodiscard]] Access {
      public:
        Access(Access&& o) noexcept
            : guard_(std::move(o.guard_)), map_(std::exchange(o.map_, nullptr)) {}
        Access& operator=(Access&&) = delete;

        QVariantMap& operator*() const { return *map_; }
        QVariantMap* operator->() const { return map_; }

        // Dotted key paths on the live map (KeyPath.h).
        QVariant value(QStringView keyPath) const { return valueForKeyPath(*map_, keyPath); }
        bool setValue(QStringView keyPath, const QVariant& v) {
            return setValueForKeyPath(*map_, keyPath, v);
        }
        bool remove(QStringView keyPath) { return removeValueForKeyPath(*map_, keyPath); }
        QVariantMap* map(QStringView keyPath) const { return mapForKeyPath(*map_, keyPath); }
        QVariantList* list(QStringView keyPath) const { return listForKeyPath(*map_, keyPath); }

      private:
        friend class SharedMap;
        Access(Mutex& m, QVariantMap& map) : guard_(m), map_(&map) {}
        std::unique_lock<Mutex> guard_;
        QVariantMap* map_;
    };

    // The scoped accessor (blocks until the lock is free).
    Access lock() { return Access(*lock_, map_); }

    // Runs `fn(QVariantMap&)` under the lock and returns what it returns.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard g(*lock_);
        return std::forward<Fn>(fn)(map_);
    }

    // One-call forms: lock, copy in or out, unlock.
    QVariant value(QStringView keyPath) const {
        std::lock_guard g(*lock_);
        return valueForKeyPath(map_, keyPath);
    }
    bool setValue(QStringView keyPath, const QVariant& v) {
        std::lock_guard g(*lock_);
        return setValueForKeyPath(map_, keyPath, v);
    }
    bool remove(QStringView keyPath) {
        std::lock_guard g(*lock_);
        return removeValueForKeyPath(map_, keyPath);
    }
    QVariantMap snapshot() const {
        std::lock_guard g(*lock_);
        return map_;
    }
    void replace(QVariantMap map) {
        std::lock_guard g(*lock_);
        map_ = std::move(map);
    }

    Mutex& mutex() const { return *lock_; }

  private:
    std::shared_ptr<Mutex> lock_;
    QVariantMap map_;
};

}  // namespace lumora
