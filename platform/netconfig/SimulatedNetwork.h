#pragma once
// The simulated network configuration: preferences in memory (from a scenario), PPP links that
// follow a script or dial through the simulated card's Modem port, a primary service that
// follows the links that are up and what other simulators (the WiFi world) make primary, and
// interfaces with counters. Selected under LUMORA_SIMULATION (the scenario then comes from
// "<run folder>/NetworkScenario.plist" when it exists) or installed by a test:
//
//   auto net = std::make_shared<SimulatedNetwork>();
//   ScopedBackend use(net);
//   net->scriptNextAttempt({.steps = {{1}, {3, 2s}, {8}}, .dropAfter = 30s});
//
// A PPP start takes the next queued script; without one it dials through the modem port that
// the modem resolver names (a missing port fails as a real dial does, exit 7); without a
// script and a resolvable port it is refused (NoDevice). Scripted steps run on
// Clock::current() (a FakeClock's advance() moves them on). Links are hung up by stop(): 9,
// 10, then 0 with exit 5.
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/netconfig/Backend.h"
#include "platform/netconfig/PppCodes.h"

namespace lumora::netconfig {

struct PppScript {
    struct Step {
        int pppStatus;
        Clock::Duration after{};  // after the step before it (or the start)
    };
    // Ends running (8) when the last step is 8; stays at the last step otherwise.
    std::vector<Step> steps = {
        {kPppInitializing},   {kPppConnectingDevice},   {kPppDialing}, {kPppNegotiatingLink},
        {kPppAuthenticating}, {kPppNegotiatingNetwork}, {kPppRunning}};
    std::optional<int> failWith;  // after the steps: ends with this exit code
    int endPppStatus = kPppIdle;  // the PPP status that ending reports with "disconnected" (a
                                  // system may still report the status the link had)
    std::optional<Clock::Duration> dropAfter;  // once running: the line drops (exit 16)
    std::optional<Status> refuseStart;         // start() fails with this
    QString address = QStringLiteral("10.64.23.7");
    std::uint64_t bytesInPerSecond = 4096, bytesOutPerSecond = 1024;
};

struct SimulatedScenario {
    QVariantMap preferences;  // the stored tree (NetworkServices, Sets, CurrentSet); empty: one
                              // empty set
    std::vector<InterfaceInfo> interfaces;
    QStringList activeServices;  // up at the start; the last one is primary
    std::int64_t uptimeSeconds = 3600;

    // { "Preferences": {...}, "Interfaces": [{ "Name", "Type", "Flags", "Address", "IPv4",
    //   "BytesIn", "BytesOut", "PacketsIn", "PacketsOut", "ErrorsIn", "ErrorsOut" }],
    //   "ActiveServices": [...], "Uptime": n }
    static SimulatedScenario fromPropertyList(const QVariantMap& plist);
};

class SimulatedNetwork final : public Backend {
  public:
    // Install the clock (FakeClock) before making one: its uptime and steps follow the clock
    // that was current then.
    explicit SimulatedNetwork(SimulatedScenario scenario = {});
    ~SimulatedNetwork() override;

    // The process's backend when it is a simulated one (a simulated run, or a test's), else
    // null: how other simulators in the process reach it.
    static std::shared_ptr<SimulatedNetwork> current();

    // ---- PPP
    void scriptNextAttempt(PppScript script);
    int attempts() const;  // PPP starts accepted or refused so far
    // What the last start asked for, password included (a test double: it never leaves the
    // process).
    std::optional<PppDial> lastDial() const;
    // The scripted link of the service drops now (exit 16).
    void dropLink(const QString& serviceId);
    // The service's link is up without a dial of ours (brought up by an earlier run).
    void bringUpLink(const QString& serviceId,
                     const QString& address = QStringLiteral("10.64.23.7"));

    // ---- Services and the primary one, for other simulators
    // A stored service over an interface of `interfaceType` named `deviceName`, in the current
    // set (at the end of its order). Its ID.
    QString addService(const QString& interfaceType, const QString& deviceName,
                       const QString& name = {});
    void removeService(const QString& id);
    void makePrimary(const QString& id);           // up, and primary
    void deactivate(const QString& id);            // no longer up
    void setInterface(const InterfaceInfo& info);  // added, or replaced by name
    void removeInterface(const QString& name);

    // ---- Faults
    void setAuthorizationRefused(bool refused);
    void setPreferencesUnavailable(bool unavailable);
    void setLockedElsewhere(bool locked);  // another process holds the lock

    QVariantMap storedPreferences() const;
    int commits() const;
    int applies() const;

    // ---- Backend
    bool authorize(std::uint32_t flags) override;
    Status readPreferences(QVariantMap& tree, QByteArray& version) override;
    std::unique_ptr<PreferencesLock> lockPreferences(bool wait, Status& error) override;
    Status writePreferences(const QVariantMap& tree, QByteArray& version) override;
    Status applyPreferences(const QVariantMap& tree) override;
    std::vector<Service> madeUpServices(const QVariantMap& storedTree) override;
    QVariant dynamicValue(const QString& key) override;
    int addDynamicWatcher(std::function<void(const QStringList&)> changed) override;
    void removeDynamicWatcher(int id) override;
    std::shared_ptr<PppLink> pppLink(const QString& serviceId) override;
    std::optional<std::vector<InterfaceInfo>> interfaces() override;
    std::int64_t secondsSinceBoot() override;

  private:
    class Link;
    class Lock;
    friend class Link;
    friend class Lock;

    std::optional<PppScript> takeScript(const PppDial& dial);
    void activate(const QString& id);
    void releaseLock();
    void primaryMayHaveChanged(const QString& before);
    QString primaryLocked() const;

    mutable std::mutex m_;
    std::condition_variable lockCv_;
    QVariantMap stored_;
    std::uint64_t writes_ = 0;
    int commits_ = 0, applies_ = 0;
    bool lockHeld_ = false, lockedElsewhere_ = false;
    bool authRefused_ = false, prefsUnavailable_ = false;
    std::vector<InterfaceInfo> interfaces_;
    QStringList active_;  // up services, primary last
    std::map<QString, std::shared_ptr<Link>> links_;
    std::deque<PppScript> scripts_;
    int attempts_ = 0;
    std::optional<PppDial> lastDial_;
    std::map<int, std::shared_ptr<std::function<void(const QStringList&)>>> watchers_;
    int nextWatcher_ = 1;
    std::int64_t uptime_;
    Clock::TimePoint start_;

    std::shared_ptr<RunLoop> loop_;  // scripted steps
    std::thread loopThread_;
};

}  // namespace lumora::netconfig
