/*
 * Counts clicks per name, keeps the counts in a property list file and posts them as one document
 * once enough have gathered. Methods ending in Locked expect m_ to be held, and appClickCount_
 * follows the sum of the counts in dictAppStatistics_. A report carries a snapshot of the counts
 * into its callback, which subtracts that snapshot only when the answer is accepted; otherwise the
 * counts stay for a later report.
 */
#include "webinterface/LMAppStatistics.h"

#include "LMDataMgr/LMDataCenter.h"
#include "platform/foundation/PropertyList.h"
#include "webinterface/LMHttpData.h"
#include "webinterface/LMWebInterfaceCenter.h"
#include "webinterface/ReportFields.h"
#include "webinterface/StatisticsFormat.h"
#include "webinterface/WebLog.h"

LMAppStatistics& LMAppStatistics::defaultInstance() {
    // Never deleted, which keeps the bare `this` captured by postLocked() valid for as long as a
    // record may call back.
    static LMAppStatistics* s = [] {
        LMDataCenter& dc = LMDataCenter::defaultCenter();
        return new LMAppStatistics(LMWebInterfaceCenter::defaultCenter(), dc.memoryDictionary(),
                                   dc.getDataPath());
    }();
    return *s;
}

LMAppStatistics::LMAppStatistics(LMWebInterfaceCenter& center, lumora::SharedMap& memory,
                                 const QString& dataPath)
    : center_(center), memory_(memory), dataPath_(dataPath) {}

void LMAppStatistics::loadLocked() {
    if (loaded_)
        return;
    // Set before the read, so a missing file isn't tried again, and a second load can't add the
    // stored counts to the total twice.
    loaded_ = true;
    const auto file = lumora::readPropertyListFile(statisticsFile());
    if (!file)
        return;
    const QVariantMap stored = file->toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // A stored -3 or a value that is no number becomes 0, so the cast to unsigned below can't
        // wrap into a huge total.
        const qlonglong n = std::max<qlonglong>(0, it->toLongLong());
        dictAppStatistics_.insert(it.key(), n);
        appClickCount_ += static_cast<quint64>(n);
    }
}

bool LMAppStatistics::loadData() {
    std::lock_guard g(m_);
    loadLocked();
    return true;
}

bool LMAppStatistics::saveLocked() {
    QString error;
    if (lumora::writePropertyListFile(statisticsFile(), dictAppStatistics_, 0600, &error))
        return true;
    lumora::web::log(QStringLiteral("appStatistics.dat not written: %1").arg(error));
    return false;
}

QByteArray LMAppStatistics::documentLocked() const {
    std::vector<std::pair<std::string, long long>> counts;
    for (auto it = dictAppStatistics_.cbegin(); it != dictAppStatistics_.cend(); ++it)
        counts.emplace_back(it.key().toStdString(), it->toLongLong());
    return QByteArray::fromStdString(lumora::web::activityXml(counts));
}

QString LMAppStatistics::getStatisticsData() {
    std::lock_guard g(m_);
    loadLocked();
    return lumora::web::escapedBase64(documentLocked());
}

QString LMAppStatistics::getStatisticsParam() {
    std::lock_guard g(m_);
    loadLocked();
    return lumora::web::statisticsBody(memory_.snapshot(), QStringLiteral("Activity"),
                                       documentLocked());
}

bool LMAppStatistics::postLocked(std::unique_lock<std::mutex>& lk) {
    // A weak pointer, so a record the queue drops without calling its completion expires by itself
    // and doesn't block later reports.
    if (!inFlight_.expired())
        return false;
    const QString body = lumora::web::statisticsBody(memory_.snapshot(), QStringLiteral("Activity"),
                                                     documentLocked());
    // Leaves before inFlight_ is set, so incrementAppClick() falls through to saving the counts.
    if (body.isNull())
        return false;
    const QVariantMap sent = dictAppStatistics_;
    auto record = LMHttpData::initWithTarget(
        [this, sent](const std::shared_ptr<LMHttpData>& d) { onHttpCallback(d, sent); });
    record->setUrl(center_.getUrlByName(QStringLiteral("StatisticsDataUrl")));
    record->setMethod(QStringLiteral("POST"));
    record->setBody(body);
    // Set before the unlock: a click on another thread during the gap finds a report on its way
    // and doesn't send a second one.
    inFlight_ = record;
    lk.unlock();
    center_.httpAccessWithHttpData(record);
    lk.lock();
    return true;
}

bool LMAppStatistics::postStatisticsData() {
    std::unique_lock lk(m_);
    loadLocked();
    return postLocked(lk);
}

bool LMAppStatistics::incrementAppClick(const QString& name) {
    if (name.isNull())
        return false;
    std::unique_lock lk(m_);
    loadLocked();
    ++appClickCount_;
    dictAppStatistics_.insert(name, dictAppStatistics_.value(name).toLongLong() + 1);
    // The total stays at 16 or more after a refused report, so the next click tries again instead
    // of waiting for another 16.
    if (appClickCount_ >= kBatch && postLocked(lk))
        return true;
    saveLocked();
    return true;
}

void LMAppStatistics::onHttpCallback(const std::shared_ptr<LMHttpData>& record,
                                     const QVariantMap& sent) {
    lumora::web::log(QStringLiteral("app statistics result:%1, stateCode:%2")
                         .arg(record->result() ? 1 : 0)
                         .arg(record->stateCode()));
    std::lock_guard g(m_);
    // Cleared by hand because the record is still alive during its own completion, and the queue
    // may hold it a while longer; expired() alone would keep blocking. The comparison leaves a
    // newer report's mark in place.
    if (inFlight_.lock() == record)
        inFlight_.reset();
    if (!record->result() || !lumora::web::reportAccepted(record->response()))
        return;
    // Take off what this report carried; clicks counted since stay for the next one.
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        // With 16 clicks reported for a name and 2 more made since, `now` is 18, the count becomes
        // 2 and the total also drops by 16. The max and min stop at 0 rather than going below it.
        const qlonglong reported = it->toLongLong();
        const qlonglong now = dictAppStatistics_.value(it.key()).toLongLong();
        dictAppStatistics_.insert(it.key(), std::max<qlonglong>(0, now - reported));
        appClickCount_ -= std::min<quint64>(appClickCount_, static_cast<quint64>(reported));
    }
    saveLocked();
}

// Doesn't load the file, and neither does counts(): before the first loading call they give 0 and
// an empty map.
quint64 LMAppStatistics::appClickCount() const {
    std::lock_guard g(m_);
    return appClickCount_;
}

QVariantMap LMAppStatistics::counts() const {
    std::lock_guard g(m_);
    return dictAppStatistics_;
}
