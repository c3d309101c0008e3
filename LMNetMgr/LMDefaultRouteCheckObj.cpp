/*
 * Watches one key of the system's dynamic store and hands the primary IPv4 service's ID to a
 * target on each change. Store, loop and target live in a shared State, which
 * doMonitorDefaultRouteEvent() completes once the watch stands and cleanup() empties.
 */
#include "LMNetMgr/LMDefaultRouteCheckObj.h"

#include "LMNetMgr/LMServiceOrder.h"
#include "platform/netconfig/NetConfig.h"

namespace nc = lumora::netconfig;

// Shared with the store's callback, so a change delivered while the object goes away finds
// no target instead of a dead object.
struct LMDefaultRouteCheckObj::State {
    std::mutex lock;
    Target target;
    std::shared_ptr<nc::DynamicStore> dynamicStore;
    std::shared_ptr<lumora::RunLoop> runLoop;
};

// The target is called without the lock: it may post notifications whose observers wait for
// the main thread, which may itself be in cleanup().
void LMDefaultRouteCheckObj::deliver(State& state, const QStringList&) {
    Target target;
    std::shared_ptr<nc::DynamicStore> store;
    {
        std::lock_guard g(state.lock);
        target = state.target;
        store = state.dynamicStore;
    }
    // Without a recorded store, as when a change arrives before doMonitorDefaultRouteEvent() has
    // saved it, the ID is looked up separately.
    if (target)
        target(store ? CFGetIPv4RouterCopyWithDynamicStore(*store) : CFXGetDefaultIPv4RouterCopy());
}

LMDefaultRouteCheckObj::LMDefaultRouteCheckObj() : LMDefaultRouteCheckObj(Target{}) {}

LMDefaultRouteCheckObj::LMDefaultRouteCheckObj(Target target) : state_(std::make_shared<State>()) {
    state_->target = std::move(target);
}

LMDefaultRouteCheckObj::~LMDefaultRouteCheckObj() {
    cleanup();
}

bool LMDefaultRouteCheckObj::doMonitorDefaultRouteEvent(
    const std::shared_ptr<lumora::RunLoop>& loop) {
    // A strong reference would close a ring from State to store to callback and back.
    std::weak_ptr<State> weak = state_;
    auto store = nc::DynamicStore::create(QString::fromLatin1(lmnet::kDynamicStoreName),
                                          [weak](const QStringList& keys) {
                                              if (const auto state = weak.lock())
                                                  deliver(*state, keys);
                                          });
    if (!store || !store->setNotificationKeys({QString(nc::kGlobalIPv4Key)}) ||
        !store->schedule(loop))
        return false;
    std::lock_guard g(state_->lock);
    state_->dynamicStore = std::move(store);
    state_->runLoop = loop;
    return true;
}

bool LMDefaultRouteCheckObj::cleanup() {
    std::shared_ptr<nc::DynamicStore> store;
    {
        std::lock_guard g(state_->lock);
        store = std::move(state_->dynamicStore);
        state_->runLoop.reset();
        // Nothing sets the target again, so an object serves one watch only.
        state_->target = nullptr;
    }
    // Done without the lock, which a delivery running at this moment needs to read the target.
    if (store)
        store->unschedule();
    return true;
}

void LMDefaultRouteCheckObj::onRouteChanged(const QStringList& keys) {
    deliver(*state_, keys);
}

QString LMDefaultRouteCheckObj::CFGetIPv4RouterCopyWithDynamicStore(const nc::DynamicStore& store) {
    // A missing key or a value that is no map falls through to an empty text.
    return store.value(QString(nc::kGlobalIPv4Key)).toMap().value(nc::kPrimaryService).toString();
}

QString LMDefaultRouteCheckObj::CFXGetDefaultIPv4RouterCopy() {
    return nc::primaryService();
}
