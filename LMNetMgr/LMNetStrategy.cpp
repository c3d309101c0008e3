/*
 * Runs one probe per site in parallel and turns their results into a single state post.
 * startCheck() gives each probe a thread; checkThread() makes the request, stores status and flag,
 * and calls the target, which leads through onNetEvent() to count_. That counter holds two
 * callbacks, one to stop the other probes and one to post the state, and both run on the reporting
 * probe's thread. Threads and callbacks use a raw `this`, so both destructors stop and join before
 * the members go.
 */
#include "LMNetMgr/LMNetStrategy.h"

#include "LMDataMgr/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Url.h"

namespace lmnet {
namespace {
// Each thread has its own copy: checkThread() sets its own to true, and other threads keep reading
// false.
thread_local bool tlsProbeThread = false;
}
bool onProbeThread() {
    return tlsProbeThread;
}
}  // namespace lmnet

// ---- LMNetCheckObj -------------------------------------------------------------------------

LMNetCheckObj::LMNetCheckObj(Target target, QString url, lmnet::ProbeSettings settings)
    : target_(std::move(target)), checkUrl_(std::move(url)), settings_(std::move(settings)) {}

LMNetCheckObj::~LMNetCheckObj() {
    // Without the stop first, the join below would wait for the transfer to run its course.
    doStop();
    join();
}

bool LMNetCheckObj::doCheck() {
    // Set before the thread starts, or the thread could still read false and skip its request.
    working_.store(true);
    thread_.start("net checkobj thread", [this] { checkThread(); });
    return true;
}

void LMNetCheckObj::doStop() {
    // The flag is cleared before the transfer is cancelled, so a request that ends through the
    // cancel finds it false and does not report.
    working_.store(false);
    cancel_.cancel();
}

void LMNetCheckObj::join() {
    thread_.join();
}

void LMNetCheckObj::checkThread() {
    lmnet::tlsProbeThread = true;
    // A probe stopped before its thread got going never reaches the network.
    lmnet::ProbeOutcome out;
    if (working_.load()) {
        lumora::http::Session session;
        out = lmnet::runProbe(session, checkUrl_.toStdString(), settings_,
                              lmnet::ProbeStyle::Monitor, &cancel_);
    }
    // Stored before the target is called, so the target can read both through the probe's getters.
    // A probe that never ran stores the defaults of ProbeOutcome.
    status_.store(out.status);
    flag_.store(out.flag);
    // The body is left out: a portal's page may carry session tokens.
    lumora::consoleLine(
        QStringLiteral("[LMNetMgr] probe %1: %2 (status %3, %4 bytes)")
            .arg(QString::fromStdString(lumora::http::hostAndPath(checkUrl_.toStdString())),
                 QString::fromStdString(out.reason))
            .arg(out.status)
            .arg(out.body.size()));
    // Asked a second time because a stop may have come during the request.
    if (working_.load() && target_)
        target_(*this, out.flag == lmnet::kFlagOnline ? lmnet::kProbeOnline : lmnet::kProbeOffline);
}

// ---- LMNetStrategy -------------------------------------------------------------------------

LMNetStrategy::LMNetStrategy(QString identifier, const QStringList& sites,
                             const lmnet::ProbeSettings& settings)
    : identifier_(std::move(identifier)),
      count_(static_cast<std::size_t>(sites.size()),
             {[this](std::size_t winner) {
                  // Runs on the winner's own thread, so the others are only told to stop; joining
                  // here would hold up the report.
                  for (std::size_t i = 0; i < arrCheckObj_.size(); ++i)
                      if (i != winner)
                          arrCheckObj_[i]->doStop();
              },
              [this](int state) { doNotifyNetState(state); }}) {
    // Filled after count_ was made, which is why count_ takes its size from sites. The order is
    // that of sites, so a probe's index here is the index it reports under.
    for (const QString& site : sites)
        arrCheckObj_.push_back(std::make_unique<LMNetCheckObj>(
            [this](LMNetCheckObj& probe, int state) { onNetEvent(probe, state); }, site, settings));
}

LMNetStrategy::~LMNetStrategy() {
    // All probes are told to stop before the first join, so their transfers wind down together and
    // not one after another.
    stopCheck();
    join();
}

bool LMNetStrategy::startCheck() {
    for (const auto& probe : arrCheckObj_)
        probe->doCheck();
    return !arrCheckObj_.empty();
}

void LMNetStrategy::stopCheck() {
    for (const auto& probe : arrCheckObj_)
        probe->doStop();
}

void LMNetStrategy::join() {
    for (const auto& probe : arrCheckObj_)
        probe->join();
}

void LMNetStrategy::onNetEvent(LMNetCheckObj& probe, int state) {
    // The list does not change after the constructor, so probe threads can search it without a
    // lock.
    for (std::size_t i = 0; i < arrCheckObj_.size(); ++i)
        if (arrCheckObj_[i].get() == &probe) {
            count_.report(i, state);
            return;
        }
}

void LMNetStrategy::doNotifyNetState(std::int32_t state) {
    lumora::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(LMNetStrategyMessage),
        lumora::NotificationObject(static_cast<const LMNetStrategy*>(this)),
        QVariantMap{{QStringLiteral("ID"), identifier_}, {QStringLiteral("NetState"), state}});
}
