/*
 * Plays the part of a machine's network configuration in memory: a preferences tree, a list of
 * interfaces, an ordered list of active services and one PPP link per service. A dial takes the
 * next queued script and replays it with timers on the network's own loop thread, or goes to a
 * ModemDialler when no script is queued. Either way the progress arrives in the link's stepTo()
 * and endWith(), which move the service in or out of the active list, tell the dynamic watchers if
 * the primary changed, and then notify the link's observers. The network and each link have their
 * own mutex, and neither is taken while the other is held.
 */
#include "platform/netconfig/SimulatedNetwork.h"

#include <QUuid>

#include "platform/core/Thread.h"
#include "platform/netconfig/ModemDialler.h"

namespace lumora::netconfig {
namespace {

// Drops the fraction, so 1999 ms counts as 1 second; uptime and scripted traffic therefore grow in
// whole-second steps.
std::int64_t seconds(Clock::Duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// ---- Scenario ---------------------------------------------------------------------------------

SimulatedScenario SimulatedScenario::fromPropertyList(const QVariantMap& plist) {
    // Missing keys are no error: absent counters read as 0 and an absent interface list as an
    // empty one.
    SimulatedScenario s;
    s.preferences = plist.value(QStringLiteral("Preferences")).toMap();
    for (const QVariant& v : plist.value(QStringLiteral("Interfaces")).toList()) {
        const QVariantMap m = v.toMap();
        InterfaceInfo i;
        i.name = m.value(QStringLiteral("Name")).toString();
        i.type = m.value(QStringLiteral("Type")).toString();
        // An interface that gives no flags counts as up and running; one meant to be down must say
        // so with explicit flags.
        i.flags = m.value(QStringLiteral("Flags"), kInterfaceUp | kInterfaceRunning).toUInt();
        i.hardwareAddress = m.value(QStringLiteral("Address")).toString();
        i.ipv4 = m.value(QStringLiteral("IPv4")).toString();
        i.bytesIn = m.value(kBytesIn).toULongLong();
        i.bytesOut = m.value(kBytesOut).toULongLong();
        i.packetsIn = m.value(kPacketsIn).toULongLong();
        i.packetsOut = m.value(kPacketsOut).toULongLong();
        i.errorsIn = m.value(kErrorsIn).toULongLong();
        i.errorsOut = m.value(kErrorsOut).toULongLong();
        // The name is the key that setInterface() and removeInterface() search by, so a nameless
        // entry is skipped.
        if (!i.name.isEmpty())
            s.interfaces.push_back(i);
    }
    s.activeServices = plist.value(QStringLiteral("ActiveServices")).toStringList();
    // A plist without an uptime starts the simulated machine one hour after its boot.
    s.uptimeSeconds = plist.value(QStringLiteral("Uptime"), 3600).toLongLong();
    return s;
}

// ---- Lock -------------------------------------------------------------------------------------

class SimulatedNetwork::Lock final : public PreferencesLock {
  public:
    // Made by lockPreferences() once lockHeld_ is set; destroying it is what frees the
    // preferences. It keeps a plain reference, so it must not outlive the network.
    explicit Lock(SimulatedNetwork& owner) : owner_(owner) {}
    ~Lock() override { owner_.releaseLock(); }

  private:
    SimulatedNetwork& owner_;
};

// ---- Link -------------------------------------------------------------------------------------

class SimulatedNetwork::Link final : public PppLink, public std::enable_shared_from_this<Link> {
  public:
    // Clients may keep a link longer than the network that made it. owner_ is therefore a plain
    // pointer, used until detach() cuts it off.
    Link(SimulatedNetwork* owner, QString serviceId, QString interfaceName)
        : owner_(owner), serviceId_(std::move(serviceId)), ifname_(std::move(interfaceName)) {}

    ConnectionStatus status() override {
        std::lock_guard g(m_);
        return status_;
    }

    // The connect time, interface name and address appear while the link is connected and vanish
    // when it goes down. The last cause stays readable until the next start() clears it.
    QVariantMap extendedStatus() override {
        std::lock_guard g(m_);
        QVariantMap ppp{{kStatus, ppp_}, {kPPPLastCause, lastCause_}};
        QVariantMap out{{kStatus, static_cast<int>(status_)}};
        if (status_ == ConnectionStatus::Connected) {
            ppp.insert(kPPPConnectTime, static_cast<qlonglong>(connectTime_));
            ppp.insert(kPPPInterfaceName, ifname_);
            out.insert(kEntityIPv4, QVariantMap{{kIPv4Addresses, QStringList{address_}}});
        }
        out.insert(kEntityPPP, ppp);
        return out;
    }

    QVariantMap statistics() override {
        // traffic() locks m_ itself, so the lock must not be held here.
        const DialTraffic t = traffic();
        return {{kEntityPPP, QVariantMap{{kBytesIn, qulonglong(t.bytesIn)},
                                         {kBytesOut, qulonglong(t.bytesOut)},
                                         {kPacketsIn, qulonglong(t.packetsIn)},
                                         {kPacketsOut, qulonglong(t.packetsOut)},
                                         {kErrorsIn, qulonglong(t.errorsIn)},
                                         {kErrorsOut, qulonglong(t.errorsOut)}}}};
    }

    // The counters now: the dialler's, the script's growth, or the last ones once down.
    DialTraffic traffic() {
        std::lock_guard g(m_);
        if (status_ == ConnectionStatus::Disconnected || !attached_)
            return frozen_;
        if (dialler_)
            return dialler_->traffic();
        if (status_ != ConnectionStatus::Connected)
            return {};
        // Scripted counters are computed on each call instead of being stored. At 1000 bytes per
        // second, 2.9 seconds after coming up, s is 2, giving 2000 bytes and 2000 / 512 = 3
        // packets.
        const std::int64_t s = seconds(Clock::current().now() - upSince_);
        DialTraffic t;
        t.bytesIn = script_.bytesInPerSecond * static_cast<std::uint64_t>(s);
        t.bytesOut = script_.bytesOutPerSecond * static_cast<std::uint64_t>(s);
        t.packetsIn = t.bytesIn / 512;
        t.packetsOut = t.bytesOut / 512;
        return t;
    }

    QString address() {
        std::lock_guard g(m_);
        return status_ == ConnectionStatus::Connected ? address_ : QString();
    }

    const QString& interfaceName() const { return ifname_; }

    Status start(const PppDial& dial) override {
        // An ended dialler is destroyed with the lock released: its thread may be waiting
        // for it.
        std::unique_ptr<ModemDialler> finished;
        // Declared after finished, so on the scripted return below the lock is released first and
        // the old dialler is destroyed second. Swapping the two declarations would destroy it
        // under the lock.
        std::unique_lock lk(m_);
        if (!attached_)
            return Status::Failed;
        if (status_ != ConnectionStatus::Disconnected)
            return Status::Busy;
        // takeScript() locks the network, and the link's lock is not held across that. Another
        // start() can slip in meanwhile, hence the second look at the status once the lock is
        // back.
        lk.unlock();
        std::optional<PppScript> script = owner_->takeScript(dial);
        lk.lock();
        if (status_ != ConnectionStatus::Disconnected)
            return Status::Busy;
        // A refused start returns before anything is changed, so the last cause and the counters
        // of the previous dial remain.
        if (script && script->refuseStart)
            return *script->refuseStart;
        if (!script && dial.devicePath.isEmpty())
            return Status::NoDevice;
        // Each dial gets its own generation, which its callbacks carry. A timer left over from an
        // earlier dial no longer matches gen_ and does nothing.
        const std::uint64_t gen = ++gen_;
        lastCause_ = kPppExitOk;
        address_.clear();
        frozen_ = {};
        // From here a null dialler_ marks the dial as scripted; stop(), traffic() and stepTo()
        // choose their path by it.
        finished = std::move(dialler_);  // destroyed below, off the lock
        if (script) {
            script_ = *script;
            status_ = ConnectionStatus::Connecting;
            ppp_ = kPppInitializing;
            Clock::Duration at{};
            // The timers hold weak references, so a pending step does not keep a discarded link
            // alive.
            std::weak_ptr<Link> weak = weak_from_this();
            for (const auto& step : script_.steps) {
                // Each delay counts from the step before: delays of 1, 2 and 3 seconds fire 1, 3
                // and 6 seconds after the start.
                at += step.after;
                const int ppp = step.pppStatus;
                owner_->loop_->addTimer(at, [weak, gen, ppp] {
                    if (auto l = weak.lock())
                        l->stepTo(gen, ppp);
                });
            }
            // The failure is due at the same moment as the last step and is added after it. It has
            // to run second, because endWith() retires the generation and the step would then be
            // dropped. Without a failure the link stays in the state of its last step.
            if (script_.failWith) {
                const int code = *script_.failWith;
                const int endPpp = script_.endPppStatus;
                owner_->loop_->addTimer(at, [weak, gen, code, endPpp] {
                    if (auto l = weak.lock())
                        l->endWith(gen, code, endPpp);
                });
            }
            return Status::Ok;
        }
        DialRequest request;
        request.device = dial.devicePath.toStdString();
        // The fallback is the same number as kCardDialNumber, written out here a second time, so a
        // change to one needs the other.
        request.number =
            dial.remoteAddress.isEmpty() ? std::string("#777") : dial.remoteAddress.toStdString();
        request.user = dial.user.toStdString();
        request.password = dial.password.toStdString();
        std::weak_ptr<Link> weak = weak_from_this();
        status_ = ConnectionStatus::Connecting;
        ppp_ = kPppInitializing;
        // Both events carry gen, like the script's timers, and feed the same state machine.
        dialler_ = std::make_unique<ModemDialler>(
            std::move(request), ModemDialler::Events{[weak, gen](int ppp) {
                                                         if (auto l = weak.lock())
                                                             l->onDiallerStatus(gen, ppp);
                                                     },
                                                     [weak, gen](int code) {
                                                         if (auto l = weak.lock())
                                                             l->endWith(gen, code);
                                                     }});
        // Started with m_ held, so an early event waits until this dial is fully set up. The
        // events lock m_ too, so they must come from the dialler's own thread and not from inside
        // start().
        dialler_->start();
        lk.unlock();
        finished.reset();
        return Status::Ok;
    }

    // Asks for the end and returns at once; the link is down when endWith() has run. Stopping a
    // link that is already down or on its way down succeeds without doing anything.
    Status stop() override {
        std::unique_lock lk(m_);
        if (status_ == ConnectionStatus::Disconnected || status_ == ConnectionStatus::Disconnecting)
            return Status::Ok;
        if (dialler_) {
            // The generation is left alone here: the dialler reports its own end through the
            // events made in start(), and a new generation would make endWith() ignore it.
            dialler_->hangUp();
            return Status::Ok;
        }
        const std::uint64_t gen = ++gen_;  // the script's later steps no longer count
        std::weak_ptr<Link> weak = weak_from_this();
        lk.unlock();
        // The hang-up passes through the two closing states on the loop thread, with no delay, so
        // observers see the same sequence as for a gradual close. These timers and the final one
        // below must run in the order they are added.
        for (int ppp : {kPppTerminating, kPppDisconnectingLink}) {
            owner_->loop_->addTimer({}, [weak, gen, ppp] {
                if (auto l = weak.lock())
                    l->stepTo(gen, ppp);
            });
        }
        owner_->loop_->addTimer({}, [weak, gen] {
            if (auto l = weak.lock())
                l->endWith(gen, kPppExitUserRequest);
        });
        return Status::Ok;
    }

    // Acts as if the line was lost on a connected, scripted link; a link with a dialler is left
    // alone. If the link ends or is redialled after the unlock, the saved generation is stale and
    // endWith() does nothing.
    void drop() {
        std::unique_lock lk(m_);
        if (dialler_ || status_ != ConnectionStatus::Connected)
            return;
        const std::uint64_t gen = gen_;
        lk.unlock();
        endWith(gen, kPppExitHangup);
    }

    // Connects at once on the calling thread, without a dial: no queued script is used up and
    // attempts() does not move. A link that is not down is left as it is.
    void bringUp(const QString& address) {
        std::uint64_t gen = 0;
        {
            std::lock_guard g(m_);
            if (!attached_ || status_ != ConnectionStatus::Disconnected)
                return;
            gen = ++gen_;
            script_ = PppScript{};
            script_.address = address;
        }
        stepTo(gen, kPppRunning);
    }

    // The owner is going away: no more calls to it; the dialler stops here.
    void detach() {
        // Declared outside the locked block so that the dialler is destroyed after m_ is released;
        // its thread may be waiting for the lock in an event.
        std::unique_ptr<ModemDialler> dialler;
        {
            std::lock_guard g(m_);
            attached_ = false;
            // Makes timers and dialler events still on their way stale.
            ++gen_;
            if (dialler_)
                frozen_ = dialler_->traffic();
            dialler = std::move(dialler_);
        }
    }

  private:
    void onDiallerStatus(std::uint64_t gen, int ppp) {
        // The end is reported by endWith() with its exit code, so LastCause is right when
        // observers see the link down.
        if (ppp != kPppIdle)
            stepTo(gen, ppp);
    }

    // Moves the link to one PPP state and derives the connection status from it. The change is
    // made under the lock, while the owner and the observers are called after it is released, so
    // they can query the link.
    void stepTo(std::uint64_t gen, int ppp) {
        StatusEvent event{};
        bool cameUp = false;
        std::shared_ptr<RunLoop> loop;
        std::optional<Clock::Duration> dropAfter;
        {
            std::lock_guard g(m_);
            if (gen != gen_ || !attached_)
                return;
            const bool wasUp = status_ == ConnectionStatus::Connected;
            ppp_ = ppp;
            status_ = connectionStatusOf(ppp);
            // Only the change into Connected counts as coming up. A repeated running state keeps
            // the start time and address and does not activate the service again.
            if (status_ == ConnectionStatus::Connected && !wasUp) {
                cameUp = true;
                upSince_ = Clock::current().now();
                // Allowed under the link's lock because secondsSinceBoot() takes no lock of its
                // own.
                connectTime_ = owner_->secondsSinceBoot();
                address_ = dialler_ ? QString::fromStdString(dialler_->address()) : script_.address;
                if (!dialler_)
                    dropAfter = script_.dropAfter;
            }
            event = {status_, ppp_};
        }
        if (cameUp) {
            // Done before notify(), so an observer that hears of the connection already finds this
            // service as the primary one.
            owner_->activate(serviceId_);
            if (dropAfter) {
                std::weak_ptr<Link> weak = weak_from_this();
                // The delay runs from the moment the link came up, not from the dial. If the link
                // has ended by then, the generation no longer matches.
                owner_->loop_->addTimer(*dropAfter, [weak, gen] {
                    if (auto l = weak.lock())
                        l->endWith(gen, kPppExitHangup);
                });
            }
        }
        notify(event);
    }

    // Ends the current dial once: the first caller moves gen_ on, so a later end or step of the
    // same dial is ignored. The dialler object stays in place, since this may be running on its
    // thread; the next start() or detach() takes it away.
    void endWith(std::uint64_t gen, int code, int endPpp = kPppIdle) {
        bool wasUp = false;
        {
            std::lock_guard g(m_);
            if (gen != gen_ || !attached_ || status_ == ConnectionStatus::Disconnected)
                return;
            // Counters as they were when the link went down (read before the state changes).
            const ConnectionStatus before = status_;
            if (dialler_) {
                frozen_ = dialler_->traffic();
            } else if (before == ConnectionStatus::Connected) {
                const std::uint64_t s =
                    static_cast<std::uint64_t>(seconds(Clock::current().now() - upSince_));
                frozen_ = {script_.bytesInPerSecond * s,
                           script_.bytesOutPerSecond * s,
                           script_.bytesInPerSecond * s / 512,
                           script_.bytesOutPerSecond * s / 512,
                           0,
                           0};
            }
            // A hang-up has already left Connected by the time it gets here, so the two closing
            // states count as having been up. For a dial stopped before it connected, deactivate()
            // then finds nothing to remove and the primary stays the same.
            wasUp = before == ConnectionStatus::Connected || ppp_ == kPppTerminating ||
                    ppp_ == kPppDisconnectingLink;
            ++gen_;
            lastCause_ = code;
            ppp_ = endPpp;
            status_ = ConnectionStatus::Disconnected;
        }
        // As in stepTo(), the primary is settled before the observers hear of the end.
        if (wasUp)
            owner_->deactivate(serviceId_);
        notify({ConnectionStatus::Disconnected, endPpp});
    }

    SimulatedNetwork* owner_;
    const QString serviceId_;
    const QString ifname_;
    std::mutex m_;
    bool attached_ = true;
    // Number of the current dial; moved on at each start, end, scripted stop and detach to cancel
    // callbacks in flight.
    std::uint64_t gen_ = 0;
    ConnectionStatus status_ = ConnectionStatus::Disconnected;
    int ppp_ = kPppIdle;
    int lastCause_ = kPppExitOk;
    std::int64_t connectTime_ = 0;
    QString address_;
    PppScript script_;
    Clock::TimePoint upSince_{};
    // Counters that traffic() reports while the link is down or detached; a new dial resets them.
    DialTraffic frozen_;
    std::unique_ptr<ModemDialler> dialler_;
};

// ---- SimulatedNetwork -----------------------------------------------------------------------

SimulatedNetwork::SimulatedNetwork(SimulatedScenario scenario)
    : stored_(scenario.preferences.isEmpty() ? tree::initial() : scenario.preferences),
      interfaces_(std::move(scenario.interfaces)),
      active_(scenario.activeServices),
      uptime_(scenario.uptimeSeconds),
      start_(Clock::current().now()),
      loop_(RunLoop::create("sim netconfig")) {
    // The thread's function holds its own reference to the loop.
    loopThread_ = std::thread([loop = loop_] {
        setCurrentThreadName("sim netconfig");
        loop->run();
    });
}

SimulatedNetwork::~SimulatedNetwork() {
    // The loop thread is stopped and joined before the links are detached, because its timers call
    // into the network through owner_.
    loop_->end();
    loopThread_.join();
    std::map<QString, std::shared_ptr<Link>> links;
    {
        std::lock_guard g(m_);
        links = links_;
    }
    for (auto& [id, link] : links)
        link->detach();
}

std::shared_ptr<SimulatedNetwork> SimulatedNetwork::current() {
    // Null when the backend in use is not a simulated one.
    return std::dynamic_pointer_cast<SimulatedNetwork>(Backend::current());
}

void SimulatedNetwork::scriptNextAttempt(PppScript script) {
    std::lock_guard g(m_);
    scripts_.push_back(std::move(script));
}

// Called for each dial that found its link idle, so attempts and lastDial_ also cover dials that
// are then refused or have no device. Scripts are used in the order they were queued; nullopt
// sends the dial to a ModemDialler.
std::optional<PppScript> SimulatedNetwork::takeScript(const PppDial& dial) {
    std::lock_guard g(m_);
    ++attempts_;
    lastDial_ = dial;
    if (scripts_.empty())
        return std::nullopt;
    PppScript s = std::move(scripts_.front());
    scripts_.pop_front();
    return s;
}

int SimulatedNetwork::attempts() const {
    std::lock_guard g(m_);
    return attempts_;
}

std::optional<PppDial> SimulatedNetwork::lastDial() const {
    std::lock_guard g(m_);
    return lastDial_;
}

void SimulatedNetwork::dropLink(const QString& serviceId) {
    std::shared_ptr<Link> link;
    {
        std::lock_guard g(m_);
        const auto it = links_.find(serviceId);
        if (it == links_.end())
            return;
        link = it->second;
    }
    link->drop();
}

void SimulatedNetwork::bringUpLink(const QString& serviceId, const QString& address) {
    // The cast holds because pppLink() puts nothing but Link objects in links_.
    auto link = std::static_pointer_cast<Link>(pppLink(serviceId));
    link->bringUp(address);
}

QString SimulatedNetwork::addService(const QString& interfaceType, const QString& deviceName,
                                     const QString& name) {
    Interface iface;
    iface.type = interfaceType;
    iface.deviceName = deviceName;
    iface.hardware = interfaceType;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::lock_guard g(m_);
    QVariantMap entry{{kEntityInterface, iface.toEntity()}};
    if (!name.isEmpty())
        entry.insert(kKeyUserDefinedName, name);
    tree::set(stored_, QStringLiteral("/NetworkServices/") + id, entry);
    // Without a current set the service is stored but belongs to no set and no order. Otherwise it
    // is linked into the set and put last in its service order.
    const QString setId = tree::currentSetId(stored_);
    if (!setId.isEmpty()) {
        tree::set(
            stored_, QStringLiteral("/Sets/%1/Network/Service/%2").arg(setId, id),
            QVariantMap{{QStringLiteral("__LINK__"), QStringLiteral("/NetworkServices/") + id}});
        QStringList order = tree::serviceOrder(stored_, setId);
        order.append(id);
        tree::set(stored_, QStringLiteral("/Sets/%1/Network/Global/IPv4/ServiceOrder").arg(setId),
                  order);
    }
    // Moves the version that readPreferences() hands out, so a reader can tell that the tree
    // changed. commits_ is left alone, as it counts writePreferences() calls.
    ++writes_;
    return id;
}

void SimulatedNetwork::removeService(const QString& id) {
    QString before;
    {
        std::lock_guard g(m_);
        // Taken before the edit, as removing an active service can hand the primary role to
        // another one.
        before = primaryLocked();
        tree::remove(stored_, QStringLiteral("/NetworkServices/") + id);
        // keys() returns a separate list, so the tree can be edited inside the loop.
        for (const QString& setId : stored_.value(QStringLiteral("Sets")).toMap().keys()) {
            tree::remove(stored_, QStringLiteral("/Sets/%1/Network/Service/%2").arg(setId, id));
            QStringList order = tree::serviceOrder(stored_, setId);
            if (order.removeAll(id) > 0)
                tree::set(stored_,
                          QStringLiteral("/Sets/%1/Network/Global/IPv4/ServiceOrder").arg(setId),
                          order);
        }
        active_.removeAll(id);
        ++writes_;
    }
    primaryMayHaveChanged(before);
}

void SimulatedNetwork::activate(const QString& id) {
    makePrimary(id);
}

void SimulatedNetwork::makePrimary(const QString& id) {
    QString before;
    {
        std::lock_guard g(m_);
        before = primaryLocked();
        // The last entry is the primary, and removing first keeps an id from appearing twice. With
        // A, B active, making A primary gives B, A; when A is deactivated, B is primary again.
        active_.removeAll(id);
        active_.append(id);
    }
    primaryMayHaveChanged(before);
}

void SimulatedNetwork::deactivate(const QString& id) {
    QString before;
    {
        std::lock_guard g(m_);
        before = primaryLocked();
        active_.removeAll(id);
    }
    primaryMayHaveChanged(before);
}

QString SimulatedNetwork::primaryLocked() const {
    return active_.isEmpty() ? QString() : active_.last();
}

// Call without m_ held. The watchers are copied under the lock and called after it, so they can
// read dynamicValue() or remove themselves. The shared pointers keep a function alive if it is
// removed meanwhile, and it still gets this call.
void SimulatedNetwork::primaryMayHaveChanged(const QString& before) {
    std::vector<std::shared_ptr<std::function<void(const QStringList&)>>> watchers;
    {
        std::lock_guard g(m_);
        if (primaryLocked() == before)
            return;
        for (auto& [id, w] : watchers_)
            watchers.push_back(w);
    }
    const QStringList keys{QString(kGlobalIPv4Key)};
    for (auto& w : watchers)
        (*w)(keys);
}

// Replaces the whole entry of the same name, counters included, or adds a new one at the end.
void SimulatedNetwork::setInterface(const InterfaceInfo& info) {
    std::lock_guard g(m_);
    for (auto& i : interfaces_) {
        if (i.name == info.name) {
            i = info;
            return;
        }
    }
    interfaces_.push_back(info);
}

void SimulatedNetwork::removeInterface(const QString& name) {
    std::lock_guard g(m_);
    std::erase_if(interfaces_, [&](const InterfaceInfo& i) { return i.name == name; });
}

void SimulatedNetwork::setAuthorizationRefused(bool refused) {
    std::lock_guard g(m_);
    authRefused_ = refused;
}

void SimulatedNetwork::setPreferencesUnavailable(bool unavailable) {
    std::lock_guard g(m_);
    prefsUnavailable_ = unavailable;
}

void SimulatedNetwork::setLockedElsewhere(bool locked) {
    std::lock_guard g(m_);
    lockedElsewhere_ = locked;
    // Wakes the waiters in both cases; they check the flags again and go back to sleep if the
    // preferences are still locked.
    lockCv_.notify_all();
}

QVariantMap SimulatedNetwork::storedPreferences() const {
    std::lock_guard g(m_);
    return stored_;
}

int SimulatedNetwork::commits() const {
    std::lock_guard g(m_);
    return commits_;
}

int SimulatedNetwork::applies() const {
    std::lock_guard g(m_);
    return applies_;
}

bool SimulatedNetwork::authorize(std::uint32_t) {
    std::lock_guard g(m_);
    return !authRefused_;
}

Status SimulatedNetwork::readPreferences(QVariantMap& tree, QByteArray& version) {
    std::lock_guard g(m_);
    if (prefsUnavailable_)
        return Status::NoStore;
    tree = stored_;
    version = QByteArray::number(qulonglong(writes_));
    return Status::Ok;
}

std::unique_ptr<PreferencesLock> SimulatedNetwork::lockPreferences(bool wait, Status& error) {
    std::unique_lock lk(m_);
    // Waits without a time limit, and a second request from the same thread waits as well. error
    // is set only when the lock is refused, not on success.
    while (lockHeld_ || lockedElsewhere_) {
        if (!wait) {
            error = Status::Locked;
            return nullptr;
        }
        lockCv_.wait(lk);
    }
    lockHeld_ = true;
    return std::make_unique<Lock>(*this);
}

void SimulatedNetwork::releaseLock() {
    std::lock_guard g(m_);
    lockHeld_ = false;
    lockCv_.notify_all();
}

// Replaces the whole tree without comparing versions; version is output only and receives the new
// number.
Status SimulatedNetwork::writePreferences(const QVariantMap& tree, QByteArray& version) {
    std::lock_guard g(m_);
    if (prefsUnavailable_)
        return Status::NoStore;
    stored_ = tree;
    ++writes_;
    ++commits_;
    version = QByteArray::number(qulonglong(writes_));
    return Status::Ok;
}

// Applying changes nothing in the simulation; it is counted for applies().
Status SimulatedNetwork::applyPreferences(const QVariantMap&) {
    std::lock_guard g(m_);
    if (prefsUnavailable_)
        return Status::NoStore;
    ++applies_;
    return Status::Ok;
}

std::vector<Service> SimulatedNetwork::madeUpServices(const QVariantMap&) {
    return {};
}

// The global IPv4 key is the one key with a value here, and it has none while no service is
// active.
QVariant SimulatedNetwork::dynamicValue(const QString& key) {
    if (key != kGlobalIPv4Key)
        return {};
    QString primary;
    QString ifname;
    std::shared_ptr<Link> link;
    {
        std::lock_guard g(m_);
        primary = primaryLocked();
        if (primary.isEmpty())
            return {};
        // A service with a link reports the link's pppN name; any other reports the device name
        // from its stored interface.
        const auto it = links_.find(primary);
        if (it != links_.end())
            link = it->second;
        else
            ifname =
                tree::get(stored_, QStringLiteral("/NetworkServices/%1/Interface").arg(primary))
                    .toMap()
                    .value(kKeyDeviceName)
                    .toString();
    }
    // Read outside m_ and without the link's lock, which is fine as the name is const.
    if (link)
        ifname = link->interfaceName();
    return QVariantMap{{kPrimaryService, primary}, {kPrimaryInterface, ifname}};
}

int SimulatedNetwork::addDynamicWatcher(std::function<void(const QStringList&)> changed) {
    std::lock_guard g(m_);
    const int id = nextWatcher_++;
    watchers_.emplace(
        id, std::make_shared<std::function<void(const QStringList&)>>(std::move(changed)));
    return id;
}

void SimulatedNetwork::removeDynamicWatcher(int id) {
    // Declared before the guard, so the function and whatever it captured are destroyed after m_
    // is released.
    std::shared_ptr<std::function<void(const QStringList&)>> dropped;
    std::lock_guard g(m_);
    const auto it = watchers_.find(id);
    if (it != watchers_.end()) {
        dropped = std::move(it->second);
        watchers_.erase(it);
    }
}

std::shared_ptr<PppLink> SimulatedNetwork::pppLink(const QString& serviceId) {
    std::lock_guard g(m_);
    // This inserts an empty entry first, so the size below already includes the new link: the
    // first link gets 1 - 1 and is called ppp0. Later calls for the same service return the same
    // object.
    auto& link = links_[serviceId];
    if (!link)
        link =
            std::make_shared<Link>(this, serviceId, QStringLiteral("ppp%1").arg(links_.size() - 1));
    return link;
}

std::optional<std::vector<InterfaceInfo>> SimulatedNetwork::interfaces() {
    std::vector<InterfaceInfo> out;
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard g(m_);
        out = interfaces_;
        for (auto& [id, l] : links_)
            links.push_back(l);
    }
    // The links are asked after m_ is released, since each query takes the link's own lock. They
    // are separate queries, so a link that drops in between can be listed with an empty address.
    for (auto& l : links) {
        if (l->status() != ConnectionStatus::Connected)
            continue;
        const DialTraffic t = l->traffic();
        InterfaceInfo i;
        i.name = l->interfaceName();
        i.type = kTypePPP;
        i.flags = kInterfaceUp | kInterfaceRunning;
        i.ipv4 = l->address();
        i.bytesIn = t.bytesIn;
        i.bytesOut = t.bytesOut;
        i.packetsIn = t.packetsIn;
        i.packetsOut = t.packetsOut;
        i.errorsIn = t.errorsIn;
        i.errorsOut = t.errorsOut;
        out.push_back(i);
    }
    return out;
}

std::int64_t SimulatedNetwork::secondsSinceBoot() {
    // Needs no lock: uptime_ and start_ are set in the constructor and not changed afterwards.
    // With an uptime of 3600, the result 90.7 seconds later is 3690.
    return uptime_ + seconds(Clock::current().now() - start_);
}

}  // namespace lumora::netconfig
