/*
 * Runs a poll in a loop: arm() sets a timer, fired() checks it, timerFireMethod() queues a query,
 * and onAnswer() takes the reply and arms the next round. Two counters guarded by m_ keep late
 * work out: generation_ marks the newest timer, and epoch_ counts stops. Cancelling, posting
 * notifications and writing the file happen without m_ held, because they may wait or call back.
 */
#include "webinterface/LMMarketingData.h"

#include <QFile>
#include <chrono>

#include "LMDataMgr/LMDataCenter.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Url.h"
#include "webinterface/LMHttpData.h"
#include "webinterface/LMStatisticsData.h"
#include "webinterface/LMWebInterfaceCenter.h"
#include "webinterface/MarketingReply.h"
#include "webinterface/ReportFields.h"
#include "webinterface/StatisticsFormat.h"
#include "webinterface/WebLog.h"

#ifndef LMWEB_DEFAULT_CLIENT_ID
#define LMWEB_DEFAULT_CLIENT_ID "4C4D5745-42494E54-45524641-43450000-000000000001"
#endif

const char* LMMarketingData::defaultClientID() {
    return LMWEB_DEFAULT_CLIENT_ID;
}

LMMarketingData& LMMarketingData::defaultMarketingData() {
    // Never deleted, so the poll isn't destroyed at exit while other threads may still use it.
    static LMMarketingData* s = [] {
        LMDataCenter& dc = LMDataCenter::defaultCenter();
        return new LMMarketingData(LMWebInterfaceCenter::defaultCenter(), dc.memoryDictionary(),
                                   dc.getDataPath(), LMStatisticsData::defaultStatisticsData());
    }();
    return *s;
}

LMMarketingData::LMMarketingData(LMWebInterfaceCenter& center, lumora::SharedMap& memory,
                                 const QString& dataPath, LMStatisticsData& statistics)
    : center_(center), memory_(memory), dataPath_(dataPath), statistics_(statistics) {
    // Without a readable file the time stays null, and the first query carries no UpdateTime.
    QFile f(updateTimeFile());
    if (f.open(QIODevice::ReadOnly))
        priorUpdateTime_ = QString::fromUtf8(f.readAll());
}

LMMarketingData::~LMMarketingData() = default;

// With onlyInEpoch set, a timer is armed only if no stop came since the caller read epoch_. The
// test and the new timer share one lock, so a stop falls wholly before or after them.
void LMMarketingData::arm(double seconds, std::optional<quint64> onlyInEpoch) {
    lumora::TimerQueue::Id previous = 0;
    {
        std::lock_guard g(m_);
        if (onlyInEpoch && *onlyInEpoch != epoch_)
            return;
        previous = timer_;
        const quint64 generation = ++generation_;
        // Scheduled under the lock, so that even a timer due at once waits in fired() until timer_
        // is set.
        timer_ = timers_.schedule(std::chrono::duration_cast<lumora::Clock::Duration>(
                                      std::chrono::duration<double>(seconds)),
                                  [this, generation] { fired(generation); });
    }
    // Outside the lock: cancel() waits for a running call of the old timer, which takes it.
    if (previous)
        timers_.cancel(previous);
}

// A timer that came due while being replaced ends here: if number 4 waits for the lock while arm()
// makes number 5, 4 != 5 and no query is sent.
void LMMarketingData::fired(quint64 generation) {
    {
        std::lock_guard g(m_);
        if (generation != generation_)
            return;
        // Cleared before the action, so that arm() called from timerFireMethod() doesn't ask
        // cancel() to wait for the very call it runs in.
        timer_ = 0;
    }
    timerFireMethod();
}

bool LMMarketingData::startMarketingDataProcess() {
    arm(waitTime(), std::nullopt);
    return true;
}

void LMMarketingData::stopMarketingDataProcess() {
    lumora::TimerQueue::Id previous = 0;
    {
        std::lock_guard g(m_);
        previous = timer_;
        timer_ = 0;
        // The new generation silences a firing already waiting for the lock; the new epoch
        // silences answers to queries already queued. Either may be under way at a stop.
        ++generation_;
        ++epoch_;
        waitTime_ = kFirstWait;
    }
    if (previous)
        timers_.cancel(previous);
}

void LMMarketingData::shutdown() {
    // Stopping first raises epoch_, so a later answer leaves arm() before it reaches the ended
    // timer queue.
    stopMarketingDataProcess();
    timers_.shutdown();
}

void LMMarketingData::timerFireMethod() {
    quint64 epoch = 0;
    double wait = 0;
    {
        std::lock_guard g(m_);
        epoch = epoch_;
        wait = waitTime_;
    }
    const QString query = GetMarketingDataParam();
    // Nobody to ask for yet: the same wait starts over without a request.
    if (query.isNull()) {
        arm(wait, epoch);
        return;
    }
    // The answer may arm the timer again only while no stop came in between.
    auto record = LMHttpData::initWithTarget(
        [this, epoch](const std::shared_ptr<LMHttpData>& d) { onAnswer(d, epoch); });
    record->setUrl(center_.getUrlByName(QStringLiteral("MarketingDataUrl")) + QLatin1Char('?') +
                   query);
    record->setMethod(QStringLiteral("GET"));
    center_.httpAccessWithHttpData(record);
}

QString LMMarketingData::GetMarketingDataParam() {
    using lumora::web::entryText;
    QVariantMap memory;
    {
        // One consistent reading, with "IsFirstTime" reset as it is read.
        auto m = memory_.lock();
        // Copied before the reset, so this query still carries the old IsFirstTime; the next
        // carries 0 unless it is set again.
        memory = *m;
        if (QVariantMap* netInfo = m.map(u"NetInfo"))
            netInfo->insert(QStringLiteral("IsFirstTime"), 0);
    }
    const QVariantMap netInfo = memory.value(QStringLiteral("NetInfo")).toMap();
    const QString ni = QStringLiteral("NetInfo"), vi = QStringLiteral("VersionInfo");

    lumora::web::FieldList f;
    if (const QString t = priorUpdateTime(); !t.isNull())
        f.add("UpdateTime", t.toStdString());
    const QString account = entryText(memory, ni, QStringLiteral("Account"));
    if (!account.isEmpty())
        f.add("Account", account.toStdString());
    // The type is sent 200 higher: a stored 3 goes out as DialUptype=203.
    if (netInfo.contains(QStringLiteral("DialUptype")))
        f.add("DialUptype=" +
              std::to_string(netInfo.value(QStringLiteral("DialUptype")).toInt() + 200));
    if (netInfo.contains(QStringLiteral("IsFirstTime")))
        f.add("IsFirstTime=" +
              std::to_string(netInfo.value(QStringLiteral("IsFirstTime")).toInt()));
    const QString token =
        entryText(memory, QStringLiteral("PassportInfo"), QStringLiteral("Token"));
    if (!token.isEmpty())
        f.add("Token", token.toStdString());
    // Either one is enough to go on. The null result is what timerFireMethod() tests for.
    if (account.isEmpty() && token.isEmpty())
        return {};
    // Left is the key in VersionInfo, right the name in the query: InnerVersion goes out as
    // Versions.
    for (const auto& [key, name] :
         {std::pair{"InnerVersion", "Versions"}, std::pair{"LanguageCode", "Language"},
          std::pair{"OsVersion", "OSVersion"}}) {
        const QString v = entryText(memory, vi, QString::fromLatin1(key));
        if (!v.isNull())
            f.add(name, v.toStdString());
    }
    // Key and value are escaped separately, before the '=' joins them, so an '&' or '=' inside
    // either can't split the field.
    const QVariantMap extra = memory.value(QStringLiteral("MarketingData")).toMap();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        f.add(lumora::http::escapeComponent(it.key().toStdString()) + "=" +
              lumora::http::escapeComponent(it->toString().toStdString()));
    QString clientID = entryText(memory, vi, QStringLiteral("ClientID"));
    if (clientID.isEmpty())
        clientID = QString::fromLatin1(defaultClientID());
    f.add("ClientType=2&IsSupportUw=0&ClientID=" +
          lumora::http::escapeComponent(clientID.toStdString()));
    return QString::fromStdString(f.text());
}

// Treats the record as an answer of the current epoch, so it may arm the timer again.
void LMMarketingData::onHttpCallback(const std::shared_ptr<LMHttpData>& record) {
    quint64 epoch = 0;
    {
        std::lock_guard g(m_);
        epoch = epoch_;
    }
    onAnswer(record, epoch);
}

// Handles an answer for the epoch its query was sent in. An old epoch keeps it from changing the
// interval or arming the timer, but its message and update time still count. A reply that isn't
// XML arms nothing, yet still lets a flagged statistics report go out.
void LMMarketingData::onAnswer(const std::shared_ptr<LMHttpData>& record, quint64 epoch) {
    if (!record->result())
        return;  // the poll stays stopped until the next start

    const QByteArray body = record->response();
    if (const auto reply = lumora::web::parseMarketingReply(body.toStdString())) {
        // An interval of 120 becomes 300, while 7200 stays as it is.
        const double wait = std::max(reply->interval, kMinimumInterval);
        {
            std::lock_guard g(m_);
            if (epoch == epoch_)
                waitTime_ = wait;
        }
        if (reply->newMessage) {
            lumora::NotificationCenter::defaultCenter().post(
                QStringLiteral("MarketingDataNotification"), this,
                {{QStringLiteral("NewMessage"), QString::fromStdString(*reply->newMessage)}});
        }
        if (reply->updateTime) {
            const QString t = QString::fromStdString(*reply->updateTime);
            {
                std::lock_guard g(m_);
                // Set before the timer is armed, so the next query sends the new time even if the
                // file can't be written.
                priorUpdateTime_ = t;
            }
            const auto written = lumora::writeFileAtomically(
                QFile::encodeName(updateTimeFile()).toStdString(), reply->updateTime.value(), 0600);
            if (!written)
                lumora::web::log(QStringLiteral("UpdateTime.dat not written: %1")
                                     .arg(QString::fromStdString(written.message)));
        }
        arm(wait, epoch);
    } else {
        lumora::web::log(QStringLiteral("marketing answer is not XML (%1 bytes)").arg(body.size()));
    }
    statistics_.postDefaultStatisticsData();
}

double LMMarketingData::waitTime() const {
    std::lock_guard g(m_);
    return waitTime_;
}

QString LMMarketingData::priorUpdateTime() const {
    std::lock_guard g(m_);
    return priorUpdateTime_;
}

bool LMMarketingData::isArmed() const {
    std::lock_guard g(m_);
    return timer_ != 0;
}
