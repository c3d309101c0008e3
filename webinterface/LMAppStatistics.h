#pragma once
// The activity report: how often the user opened each application or service of the client,
// reported to the statistics interface ("StatisticsDataUrl") in batches of 16 clicks. The
// counts not yet reported survive restarts in "appStatistics.dat" of the data folder.
//
// An accepted report takes the reported counts off (clicks made while it was on its way stay
// for the next one), and no second report leaves while one is on its way, so no click is
// reported twice or lost.
//
// Thread contract: every method may be called from any thread (clicks come from the main
// thread, answers on the queue's worker); one lock guards the counts.
#include <QString>
#include <QVariantMap>
#include <memory>
#include <mutex>

class LMHttpData;
class LMWebInterfaceCenter;

namespace lumora {
class SharedMap;
}

class LMAppStatistics {
  public:
    static constexpr quint64 kBatch = 16;

    // The process's reporter (the default centre, the data centre's memory and folder).
    static LMAppStatistics& defaultInstance();

    // `center` and `memory` must outlive the reporter.
    LMAppStatistics(LMWebInterfaceCenter& center, lumora::SharedMap& memory,
                    const QString& dataPath);

    // Counts one click of `name` (null: false). From the 16th click on a report is sent when
    // there is an account or a token and none is on its way; otherwise the counts are saved.
    bool incrementAppClick(const QString& name);
    // Reads "appStatistics.dat" once (a missing or unreadable file counts as empty). True.
    bool loadData();
    // The form body; null when there is no account and no token.
    QString getStatisticsParam();
    // The activity document as escaped Base64.
    QString getStatisticsData();
    // Queues a report. True when queued.
    bool postStatisticsData();
    void onHttpCallback(const std::shared_ptr<LMHttpData>& record, const QVariantMap& sent);

    quint64 appClickCount() const;
    QVariantMap counts() const;
    QString statisticsFile() const { return dataPath_ + QStringLiteral("/appStatistics.dat"); }

  private:
    void loadLocked();
    bool saveLocked();
    QByteArray documentLocked() const;
    bool postLocked(std::unique_lock<std::mutex>& lk);

    LMWebInterfaceCenter& center_;
    lumora::SharedMap& memory_;
    QString dataPath_;
    mutable std::mutex m_;
    bool loaded_ = false;
    quint64 appClickCount_ = 0;
    QVariantMap dictAppStatistics_;
    std::weak_ptr<LMHttpData> inFlight_;  // the report on its way, while the queue holds it
};
