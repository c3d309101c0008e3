/*
 * Advises a move from 3G to WiFi by giving a SwitchSampler the hooks it needs and starting or
 * stopping it on network events. The constructor builds the hooks and the sampler, then
 * subscribes; netEventHandle() does the starting and stopping. The hooks reach the centre, the
 * configuration and the signal through accessors that prefer what Options supplies. Hooks and
 * observer hold a raw `this`, so observing ends before the monitor goes.
 */
#include "LMNetMgr/LMNetSwitchMonitor.h"

#include <QVariant>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMNetChecker.h"
#include "LMNetMgr/LMNetMgrCenter.h"
#include "include/LMNetConn.h"
#include "platform/foundation/NotificationCenter.h"

LMNetSwitchMonitor& LMNetSwitchMonitor::defualtMonitor() {
    static LMNetSwitchMonitor* monitor = new LMNetSwitchMonitor;  // lives until the process ends
    return *monitor;
}

LMNetSwitchMonitor::LMNetSwitchMonitor() : LMNetSwitchMonitor(Options{}) {}

LMNetSwitchMonitor::LMNetSwitchMonitor(Options options) : options_(std::move(options)) {
    lmnet::SwitchSampler::Hooks hooks;
    hooks.mayStart = [this] {
        // Advice only for a WiFi that came into reach after the 3G link came up.
        const std::optional<int> signal = wifiSignal();
        // No WiFi object and a signal already present both refuse: nullopt or 3 gives false, while
        // 0 goes on to the link check.
        if (!signal || *signal != 0)
            return false;
        // The current link is checked here as well because startMonitor() is public and need not
        // follow a 3G event. There may be no current link at all.
        const auto cur = center().getCurConn();
        return cur &&
               (cur->getType() == lmnet::kNetTypeCdma1X || cur->getType() == lmnet::kNetTypeCdma3G);
    };
    // A WiFi object that is missing reads as signal 0, the same as out of reach.
    hooks.readSignal = [this] { return wifiSignal().value_or(0); };
    hooks.adviceWanted = [this] {
        // Looked up at each call, so a changed setting counts without a restart of the monitor.
        const QVariant v = dataCenter().configTable().configDictionary().value(
            u"NetworkProfile.AutomaticConnection.NotifySwitchToWiFi");
        switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Double:
                return v.toDouble() == 1.0;
            default:
                return false;  // missing, a text, a flag
        }
    };
    hooks.post = [this] {
        lumora::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(lmnet::kSwitchNetworkNotificationName),
            lumora::NotificationObject(static_cast<const LMNetSwitchMonitor*>(this)),
            QVariantMap{{QStringLiteral("FromNetwork"), lmnet::kNetTypeCdma3G},
                        {QStringLiteral("ToNetwork"), lmnet::kNetTypeWiFi}});
    };
    hooks.waiting = options_.waiting;
    sampler_ = std::make_unique<lmnet::SwitchSampler>(std::move(hooks));
    // Comes last: an event may arrive as soon as the observer is registered, and its handler uses
    // sampler_.
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(lmnet::kNetEventNotificationName), {},
        [this](const lumora::Notification& n) { netEventHandle(n); });
}

LMNetSwitchMonitor::~LMNetSwitchMonitor() {
    // Goes first, since a 3G event handled after the stop would start the sampling again.
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    sampler_->stop();
}

void LMNetSwitchMonitor::shutdown() {
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
    sampler_->join();
}

LMNetMgrCenter& LMNetSwitchMonitor::center() const {
    return options_.center ? options_.center() : LMNetMgrCenter::defaultCenter();
}

std::optional<int> LMNetSwitchMonitor::wifiSignal() const {
    // With this override the centre is not asked, so the result is never nullopt.
    if (options_.wifiSignal)
        return options_.wifiSignal();
    const auto wifi = center().connForType(lmnet::kNetTypeWiFi);
    if (!wifi)
        return std::nullopt;
    return wifi->getSignal();
}

LMDataCenter& LMNetSwitchMonitor::dataCenter() const {
    return options_.dataCenter ? *options_.dataCenter : LMDataCenter::defaultCenter();
}

bool LMNetSwitchMonitor::startMonitor() {
    return sampler_->start();
}

void LMNetSwitchMonitor::stopMonitor() {
    sampler_->stop();
}

void LMNetSwitchMonitor::netEventHandle(const lumora::Notification& n) {
    // A missing key reads as 0 and leads to the stop. State 2 with type 32 starts the sampling;
    // state 2 with type 21 stops it.
    if (n.userInfo.value(QStringLiteral("NetState")).toInt() == lmnet::kStateConnected &&
        n.userInfo.value(QStringLiteral("NetType")).toInt() == lmnet::kNetTypeCdma3G)
        startMonitor();
    else
        stopMonitor();
}
