/*
 * Builds a report on this machine, posts it, and remembers an accepted one so that it isn't
 * repeated too soon. postDefaultStatisticsData() sends only when flagged; getStatisticsParam()
 * then asks reportedRecently() before it builds a body. The answer comes back to onHttpCallback(),
 * and saveAccessRecord() writes the entry that the next reportedRecently() reads. The facts about
 * the machine are fixed at construction, while account and version details are read afresh from
 * the shared memory for each body.
 */
#include "webinterface/LMStatisticsData.h"

#include <unistd.h>

#include <QFile>

#include "LMDataMgr/LMDataCenter.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Deployment.h"
#include "platform/foundation/PropertyList.h"
#include "webinterface/LMHttpData.h"
#include "webinterface/LMWebInterfaceCenter.h"
#include "webinterface/MarketingReply.h"
#include "webinterface/ReportFields.h"
#include "webinterface/StatisticsFormat.h"
#include "webinterface/WebLog.h"

namespace {

// Goes through lumora::Clock so that the stored date and the age test use the same clock, in UTC
// and cut to whole milliseconds.
QDateTime wallNow() {
    const auto t = lumora::Clock::current().wallNow();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(),
        Qt::UTC);
}

}  // namespace

QString LMSystemFacts::bundleVersionOf(const QString& infoPlistPath) {
    const auto info = lumora::readPropertyListFile(infoPlistPath);
    const QVariant v = info ? info->toMap().value(QStringLiteral("CFBundleVersion")) : QVariant();
    // Only a string counts: a numeric CFBundleVersion, a missing key and an unreadable file all
    // lead to "210".
    const QString text = v.typeId() == QMetaType::QString ? v.toString() : QString();
    return text.isEmpty() ? QStringLiteral("210") : text;
}

LMSystemFacts LMSystemFacts::current() {
    LMSystemFacts f;
    // The version the update query sends too.
    f.bundleVersion = bundleVersionOf(lumora::deploymentResourcePath(QStringLiteral("Info.plist")));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 when it can't tell, which leaves memoryMB at 0. Both factors are
    // widened before multiplying: 4194304 pages of 4096 bytes give 16384.
    if (pages > 0 && pageSize > 0)
        f.memoryMB = static_cast<quint64>(pages) * static_cast<quint64>(pageSize) / 1048576u;
    // The first path that yields a browser wins. A file that can't be opened or isn't understood
    // passes the turn to the next, and browser stays unset if none fits.
    for (std::size_t i = 0; i < lumora::web::kBrowserIniPathCount; ++i) {
        QFile ini(QString::fromUtf8(lumora::web::kBrowserIniPaths[i]));
        if (!ini.open(QIODevice::ReadOnly))
            continue;
        // Reads at most 64 KiB, so an oversized file can't fill the memory.
        const QByteArray text = ini.read(64 * 1024);
        if (const auto b = lumora::web::browserFromApplicationIni(text.toStdString())) {
            f.browser = QString::fromStdString(*b);
            break;
        }
    }
    return f;
}

LMStatisticsData& LMStatisticsData::defaultStatisticsData() {
    static LMStatisticsData* s = [] {
        LMDataCenter& dc = LMDataCenter::defaultCenter();
        return new LMStatisticsData(LMWebInterfaceCenter::defaultCenter(), dc.memoryDictionary(),
                                    dc.getDataPath());
    }();
    return *s;
}

LMStatisticsData::LMStatisticsData(LMWebInterfaceCenter& center, lumora::SharedMap& memory,
                                   const QString& dataPath, LMSystemFacts facts)
    : center_(center), memory_(memory), dataPath_(dataPath), facts_(std::move(facts)) {}

bool LMStatisticsData::postDefaultStatisticsData() {
    // exchange() reads and clears the flag in one step, so of several threads arriving together
    // only one sends. The flag stays cleared even if no report is then queued, until it is set
    // again.
    if (!need_.exchange(false))
        return false;
    return postStatisticsData();
}

bool LMStatisticsData::postStatisticsData() {
    const QString body = getStatisticsParam();
    // A null body means there is nothing to send, so no record is made.
    if (body.isNull())
        return false;
    auto record = LMHttpData::initWithTarget(this, &LMStatisticsData::onHttpCallback);
    record->setUrl(center_.getUrlByName(QStringLiteral("StatisticsDataUrl")));
    record->setMethod(QStringLiteral("POST"));
    record->setBody(body);
    return center_.httpAccessWithHttpData(record);
}

// A missing file, a missing entry or an invalid date counts as not reported, so the report goes
// out.
bool LMStatisticsData::reportedRecently() const {
    const auto file = lumora::readPropertyListFile(statisticsFile());
    if (!file)
        return false;
    const QVariantMap platform = file->toMap()
                                     .value(QStringLiteral("Statistics"))
                                     .toMap()
                                     .value(QStringLiteral("Platform"))
                                     .toMap();
    const QDateTime date = platform.value(QStringLiteral("Date")).toDateTime();
    if (!date.isValid())
        return false;
    // With an age of 2591999 seconds the report is still recent; at 2592000 it is due again.
    if (date.secsTo(wallNow()) >= kReportInterval)
        return false;
    const QString version = platform.value(QStringLiteral("ClientVersion")).toString();
    // Only the leading whole numbers are compared: 210.1 and 210.4 both read as 210 and count as
    // the same version, while 211 makes a new report due.
    return lumora::web::leadingInt(version.toStdString()) ==
           lumora::web::leadingInt(facts_.bundleVersion.toStdString());
}

QString LMStatisticsData::getStatisticsParam() {
    if (reportedRecently())
        return {};
    return lumora::web::statisticsBody(memory_.snapshot(), QStringLiteral("Platform"),
                                       platformDocument());
}

// The client version sent comes from "VersionInfo" in the shared memory, whereas the one compared
// and stored for the age test is facts_.bundleVersion.
QByteArray LMStatisticsData::platformDocument() const {
    const QVariantMap memory = memory_.snapshot();
    const QString vi = QStringLiteral("VersionInfo");
    lumora::web::PlatformFacts f;
    f.clientVersion = lumora::web::entryText(memory, vi, QStringLiteral("Versions")).toStdString();
    f.innerVersion =
        lumora::web::entryText(memory, vi, QStringLiteral("InnerVersion")).toStdString();
    f.osVersion = lumora::web::entryText(memory, vi, QStringLiteral("OsVersion")).toStdString();
    f.language = lumora::web::entryText(memory, vi, QStringLiteral("Language")).toStdString();
    if (facts_.browser)
        f.browser = facts_.browser->toStdString();
    f.memoryMB = facts_.memoryMB;
    return QByteArray::fromStdString(lumora::web::platformXml(f));
}

QString LMStatisticsData::getStatisticsData() {
    return lumora::web::escapedBase64(platformDocument());
}

void LMStatisticsData::onHttpCallback(const std::shared_ptr<LMHttpData>& record) {
    lumora::web::log(QStringLiteral("statistics result:%1, stateCode:%2")
                         .arg(record->result() ? 1 : 0)
                         .arg(record->stateCode()));
    if (!record->result())
        return;
    const QByteArray answer = record->response();
    lumora::web::log(QStringLiteral("statistics answer: %1 bytes").arg(answer.size()));
    // Only an accepted report is recorded. After any other answer the file stays as it was, so the
    // next flagged attempt isn't held back by this one.
    if (lumora::web::reportAccepted(answer))
        saveAccessRecord();
}

// Reads the file, changes two values and writes it back, so that other entries in it survive.
// Without a readable file it starts from an empty map.
void LMStatisticsData::saveAccessRecord() {
    QVariantMap root;
    if (const auto file = lumora::readPropertyListFile(statisticsFile()))
        root = file->toMap();
    QVariantMap statistics = root.value(QStringLiteral("Statistics")).toMap();
    QVariantMap platform = statistics.value(QStringLiteral("Platform")).toMap();
    platform.insert(QStringLiteral("Date"), wallNow());
    platform.insert(QStringLiteral("ClientVersion"), facts_.bundleVersion);
    // The nested maps are copies, so each must be put back into its parent, from the inside out,
    // or the change would be lost.
    statistics.insert(QStringLiteral("Platform"), platform);
    root.insert(QStringLiteral("Statistics"), statistics);
    QString error;
    if (!lumora::writePropertyListFile(statisticsFile(), root, 0600, &error))
        lumora::web::log(QStringLiteral("StatisticsFile.dat not written: %1").arg(error));
}
