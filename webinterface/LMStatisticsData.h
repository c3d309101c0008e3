#pragma once
// The platform report: once per client version and at most every 30 days, the client's
// version, the system, the language, the installed browser and the machine's memory go to
// the statistics interface ("StatisticsDataUrl"). The centre flags the report on every on-line
// event and login; the marketing poll sends it after its next answer. An accepted report is
// remembered in "StatisticsFile.dat" of the data folder.
//
// Thread contract: every method may be called from any thread; the answer runs on the queue's
// worker thread.
#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <optional>

class LMHttpData;
class LMWebInterfaceCenter;

namespace lumora {
class SharedMap;
}

// What the report says about this machine and build.
struct LMSystemFacts {
    QString bundleVersion;           // the client's bundle version (Info.plist)
    quint64 memoryMB = 0;            // physical memory, units of 1048576 bytes
    std::optional<QString> browser;  // "<name> <version>(<build>)" of an installed browser

    // This machine: the bundle version from Resources/Info.plist (under simulation the run
    // folder's copy when it has one), memory through sysconf, the browser from its
    // application.ini when one is installed where Debian puts it.
    static LMSystemFacts current();
    // "CFBundleVersion" of the property list at `infoPlistPath`; "210" without one.
    static QString bundleVersionOf(const QString& infoPlistPath);
};

class LMStatisticsData {
  public:
    static constexpr qint64 kReportInterval = 2592000;  // seconds (30 days)

    // The process's reporter: the default centre, the data centre's memory dictionary and
    // folder, this machine's facts.
    static LMStatisticsData& defaultStatisticsData();

    // `center` and `memory` must outlive the reporter.
    LMStatisticsData(LMWebInterfaceCenter& center, lumora::SharedMap& memory,
                     const QString& dataPath, LMSystemFacts facts = LMSystemFacts::current());

    bool bNeedPostDefaultData() const { return need_.load(); }
    void setBNeedPostDefaultData(bool need) { need_.store(need); }

    // When flagged: clears the flag and sends (postStatisticsData). True when a report was
    // queued.
    bool postDefaultStatisticsData();
    // Queues a report to "StatisticsDataUrl" when there is a body. True when queued.
    bool postStatisticsData();
    // The form body; null when the report was accepted less than 30 days ago for this client
    // version, or when there is no account and no token.
    QString getStatisticsParam();
    // The platform document as escaped Base64.
    QString getStatisticsData();
    void onHttpCallback(const std::shared_ptr<LMHttpData>& record);
    // Stores the date and client version of an accepted report (atomically).
    void saveAccessRecord();

    QString statisticsFile() const { return dataPath_ + QStringLiteral("/StatisticsFile.dat"); }

  private:
    QByteArray platformDocument() const;
    bool reportedRecently() const;

    LMWebInterfaceCenter& center_;
    lumora::SharedMap& memory_;
    QString dataPath_;
    LMSystemFacts facts_;
    std::atomic<bool> need_{false};
};
