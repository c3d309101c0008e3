#pragma once
// The marketing poll: on a timer, asks the marketing interface ("MarketingDataUrl") whether a
// new marketing message is waiting. The answer sets the next interval (at least 300 s, 3600 s
// when it names none), may carry a message (posted as "MarketingDataNotification" with user
// info "NewMessage", on the queue's worker thread) and returns an update time that the next
// query sends back (kept in "UpdateTime.dat" of the data folder). After each answer the
// flagged platform report is sent.
//
// States: stopped (no timer, interval 20 s) -> armed -> querying -> armed again, or stopped
// (a failed or unparsable answer, or stopMarketingDataProcess). A stop also keeps the answer
// of a query already on its way from arming the timer again.
//
// The timer runs on Clock::current() on the poll's own timer thread.
// Thread contract: every method may be called from any thread.
#include <QString>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/TimerQueue.h"

class LMHttpData;
class LMStatisticsData;
class LMWebInterfaceCenter;

namespace lumora {
class SharedMap;
}

class LMMarketingData {
  public:
    static constexpr double kFirstWait = 20.0;    // seconds, at creation and after a stop
    static constexpr int kMinimumInterval = 300;  // seconds

    // The process's poll (the default centre, the data centre's memory and folder, the default
    // platform report).
    static LMMarketingData& defaultMarketingData();

    // `center`, `memory` and `statistics` must outlive the poll; records it queued must be
    // completed or dropped (the queue stopped) before it is destroyed.
    LMMarketingData(LMWebInterfaceCenter& center, lumora::SharedMap& memory,
                    const QString& dataPath, LMStatisticsData& statistics);
    ~LMMarketingData();
    LMMarketingData(const LMMarketingData&) = delete;
    LMMarketingData& operator=(const LMMarketingData&) = delete;

    // Cancels a pending timer and arms one of waitTime() seconds. True.
    bool startMarketingDataProcess();
    // Cancels the timer; the interval returns to 20 s.
    void stopMarketingDataProcess();
    // At the client's final shutdown: stops the poll and ends its timer thread for good.
    void shutdown();
    // The timer's action: queues a query, or, without account and token, arms again.
    void timerFireMethod();
    // The query text; null when there is neither an account nor a token. Reading it resets
    // "IsFirstTime" of "NetInfo" to 0.
    QString GetMarketingDataParam();
    void onHttpCallback(const std::shared_ptr<LMHttpData>& record);

    double waitTime() const;
    QString priorUpdateTime() const;
    bool isArmed() const;
    QString updateTimeFile() const { return dataPath_ + QStringLiteral("/UpdateTime.dat"); }

    // The client identifier sent when "VersionInfo" has none (a deployment setting).
    static const char* defaultClientID();

  private:
    void arm(double seconds, std::optional<quint64> onlyInEpoch);
    void fired(quint64 generation);
    void onAnswer(const std::shared_ptr<LMHttpData>& record, quint64 epoch);

    LMWebInterfaceCenter& center_;
    lumora::SharedMap& memory_;
    QString dataPath_;
    LMStatisticsData& statistics_;

    mutable std::mutex m_;
    double waitTime_ = kFirstWait;
    QString priorUpdateTime_;           // null when none
    lumora::TimerQueue::Id timer_ = 0;  // the pending timer, 0 when none
    quint64 generation_ = 0;            // of the pending timer; older firings do nothing
    quint64 epoch_ = 0;                 // counts stops; answers of an older epoch do not re-arm

    lumora::TimerQueue timers_{"marketing timer"};  // last: stopped first
};
