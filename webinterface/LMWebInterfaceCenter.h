#pragma once
// The web interface centre: the suite's road to the operator's web interfaces. Callers queue
// request records here; the centre also keeps the framework's copy of the URL table
// "LMWebUrlConfig" and drives the marketing poll and the statistics reports on network and
// login events:
//   - "NetEventNotifycationName" with "NetState" 2 (on line) and "PassportLogin": the marketing
//     poll starts and the platform report is flagged for sending;
//   - "ConnectNotificationName" or "PassportLogout" with "NetState" 7 (hanging up): the poll
//     stops. Other states change nothing.
// The handler runs on the posting thread.
//
// Thread contract: every method may be called from any thread.
#include <QString>
#include <QVariantMap>
#include <memory>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

class LMAccessQueue;
class LMAppStatistics;
class LMHttpData;
class LMMarketingData;
class LMStatisticsData;

class LMWebInterfaceCenter {
  public:
    // The process's centre, created on the first call (the client's start-up): the URL table
    // from Resources/LMWebUrlConfig.plist (under simulation the run folder's copy), the default
    // queue started, the default reporters.
    static LMWebInterfaceCenter& defaultCenter();

    // A centre on `queue` (which it starts) and the URL table at `urlTablePath` (tests and
    // tools). Its events reach the reporters given to setReporters(), none before.
    LMWebInterfaceCenter(LMAccessQueue& queue, const QString& urlTablePath)
        : LMWebInterfaceCenter(queue, urlTablePath, false) {}
    // Stops observing; the queue is left running.
    ~LMWebInterfaceCenter();
    LMWebInterfaceCenter(const LMWebInterfaceCenter&) = delete;
    LMWebInterfaceCenter& operator=(const LMWebInterfaceCenter&) = delete;

    void setReporters(LMMarketingData* marketing, LMStatisticsData* statistics,
                      LMAppStatistics* apps);

    // Queues the record (see LMAccessQueue for the completion contract). True.
    bool httpAccessWithHttpData(const std::shared_ptr<LMHttpData>& record);
    // The URL table's text for a plain key; a null QString when the table or key is missing.
    QString getUrlByName(const QString& name) const;
    // Counts a click of an application for the activity report (LMAppStatistics).
    bool incrementAppClick(const QString& name);
    // Stops the queue and the marketing poll, if it was made (client shutdown).
    void stopAllHttpAccess();
    // Kept for callers of the interface; does nothing.
    qint64 postStatisticsWithUrl(const QString& url, const QString& account,
                                 const QString& statType, const QString& statistics,
                                 const QString& clientID);

    void netEventHandle(const lumora::Notification& n);

  private:
    // `defaultReporters`: events reach the process's reporters (made on first use) unless
    // setReporters() names others. Fixed before the first event can arrive.
    LMWebInterfaceCenter(LMAccessQueue& queue, const QString& urlTablePath, bool defaultReporters);

    struct Reporters {
        LMMarketingData* marketing = nullptr;
        LMStatisticsData* statistics = nullptr;
        LMAppStatistics* apps = nullptr;
    };
    Reporters reporters() const;

    LMAccessQueue& queue_;
    QVariantMap webUrlDictionary_;
    const bool defaultReporters_;
    mutable std::mutex m_;
    mutable Reporters reporters_;
};
