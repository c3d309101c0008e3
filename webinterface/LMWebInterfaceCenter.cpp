/*
 * Connects network and login events with the reporters, and passes their requests to the access
 * queue. Notifications arrive in netEventHandle(), which starts or stops the marketing poll and
 * flags the statistics report. The reporters in turn look up addresses with getUrlByName() and
 * send through httpAccessWithHttpData(). The URL table is filled only in the constructor and read
 * without a lock afterwards; m_ guards the reporter pointers.
 */
#include "webinterface/LMWebInterfaceCenter.h"

#include "platform/foundation/Deployment.h"
#include "platform/foundation/PropertyList.h"
#include "platform/http/Http.h"
#include "webinterface/LMAccessQueue.h"
#include "webinterface/LMAppStatistics.h"
#include "webinterface/LMMarketingData.h"
#include "webinterface/LMStatisticsData.h"
#include "webinterface/WebLog.h"

namespace {

// These must match the posted names letter for letter, odd spelling included, or the events never
// arrive.
const QString kNetEvent = QStringLiteral("NetEventNotifycationName");
const QString kConnect = QStringLiteral("ConnectNotificationName");
const QString kLogin = QStringLiteral("PassportLogin");
const QString kLogout = QStringLiteral("PassportLogout");

constexpr int kNetStateOnline = 2;
constexpr int kNetStateDisconnecting = 7;

}  // namespace

LMWebInterfaceCenter& LMWebInterfaceCenter::defaultCenter() {
    static LMWebInterfaceCenter* center = [] {
        // The client makes the centre at start-up, before any transfer runs.
        lumora::http::globalInit();
        // A simulated run's table points the reports at the run's operator.
        return new LMWebInterfaceCenter(
            LMAccessQueue::defaultQueue(),
            lumora::deploymentResourcePath(QStringLiteral("LMWebUrlConfig.plist")), true);
    }();
    return *center;
}

LMWebInterfaceCenter::LMWebInterfaceCenter(LMAccessQueue& queue, const QString& urlTablePath,
                                           bool defaultReporters)
    : queue_(queue), defaultReporters_(defaultReporters) {
    QString error;
    // An unreadable table is logged and stays empty; every lookup then returns a null string.
    if (const auto table = lumora::readPropertyListFile(urlTablePath, &error))
        webUrlDictionary_ = table->toMap();
    else
        lumora::web::log(QStringLiteral("URL table not read: %1").arg(error));
    auto& nc = lumora::NotificationCenter::defaultCenter();
    // Registered after the table is loaded, since an event can lead to a lookup. All four use this
    // as the observer, so the destructor removes them with one call.
    for (const QString& name : {kNetEvent, kConnect, kLogin, kLogout})
        nc.addObserver(this, name, {},
                       [this](const lumora::Notification& n) { netEventHandle(n); });
    queue_.startQueuePrcocess();
}

LMWebInterfaceCenter::~LMWebInterfaceCenter() {
    lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

// The pointers are borrowed, not owned, and may be null: each use checks first.
void LMWebInterfaceCenter::setReporters(LMMarketingData* marketing, LMStatisticsData* statistics,
                                        LMAppStatistics* apps) {
    std::lock_guard g(m_);
    reporters_ = {marketing, statistics, apps};
}

LMWebInterfaceCenter::Reporters LMWebInterfaceCenter::reporters() const {
    {
        std::lock_guard g(m_);
        // The marketing pointer alone tells whether reporters are already in place.
        if (!defaultReporters_ || reporters_.marketing)
            return reporters_;
    }
    // The default reporters are made on first use: they reach this centre themselves.
    Reporters r{&LMMarketingData::defaultMarketingData(),
                &LMStatisticsData::defaultStatisticsData(), &LMAppStatistics::defaultInstance()};
    std::lock_guard g(m_);
    // Threads that make the defaults at the same time store the same pointers, as each default is
    // a single static object.
    reporters_ = r;
    return r;
}

bool LMWebInterfaceCenter::httpAccessWithHttpData(const std::shared_ptr<LMHttpData>& record) {
    queue_.enqueueHttpAccess(record);
    return true;
}

QString LMWebInterfaceCenter::getUrlByName(const QString& name) const {
    const auto it = webUrlDictionary_.constFind(name);
    // An entry that isn't a string is treated like a missing one.
    if (it == webUrlDictionary_.constEnd() || it->typeId() != QMetaType::QString)
        return {};
    return it->toString();
}

bool LMWebInterfaceCenter::incrementAppClick(const QString& name) {
    const Reporters r = reporters();
    return r.apps && r.apps->incrementAppClick(name);
}

void LMWebInterfaceCenter::stopAllHttpAccess() {
    queue_.stopQueueProcess();
    LMMarketingData* marketing = nullptr;
    {
        std::lock_guard g(m_);
        // Reads the member directly, because reporters() would create the defaults during
        // shutdown. The shutdown() call below runs without the lock, as it may wait for a timer
        // call to finish.
        marketing = reporters_.marketing;
    }
    // Its timer thread would outlive the client's other threads.
    if (marketing)
        marketing->shutdown();
}

qint64 LMWebInterfaceCenter::postStatisticsWithUrl(const QString&, const QString&, const QString&,
                                                   const QString&, const QString&) {
    return 0;
}

void LMWebInterfaceCenter::netEventHandle(const lumora::Notification& n) {
    const Reporters r = reporters();
    const QVariant state = n.userInfo.value(QStringLiteral("NetState"));
    const bool hasState = state.isValid() && !state.isNull();
    // A login starts the poll with or without a "NetState", but a logout stops it only with state
    // 7. A connect event with state 2 does nothing.
    if ((n.name == kNetEvent && hasState && state.toInt() == kNetStateOnline) || n.name == kLogin) {
        if (r.marketing)
            r.marketing->startMarketingDataProcess();
        if (r.statistics)
            r.statistics->setBNeedPostDefaultData(true);
    } else if ((n.name == kConnect || n.name == kLogout) && hasState &&
               state.toInt() == kNetStateDisconnecting) {
        if (r.marketing)
            r.marketing->stopMarketingDataProcess();
    }
}
