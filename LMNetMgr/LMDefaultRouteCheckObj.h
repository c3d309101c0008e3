#pragma once
// LMDefaultRouteCheckObj: the network monitor's watch of the system's primary IPv4 service
// (the dynamic store's "State:/Network/Global/IPv4", store name "LumoraClient"). Every change
// reaches the target on the run loop the watch was attached to, with the primary service's ID
// (an empty text when there is none: no default route).
//
// Threads: every function from any thread. The target runs without the watch's lock; a change
// being delivered while cleanup() runs may still reach it (the monitor drops what comes after
// its stop), no later one does.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/RunLoop.h"

namespace lumora::netconfig {
class DynamicStore;
}

class LMDefaultRouteCheckObj {
  public:
    using Target = std::function<void(const QString& primaryServiceId)>;

    LMDefaultRouteCheckObj();
    explicit LMDefaultRouteCheckObj(Target target);
    // cleanup().
    ~LMDefaultRouteCheckObj();
    LMDefaultRouteCheckObj(const LMDefaultRouteCheckObj&) = delete;
    LMDefaultRouteCheckObj& operator=(const LMDefaultRouteCheckObj&) = delete;

    // Watches the key with changes delivered on `loop`; false when the store or the watch
    // cannot be made.
    bool doMonitorDefaultRouteEvent(const std::shared_ptr<lumora::RunLoop>& loop);
    // Ends the watch; true.
    bool cleanup();

    // A change of the watched keys: the target gets the primary service now.
    void onRouteChanged(const QStringList& keys);

    // "PrimaryService" of the key's value in `store`; empty when none.
    static QString CFGetIPv4RouterCopyWithDynamicStore(
        const lumora::netconfig::DynamicStore& store);
    // The same through a store of its own.
    static QString CFXGetDefaultIPv4RouterCopy();

  private:
    struct State;
    static void deliver(State& state, const QStringList& keys);
    std::shared_ptr<State> state_;
};
