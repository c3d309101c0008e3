/*
 * Finds the Wi-Fi device through NetworkManager's D-Bus interface, lists its networks and brings
 * connections up and down. The backend and the interfaces it hands out share one Shared object,
 * which owns the bus connection, a watch thread and the mutex-guarded records of activations. Bus
 * signals carry no data to the waiters: they only raise a generation count, after which a waiter
 * reads the properties again. Activation requests are sent and answered on the watch thread, while
 * associate() waits on the clock for the outcome. disassociate() cancels requests still open and
 * deactivates the connections this process made.
 */
#include "platform/wlan/NetworkManagerWlan.h"

#include <pwd.h>
#include <unistd.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"

using NMSettings = QMap<QString, QVariantMap>;
// Stands outside the namespaces, as the macro requires, and lets the nested map travel inside a
// QVariant as a D-Bus argument.
Q_DECLARE_METATYPE(NMSettings)

namespace lumora::wlan {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kManagerIface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessIface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kApIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kActiveIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kSettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnectionIface =
    QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");

// Numbers from NetworkManager's D-Bus interface. The ones written in hex are bits tested with &,
// the others are whole values tested with ==.
constexpr uint kDeviceTypeWifi = 2;
constexpr uint kActiveActivated = 2;
constexpr uint kActiveDeactivated = 4;
constexpr uint kApPrivacy = 0x1;
constexpr uint kKeyMgmtPsk = 0x100;
constexpr uint kKeyMgmt8021x = 0x200;
constexpr uint kKeyMgmtSae = 0x400;
constexpr qint64 kReasonUnknown = 1;  // NetworkManager's "unknown" device state reason
constexpr int kCallTimeoutMs = 10000;
// An activation's answer may wait for a person at a polkit prompt: the bus never gives up on
// it, the caller's own wait (on the clock) does, and a late answer is still handled.
constexpr int kNoCallTimeout = INT_MAX;

// The user whose connection a new one is: NetworkManager's "user:<name>" permission.
QString loginName() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with found left null when the uid has no entry, so both are checked.
    // pw_name points into buf, so the name is converted to a QString before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    // A uid without an entry in the user database (a container's, a test's): the session's.
    for (const char* name : {"USER", "LOGNAME"})
        if (const QString v = qEnvironmentVariable(name); !v.isEmpty())
            return v;
    // With an empty name, activation() leaves the permissions out of the new connection.
    return {};
}

// Errors by which NetworkManager, polkit or the bus refuse this user the request.
bool isRefusal(const QString& errorName) {
    // Matched by its ending because NetworkManager puts this error under more than one interface
    // prefix; the bus's own errors have fixed full names.
    return errorName.endsWith(QLatin1String(".PermissionDenied")) ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.AuthFailed") ||
           errorName ==
               QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
}

// A value other than "system" or "session" is taken as a bus address. The address is part of the
// connection name, so two addresses give two separate connections.
QDBusConnection openBus(const QString& bus) {
    if (bus == QLatin1String("system"))
        return QDBusConnection::systemBus();
    if (bus == QLatin1String("session"))
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(bus, QStringLiteral("lumora-wlan-") + bus);
}

}  // namespace

// Wakes waiters whenever NetworkManager reports a property change; the waiters then read the
// properties they need again. Lives on a thread of its own so it runs whatever thread waits.
class ChangeWatcher : public QObject {
    Q_OBJECT
  public:
    explicit ChangeWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  public slots:
    // Takes no arguments, so this one slot can be connected to both PropertiesChanged and
    // StateChanged, whose signatures differ.
    void changed() { onChange_(); }

  private:
    std::function<void()> onChange_;
};

// One activation request of this process: sent, perhaps answered, perhaps still awaited.
struct Activation {
    QString device;
    QString ssid;
    // Cleared when associate() runs out of time, and set again if a later associate() adopts the
    // request.
    bool waiting = true;     // an associate() waits for the answer
    bool cancelled = false;  // disassociate() came first
    bool answered = false;
    QString active;  // the active connection NetworkManager made
    QString errorName;
    QString errorMessage;
};

// Owned jointly by the backend and its interfaces, so an interface keeps working after the backend
// is gone. The code here releases m before making a blocking bus call.
struct NetworkManagerBackend::Shared {
    NetworkManagerOptions options;
    QDBusConnection bus{QString()};
    QThread thread;
    ChangeWatcher* watcher = nullptr;

    std::mutex m;
    ClockCondition changed{m};
    // Counts wake-ups, and is changed only under m. A waiter notes it before reading properties
    // and then waits for it to differ, so a change that comes between the reading and the waiting
    // is not lost.
    std::uint64_t generation = 0;
    // Requests not answered yet, and the active connections this process made with their
    // devices; both guarded by m.
    std::vector<std::shared_ptr<Activation>> pending;
    // Maps the active connection's path to its device's path. An entry means that this process
    // still answers for the connection; removing it hands over the right to deactivate it.
    std::map<QString, QString> ours;

    // options is declared before bus, so it is already filled when openBus() reads options.bus.
    explicit Shared(NetworkManagerOptions o) : options(std::move(o)), bus(openBus(options.bus)) {
        // QtDBus can only marshal these types once they are registered: the settings map goes into
        // new connections and comes out of saved ones, and the byte array list carries the SSIDs
        // of a directed scan.
        qDBusRegisterMetaType<NMSettings>();
        qDBusRegisterMetaType<QByteArrayList>();
        thread.setObjectName(QStringLiteral("wlan watch"));
        // Created without a parent, because moveToThread() refuses an object that has one. It is
        // deleted through the thread's finished signal instead.
        watcher = new ChangeWatcher([this] { wake(); });
        watcher->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, watcher, &QObject::deleteLater);
        thread.start();
        // The empty path matches every object of the service, so changes of devices, access points
        // and active connections all wake the waiters.
        bus.connect(kService, QString(), kPropertiesIface, QStringLiteral("PropertiesChanged"),
                    watcher, SLOT(changed()));
        bus.connect(kService, QString(), kDeviceIface, QStringLiteral("StateChanged"), watcher,
                    SLOT(changed()));
    }
    ~Shared() {
        bus.disconnect(kService, QString(), kPropertiesIface, QStringLiteral("PropertiesChanged"),
                       watcher, SLOT(changed()));
        bus.disconnect(kService, QString(), kDeviceIface, QStringLiteral("StateChanged"), watcher,
                       SLOT(changed()));
        // The signals are disconnected first, then the thread is stopped and joined. After wait()
        // no slot or reply handler can still be running against the members about to be destroyed.
        thread.quit();
        thread.wait();
    }

    void wake() {
        {
            std::lock_guard g(m);
            // Raised under m, so a waiter that is just testing its condition cannot miss it. The
            // notification follows after the unlock, so that woken waiters find m free.
            ++generation;
        }
        changed.notify_all();
    }

    // Sends an activation request from the watch thread; its answer is handled there too, so
    // it is handled whether or not anybody still waits for it. `activeAt`: the reply argument
    // that names the active connection.
    void send(QDBusMessage msg, int activeAt, const std::shared_ptr<Activation>& a) {
        // Lets polkit ask the user for authorization instead of refusing at once.
        msg.setInteractiveAuthorizationAllowed(true);
        // Queued, so send() returns without waiting for the bus; associate() calls it while
        // holding m. The pending-call watcher is also created on the thread whose event loop will
        // deliver its finished signal.
        QMetaObject::invokeMethod(
            watcher,
            [this, msg, activeAt, a] {
                auto* w = new QDBusPendingCallWatcher(bus.asyncCall(msg, kNoCallTimeout), watcher);
                QObject::connect(w, &QDBusPendingCallWatcher::finished, watcher,
                                 [this, w, activeAt, a] {
                                     answered(w->reply(), activeAt, a);
                                     w->deleteLater();
                                 });
            },
            Qt::QueuedConnection);
    }

    // Runs on the watch thread and settles a request in one of three ways: the new connection is
    // recorded in ours for the waiting associate(), it is marked for deactivation because nobody
    // wants it, or the error is kept.
    void answered(const QDBusMessage& reply, int activeAt, const std::shared_ptr<Activation>& a) {
        QString unwanted;
        {
            std::lock_guard g(m);
            a->answered = true;
            // Once off the list, the request can be neither adopted by a later associate() nor
            // cancelled by disassociate().
            std::erase(pending, a);
            if (ok(reply) && reply.arguments().size() > activeAt) {
                a->active = reply.arguments().at(activeAt).value<QDBusObjectPath>().path();
                if (a->waiting && !a->cancelled)
                    ours[a->active] = a->device;
                else
                    unwanted = a->active;  // nobody waits any more: it does not stay up
            } else {
                a->errorName = reply.errorName();
                a->errorMessage = reply.errorMessage();
            }
            ++generation;
        }
        changed.notify_all();
        // Done after the lock is released, because deactivate() blocks on the bus and every waiter
        // needs m.
        if (!unwanted.isEmpty())
            deactivate(unwanted);
    }

    void deactivate(const QString& active) {
        // The reply is not looked at: a connection that has already gone needs nothing more.
        call(kManagerPath, kManagerIface, QStringLiteral("DeactivateConnection"),
             {QVariant::fromValue(QDBusObjectPath(active))});
    }

    std::uint64_t currentGeneration() {
        std::lock_guard g(m);
        return generation;
    }
    // Waits for a change after `seen`, or the deadline; false at the deadline.
    bool waitChange(std::uint64_t seen, Clock::TimePoint deadline) {
        std::unique_lock lock(m);
        // The condition compares generations, so a spurious wake-up goes back to waiting and a
        // change that has already happened returns at once.
        return changed.waitUntil(lock, deadline, [&] { return generation != seen; });
    }

    // Blocks the calling thread for up to kCallTimeoutMs. Call it without holding m, or wake() and
    // answered() would be stuck on the watch thread for that long.
    QDBusMessage call(const QString& path, const QString& iface, const QString& method,
                      const QList<QVariant>& args = {}) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, iface, method);
        msg.setArguments(args);
        return bus.call(msg, QDBus::Block, kCallTimeoutMs);
    }
    static bool ok(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }
    // A property; an invalid QVariant when it cannot be read.
    QVariant property(const QString& path, const QString& iface, const QString& name) {
        const QDBusMessage r = call(path, kPropertiesIface, QStringLiteral("Get"), {iface, name});
        if (!ok(r) || r.arguments().isEmpty())
            return {};
        // Get wraps its result in a D-Bus variant, so the value is unwrapped once more before it
        // is returned.
        return r.arguments().first().value<QDBusVariant>().variant();
    }
    QList<QString> objectPaths(const QDBusMessage& reply) {
        QList<QString> paths;
        if (!ok(reply) || reply.arguments().isEmpty())
            return paths;
        const QVariant v = reply.arguments().first();
        // The array can arrive still marshalled, to be read element by element, or already
        // converted to a list; both end as plain path strings. A failed or empty reply has given
        // an empty list above, so the callers' loops simply do nothing.
        if (v.canConvert<QDBusArgument>()) {
            const QDBusArgument arg = v.value<QDBusArgument>();
            arg.beginArray();
            while (!arg.atEnd()) {
                QDBusObjectPath p;
                arg >> p;
                paths.append(p.path());
            }
            arg.endArray();
        } else {
            for (const auto& p : qdbus_cast<QList<QDBusObjectPath>>(v))
                paths.append(p.path());
        }
        return paths;
    }
};

namespace {

using Shared = NetworkManagerBackend::Shared;

qint64 deviceStateReason(Shared& s, const QString& device) {
    const QVariant v = s.property(device, kDeviceIface, QStringLiteral("StateReason"));
    if (!v.canConvert<QDBusArgument>())
        return kReasonUnknown;
    const QDBusArgument arg = v.value<QDBusArgument>();
    uint state = 0, reason = 0;
    arg.beginStructure();
    // The property is a pair of state and reason, and the state has to be read first to get at the
    // reason.
    arg >> state >> reason;
    arg.endStructure();
    // A reason of 0 becomes kReasonUnknown, because associate() returns 0 for success: a pair
    // (120, 7) gives 7, a pair (120, 0) gives 1.
    return reason ? static_cast<qint64>(reason) : kReasonUnknown;
}

Security securityOf(uint flags, uint wpa, uint rsn) {
    // The key management bits of WPA and RSN are merged and tested from the strongest claim down.
    // With rsn 0x300 both 0x100 and 0x200 are set and the result is Enterprise. Privacy without
    // any of these bits is taken as WEP, and no bits at all as Open.
    const uint mgmt = wpa | rsn;
    if (mgmt & kKeyMgmt8021x)
        return Security::Enterprise;
    if (mgmt & (kKeyMgmtPsk | kKeyMgmtSae))
        return Security::Personal;
    if (flags & kApPrivacy)
        return Security::Wep;
    return Security::Open;
}

bool isWepKey(const QString& key) {
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    // Keys of 5 or 13 characters may hold any characters, those of 10 or 26 must be hex digits.
    // "12345ABCDE" is a key; "12345ABCDZ" is not, and activation() passes it on as a passphrase.
    const auto n = key.size();
    return n == 5 || n == 13 || ((n == 10 || n == 26) && hex.match(key).hasMatch());
}

class NmInterface final : public Interface {
  public:
    NmInterface(std::shared_ptr<Shared> shared, QString device)
        : s_(std::move(shared)), device_(std::move(device)) {}

    QString bsdName() const override {
        return s_->property(device_, kDeviceIface, QStringLiteral("Interface")).toString();
    }

    QString macAddress() const override {
        // The permanent address comes first because the current one can be changed or randomised.
        // The current one serves when the permanent one is missing or empty.
        QString mac =
            s_->property(device_, kWirelessIface, QStringLiteral("PermHwAddress")).toString();
        if (mac.isEmpty())
            mac = s_->property(device_, kWirelessIface, QStringLiteral("HwAddress")).toString();
        return mac.toUpper();
    }

    QList<Network> scan(const QString& ssid, int scanType) override {
        // A cached scan goes straight to the access points already known. Only a directed scan
        // passes the SSID on; other types ask for a general one, though the result is filtered by
        // ssid in either case.
        if (scanType != kScanCached)
            requestScanAndWait(scanType == kScanDirected ? ssid : QString());
        const QMap<QByteArray, QString> profiles = profiles8021x();
        QList<Network> found;
        const auto aps = s_->objectPaths(
            s_->call(device_, kWirelessIface, QStringLiteral("GetAllAccessPoints")));
        for (const QString& ap : aps) {
            // The raw bytes are kept beside the decoded name because the 802.1X profiles are keyed
            // by bytes.
            const QByteArray raw = s_->property(ap, kApIface, QStringLiteral("Ssid")).toByteArray();
            const QString name = QString::fromUtf8(raw);
            // An access point that hides its SSID reports an empty one and is left out.
            if (name.isEmpty() || (!ssid.isEmpty() && name != ssid))
                continue;
            Network n;
            n.ssid = name;
            n.rssi =
                rssiFromPercent(s_->property(ap, kApIface, QStringLiteral("Strength")).toInt());
            n.security =
                securityOf(s_->property(ap, kApIface, QStringLiteral("Flags")).toUInt(),
                           s_->property(ap, kApIface, QStringLiteral("WpaFlags")).toUInt(),
                           s_->property(ap, kApIface, QStringLiteral("RsnFlags")).toUInt());
            n.profile8021x = profiles.value(raw);
            n.handle = ap;
            // Several access points of one SSID become one entry, that of the strongest. With -70,
            // -55 and -60 in turn, the second replaces the first and the third is dropped. The
            // whole entry is replaced, so handle names the access point that activation() will ask
            // for.
            const auto same = std::find_if(found.begin(), found.end(),
                                           [&](const Network& f) { return f.ssid == n.ssid; });
            if (same == found.end())
                found.append(n);
            else if (n.rssi > same->rssi)
                *same = n;
        }
        return found;
    }

    // Returns 0 once the connection is up, otherwise a reason code. There are two waits, each with
    // its own timeout: first for the answer to the request, which may depend on a person, then for
    // the connection to come up.
    qint64 associate(const Network& network, const Credentials& credentials) override {
        lastFailure_.clear();
        std::shared_ptr<Activation> a;
        {
            // A request for this network that an earlier call gave up on is still open (its
            // prompt, say): adopted, instead of a second prompt.
            std::lock_guard g(s_->m);
            for (const auto& p : s_->pending)
                if (p->device == device_ && p->ssid == network.ssid && !p->cancelled) {
                    a = p;
                    a->waiting = true;
                    break;
                }
            if (!a) {
                a = std::make_shared<Activation>();
                a->device = device_;
                a->ssid = network.ssid;
                // Listed before it is sent, and both under m: answered() needs m as well, so it
                // cannot look for the request before it is on the list.
                s_->pending.push_back(a);
                // Says where the reply names the active connection: ActivateConnection returns it
                // alone, at index 0, while AddAndActivateConnection2 returns the new settings path
                // first, which puts it at index 1.
                const bool profile = credentials.kind == Credentials::Kind::Profile8021x;
                s_->send(activation(network, credentials), profile ? 0 : 1, a);
            }
        }
        {
            std::unique_lock lock(s_->m);
            s_->changed.waitUntil(lock, Clock::current().now() + s_->options.authorizationTimeout,
                                  [&] { return a->answered || a->cancelled; });
            // Tested before answered, since a cancelled request may have been answered as well;
            // answered() has then already seen to the unwanted connection.
            if (a->cancelled)
                return kReasonCancelled;
            if (!a->answered) {
                // The request stays in pending. Its late answer is then either deactivated by
                // answered() or picked up by another associate() that adopts it.
                a->waiting = false;
                lastFailure_ = QStringLiteral("no answer to the activation request");
                return kReasonNoAnswer;
            }
        }
        // Read without the lock: answered() fills these fields once, in the same locked block that
        // sets the answered flag, and does not touch them again.
        if (a->active.isEmpty()) {
            lastFailure_ = a->errorName + QStringLiteral(": ") + a->errorMessage;
            return isRefusal(a->errorName) ? kReasonNotAuthorized : kReasonUnknown;
        }
        return waitForActivation(a->active);
    }

    QString lastFailure() const override { return lastFailure_; }

    void disassociate() override {
        std::vector<QString> mine;
        {
            std::lock_guard g(s_->m);
            // Cancelled requests stay on the list until their answer comes, but associate() no
            // longer adopts them, and answered() takes down whatever they bring up.
            for (const auto& p : s_->pending)
                if (p->device == device_) {
                    p->cancelled = true;
                    p->waiting = false;
                }
            for (auto it = s_->ours.begin(); it != s_->ours.end();) {
                if (it->second == device_) {
                    mine.push_back(it->first);
                    // Removing the entry is what tells a running waitForActivation() that it was
                    // cancelled. The paths are collected first so that the blocking calls can
                    // follow outside the lock.
                    it = s_->ours.erase(it);
                } else {
                    ++it;
                }
            }
            // Waiters compare generations, so without this step a notification alone would send
            // waitForActivation() back to sleep.
            ++s_->generation;
        }
        s_->changed.notify_all();
        for (const QString& active : mine)
            s_->deactivate(active);
    }

    int state() override {
        // A property that cannot be read converts to 0, which falls through to kStateInactive.
        const uint nm = s_->property(device_, kDeviceIface, QStringLiteral("State")).toUInt();
        if (nm == 100)
            return kStateRunning;
        if (nm == 60)
            return kStateAuthenticating;
        // 60 has been dealt with above, so this covers the rest of the range: 50 and 70 both count
        // as associating, 30 and 110 as inactive.
        if (nm >= 40 && nm < 100)
            return kStateAssociating;
        return kStateInactive;
    }

    QString ssid() override {
        const QString ap =
            s_->property(device_, kWirelessIface, QStringLiteral("ActiveAccessPoint"))
                .value<QDBusObjectPath>()
                .path();
        // D-Bus has no empty object path, so "/" stands for no access point.
        if (ap.isEmpty() || ap == QLatin1String("/"))
            return {};
        return QString::fromUtf8(s_->property(ap, kApIface, QStringLiteral("Ssid")).toByteArray());
    }

  private:
    // The request that activates `network` with `credentials` on this device.
    QDBusMessage activation(const Network& network, const Credentials& credentials) const {
        const QDBusObjectPath device(device_);
        // With "/" NetworkManager picks the access point itself.
        const QDBusObjectPath ap(network.handle.isEmpty() ? QStringLiteral("/") : network.handle);
        if (credentials.kind == Credentials::Kind::Profile8021x) {
            QDBusMessage msg = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerIface,
                                                              QStringLiteral("ActivateConnection"));
            // A saved profile is activated by its object path. No settings are sent, so its 802.1X
            // details stay with NetworkManager.
            msg.setArguments({QVariant::fromValue(QDBusObjectPath(credentials.profile)),
                              QVariant::fromValue(device), QVariant::fromValue(ap)});
            return msg;
        }
        NMSettings settings;
        settings[QStringLiteral("connection")] = {
            {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
            {QStringLiteral("id"), network.ssid},
            {QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("autoconnect"), false}};
        // The user's own connection: without a permission it would be a system-wide one,
        // which polkit grants only to an administrator.
        if (const QString login = loginName(); !login.isEmpty())
            settings[QStringLiteral("connection")].insert(
                QStringLiteral("permissions"), QStringList{QStringLiteral("user:") + login});
        // The SSID goes out as bytes, since NetworkManager's setting is a byte array and not a
        // string.
        settings[QStringLiteral("802-11-wireless")] = {
            {QStringLiteral("ssid"), network.ssid.toUtf8()},
            {QStringLiteral("mode"), QStringLiteral("infrastructure")}};
        // Without a passphrase, or on an open network, the security section is left out
        // altogether.
        if (credentials.kind == Credentials::Kind::Passphrase &&
            !credentials.passphrase.isEmpty() && network.security != Security::Open) {
            // Type 1 marks a literal key, type 2 a passphrase from which the key is derived. The u
            // suffix matters: D-Bus values are typed, and this one has to be an unsigned integer.
            if (network.security == Security::Wep) {
                settings[QStringLiteral("802-11-wireless-security")] = {
                    {QStringLiteral("key-mgmt"), QStringLiteral("none")},
                    {QStringLiteral("wep-key0"), credentials.passphrase},
                    {QStringLiteral("wep-key-type"), isWepKey(credentials.passphrase) ? 1u : 2u}};
            } else {
                settings[QStringLiteral("802-11-wireless-security")] = {
                    {QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk")},
                    {QStringLiteral("psk"), credentials.passphrase}};
            }
        }
        // A volatile connection lives in memory only and goes with its deactivation: the
        // key is never written to NetworkManager's connection files.
        const QVariantMap options{{QStringLiteral("persist"), QStringLiteral("volatile")}};
        QDBusMessage msg = QDBusMessage::createMethodCall(
            kService, kManagerPath, kManagerIface, QStringLiteral("AddAndActivateConnection2"));
        msg.setArguments({QVariant::fromValue(settings), QVariant::fromValue(device),
                          QVariant::fromValue(ap), options});
        return msg;
    }

    void requestScanAndWait(const QString& ssid) {
        // Read before the request goes out, so that even a scan finishing at once shows up as a
        // later value.
        const QVariant before = s_->property(device_, kWirelessIface, QStringLiteral("LastScan"));
        QVariantMap options;
        // Without "ssids" the scan is a general one; with it, the named network is probed for,
        // which also finds one that hides its name.
        if (!ssid.isEmpty())
            options[QStringLiteral("ssids")] =
                QVariant::fromValue(QList<QByteArray>{ssid.toUtf8()});
        const QDBusMessage r =
            s_->call(device_, kWirelessIface, QStringLiteral("RequestScan"), {options});
        // Without "LastScan" (an old NetworkManager) or without a scan there is nothing to
        // wait for: the networks known now are the answer.
        if (!Shared::ok(r) || !before.isValid())
            return;
        const auto deadline = Clock::current().now() + s_->options.scanTimeout;
        while (true) {
            // Taken before LastScan is read. If it is 7 and a signal raises it to 8 during the
            // read, waitChange() returns at once and the value is read again, instead of the wait
            // running to the deadline.
            const auto seen = s_->currentGeneration();
            const QVariant now = s_->property(device_, kWirelessIface, QStringLiteral("LastScan"));
            // Signals for unrelated changes wake this loop too, so only a later time ends it: with
            // 5000 before, reading 5000 means waiting on and 9200 means done.
            if (now.toLongLong() > before.toLongLong())
                return;
            // Running out of time is no error: scan() goes on with the access points known by
            // then.
            if (!s_->waitChange(seen, deadline))
                return;
        }
    }

    qint64 waitForActivation(const QString& active) {
        const auto deadline = Clock::current().now() + s_->options.associationTimeout;
        // Tells whether this call removed the entry. disassociate() removes entries under the same
        // lock, so only one of the two goes on to deactivate the connection.
        const auto forget = [&] {
            std::lock_guard g(s_->m);
            return s_->ours.erase(active) > 0;
        };
        while (true) {
            const auto seen = s_->currentGeneration();
            {
                // disassociate() took it over (and deactivated it).
                std::lock_guard g(s_->m);
                if (!s_->ours.count(active))
                    return kReasonCancelled;
            }
            const QVariant state = s_->property(active, kActiveIface, QStringLiteral("State"));
            // A failed volatile connection disappears with its active object.
            if (!state.isValid() || state.toUInt() == kActiveDeactivated) {
                forget();
                return deviceStateReason(*s_, device_);
            }
            // The entry stays in ours, so that a later disassociate() finds the connection and
            // takes it down.
            if (state.toUInt() == kActiveActivated)
                return 0;
            if (!s_->waitChange(seen, deadline)) {
                // Given up: it must not come up later behind the caller's back.
                if (forget())
                    s_->deactivate(active);
                return deviceStateReason(*s_, device_);
            }
        }
    }

    // NetworkManager's saved connections that carry an 802.1X setting, by SSID.
    QMap<QByteArray, QString> profiles8021x() {
        QMap<QByteArray, QString> result;
        const auto paths = s_->objectPaths(
            s_->call(kSettingsPath, kSettingsIface, QStringLiteral("ListConnections")));
        for (const QString& path : paths) {
            // One blocking call for each saved connection. One that cannot be read is skipped, and
            // the others still count.
            const QDBusMessage r = s_->call(path, kConnectionIface, QStringLiteral("GetSettings"));
            if (!Shared::ok(r) || r.arguments().isEmpty())
                continue;
            const NMSettings settings = qdbus_cast<NMSettings>(r.arguments().first());
            if (settings.value(QStringLiteral("connection"))
                        .value(QStringLiteral("type"))
                        .toString() != QLatin1String("802-11-wireless") ||
                !settings.contains(QStringLiteral("802-1x")))
                continue;
            const QByteArray ssid = settings.value(QStringLiteral("802-11-wireless"))
                                        .value(QStringLiteral("ssid"))
                                        .toByteArray();
            // If several profiles carry the same SSID, the first one NetworkManager lists is kept.
            if (!ssid.isEmpty() && !result.contains(ssid))
                result.insert(ssid, path);
        }
        return result;
    }

    std::shared_ptr<Shared> s_;
    QString device_;
    // Emptied at the start of each associate() and set only when the request got no answer or an
    // error reply. A failure while the connection is coming up is told by the reason code alone.
    QString lastFailure_;
};

}  // namespace

NetworkManagerBackend::NetworkManagerBackend(NetworkManagerOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

NetworkManagerBackend::~NetworkManagerBackend() = default;

// Takes the first Wi-Fi device in the order NetworkManager lists them. If there is none, or the
// list cannot be read, the result is null. Each call makes a new interface object on the same
// Shared, so one interface can cancel what another has started on that device.
std::shared_ptr<Interface> NetworkManagerBackend::firstInterface() {
    const auto devices = shared_->objectPaths(
        shared_->call(kManagerPath, kManagerIface, QStringLiteral("GetDevices")));
    for (const QString& device : devices) {
        if (shared_->property(device, kDeviceIface, QStringLiteral("DeviceType")).toUInt() ==
            kDeviceTypeWifi)
            return std::make_shared<NmInterface>(shared_, device);
    }
    return nullptr;
}

}  // namespace lumora::wlan

#include "NetworkManagerWlan.moc"
