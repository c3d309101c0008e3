#pragma once
// The system network configuration as the connections use it: the network preferences
// (services, their interface chain, entities, sets and the service order, with lock, commit
// and apply), the dynamic store's primary IPv4 service with a change watch, a PPP connection
// per service, the interface list with its counters and the seconds since boot.
//
// Everything goes through the backend installed for the process (Backend.h): the Linux one,
// the simulated one under LUMORA_SIMULATION, or one a test installs.
//
// Errors: a call that fails sets this thread's last error (lastError(), a Status code); a call
// that succeeds sets it to 0. Texts never carry a password.
//
// Threads: the free functions, DynamicStore and PppConnection may be used from any thread.
// A Preferences object is one thread's view at a time (its calls are serialised, but its
// lock belongs to the object, not to a thread). Callbacks run on the RunLoop they were
// scheduled on, never on the caller's thread during schedule().
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/RunLoop.h"
#include "platform/netconfig/PppCodes.h"

namespace lumora::netconfig {

// ---- Names ---------------------------------------------------------------------------------

// Interface types ("Type" of "/NetworkServices/<id>/Interface") and PPP subtypes.
inline constexpr QLatin1String kTypePPP("PPP");
inline constexpr QLatin1String kTypeModem("Modem");
inline constexpr QLatin1String kTypeSerial("Serial");
inline constexpr QLatin1String kTypeEthernet("Ethernet");
inline constexpr QLatin1String kTypeIEEE80211("IEEE80211");
inline constexpr QLatin1String kTypeVLAN("VLAN");
inline constexpr QLatin1String kTypeWWAN("WWAN");
inline constexpr QLatin1String kSubTypePPPSerial("PPPSerial");
inline constexpr QLatin1String kSubTypePPPoE("PPPoE");

// Keys of the interface entity.
inline constexpr QLatin1String kKeyType("Type");
inline constexpr QLatin1String kKeySubType("SubType");
inline constexpr QLatin1String kKeyDeviceName("DeviceName");
inline constexpr QLatin1String kKeyHardware("Hardware");
inline constexpr QLatin1String kKeyUserDefinedName("UserDefinedName");

// Entities of a service ("/NetworkServices/<id>/<entity>") and of a connection's options,
// extended status and statistics.
inline constexpr QLatin1String kEntityInterface("Interface");
inline constexpr QLatin1String kEntityPPP("PPP");
inline constexpr QLatin1String kEntityModem("Modem");
inline constexpr QLatin1String kEntityIPv4("IPv4");
inline constexpr QLatin1String kPPPAuthName("AuthName");
inline constexpr QLatin1String kPPPAuthPassword("AuthPassword");
inline constexpr QLatin1String kPPPCommRemoteAddress("CommRemoteAddress");
inline constexpr QLatin1String kPPPACSPEnabled("ACSPEnabled");
inline constexpr QLatin1String kModemDeviceVendor("DeviceVendor");
inline constexpr QLatin1String kModemDeviceModel("DeviceModel");
inline constexpr QLatin1String kStatus("Status");               // extended status, and its "PPP"
inline constexpr QLatin1String kPPPConnectTime("ConnectTime");  // seconds since boot
inline constexpr QLatin1String kPPPLastCause("LastCause");      // pppd's exit code
inline constexpr QLatin1String kPPPInterfaceName("InterfaceName");
inline constexpr QLatin1String kIPv4Addresses("Addresses");
inline constexpr QLatin1String kBytesIn("BytesIn");
inline constexpr QLatin1String kBytesOut("BytesOut");
inline constexpr QLatin1String kPacketsIn("PacketsIn");
inline constexpr QLatin1String kPacketsOut("PacketsOut");
inline constexpr QLatin1String kErrorsIn("ErrorsIn");
inline constexpr QLatin1String kErrorsOut("ErrorsOut");

// The dynamic store's key of the primary IPv4 service and the entries of its value.
inline constexpr QLatin1String kGlobalIPv4Key("State:/Network/Global/IPv4");
inline constexpr QLatin1String kPrimaryService("PrimaryService");
inline constexpr QLatin1String kPrimaryInterface("PrimaryInterface");
inline constexpr QLatin1String kRouter("Router");

// ---- Errors --------------------------------------------------------------------------------

enum class Status : int {
    Ok = 0,
    Failed = 1001,
    InvalidArgument = 1002,
    AccessError = 1003,   // no rights, or a service the system made up (read-only)
    NoKey = 1004,         // no such service, set or path
    Locked = 1005,        // the preferences are locked by someone else
    Stale = 1006,         // the stored preferences changed since this object read them
    NoStore = 1007,       // the preferences cannot be read or written
    NoDevice = 1008,      // the modem's port is unknown or missing
    Busy = 1009,          // the connection is not disconnected
    NoProgram = 1010,     // pppd (or chat) is missing
    NotLocked = 1011,     // unlock() without the lock
    NotPermitted = 1012,  // pppd is there but this user may not run it (not in group dip)
    NotInstalled = 1013,  // the dial-up's system files (pppd's peers file) are not installed
};

// This thread's last error (0 after a call that succeeded).
int lastError();
QString errorText(int code);

// ---- Authorization ---------------------------------------------------------------------------

enum AuthorizationFlags : std::uint32_t {
    kAuthInteractionAllowed = 1u << 0,
    kAuthExtendRights = 1u << 1,
    kAuthPreAuthorize = 1u << 4,  // the three together: 19
};

class Authorization {
  public:
    explicit Authorization(std::uint32_t flags) : flags_(flags) {}
    std::uint32_t flags() const { return flags_; }

  private:
    std::uint32_t flags_;
};

// Null when the backend gives no authorization (the preferences may still open without).
std::shared_ptr<Authorization> createAuthorization(std::uint32_t flags);

// ---- Interfaces and services -----------------------------------------------------------------

// One layer of a service's interface chain.
struct Interface {
    QString type;        // kTypePPP, kTypeModem, kTypeEthernet, kTypeIEEE80211, ...
    QString subType;     // PPP: kSubTypePPPSerial, kSubTypePPPoE
    QString deviceName;  // the modem port's base name, or the network interface's name
    QString hardware;    // "Modem", "Ethernet", "AirPort", ...
    std::shared_ptr<const Interface> beneath;  // the layer under this one, or null

    bool isValid() const { return !type.isEmpty(); }
    // The modem interface of a data card's Modem port (its base name, as the device list
    // names it).
    static Interface modem(const QString& deviceName);
    // A PPP interface layered over `beneath` (a modem: PPPSerial; Ethernet or IEEE80211:
    // PPPoE); nullopt over anything else.
    static std::optional<Interface> ppp(const Interface& beneath);
    // The service's "Interface" entity and back (the chain below is derived from its keys).
    QVariantMap toEntity() const;
    static Interface fromEntity(const QVariantMap& entity);
};

struct Service {
    QString id;
    QString name;
    Interface interface;  // invalid when the service has none
    bool madeUp = false;  // a service the system reports for an interface we did not set up;
                          // it cannot be changed or removed and is never stored
};

// ---- Preferences ------------------------------------------------------------------------------

class Backend;
class PreferencesLock;

class Preferences {
  public:
    // Opens the preferences under `clientName` (with `authorization` when given). Null, with
    // the last error, when they cannot be read.
    static std::shared_ptr<Preferences> open(const QString& clientName,
                                             std::shared_ptr<Authorization> authorization = {});
    ~Preferences();  // releases a lock it still holds
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    const QString& clientName() const { return clientName_; }
    bool hasAuthorization() const { return authorization_ != nullptr; }

    // This object's view: what was stored when it was opened (or last committed), with its own
    // changes, and the made-up services under "/NetworkServices".
    QVariant value(
        const QString& path) const;  // "/NetworkServices/<id>/Interface"; invalid if none
    bool setValue(const QString& path, const QVariantMap& value);
    bool removeValue(const QString& path);

    std::vector<Service> services() const;  // stored ones by ID, then the made-up ones
    std::optional<Service> service(const QString& id) const;
    // A new service over `interface` (no name, not in any set). Its ID is an upper-case UUID.
    std::optional<QString> createService(const Interface& interface);
    // Removes the service and its place in every set.
    bool removeService(const QString& id);
    bool setServiceName(const QString& id, const QString& name);
    // Adds the default entities of the service's interface where missing (PPP over a modem:
    // "PPP", "Modem", "IPv4" by PPP; an Ethernet or wireless service: "IPv4" by DHCP).
    bool establishDefaultConfiguration(const QString& id);
    QVariantMap entity(const QString& id, const QString& entityType) const;
    bool setEntity(const QString& id, const QString& entityType, const QVariantMap& value);

    QString currentSetId() const;  // empty when there is none
    QStringList setIds() const;
    // Adds the service to the set and at the end of its order (when not there yet).
    bool addServiceToSet(const QString& setId, const QString& serviceId);
    QStringList serviceOrder(const QString& setId) const;
    bool setServiceOrder(const QString& setId, const QStringList& order);

    // The lock is the store's, across processes. lock(false) fails at once when another holds
    // it (Locked); lock(true) waits. Both fail (Stale) when the store changed since this
    // object read it: open the preferences again.
    bool lock(bool wait);
    bool unlock();
    bool isLocked() const;
    // Writes this object's view (made-up services left out); takes the lock for the write
    // when it is not held. Bad input never leaves a half-written store.
    bool commit();
    // Makes the committed preferences the running ones.
    bool apply();

  private:
    Preferences(std::shared_ptr<Backend> backend, QString clientName,
                std::shared_ptr<Authorization> authorization);
    bool fail(Status s) const;
    bool ok() const;
    QVariantMap view() const;
    bool isMadeUp(const QString& id) const;

    std::shared_ptr<Backend> backend_;
    QString clientName_;
    std::shared_ptr<Authorization> authorization_;
    mutable std::recursive_mutex m_;
    QVariantMap tree_;    // the stored tree with this object's changes
    QByteArray version_;  // of the stored tree this object read
    std::vector<Service> madeUp_;
    std::unique_ptr<PreferencesLock> lock_;
};

// ---- Dynamic store --------------------------------------------------------------------------

class DynamicStore : public std::enable_shared_from_this<DynamicStore> {
  public:
    using Callback = std::function<void(const QStringList& changedKeys)>;

    static std::shared_ptr<DynamicStore> create(const QString& name, Callback callback = {});
    ~DynamicStore();

    // kGlobalIPv4Key: a map with kPrimaryService, kPrimaryInterface (and kRouter when known);
    // invalid when there is no primary service. Other keys: invalid.
    QVariant value(const QString& key) const;
    bool setNotificationKeys(const QStringList& keys);
    // The callback runs on `loop` after each change of a watched key, until unschedule() or
    // the end of this object. False when the loop has ended or another loop is scheduled.
    bool schedule(const std::shared_ptr<RunLoop>& loop);
    void unschedule();

  private:
    struct State;
    DynamicStore(std::shared_ptr<Backend> backend, QString name, Callback callback);
    std::shared_ptr<Backend> backend_;
    // What the backend's watcher reaches. It does not own the backend: a watcher may hold it
    // last, on the backend's own thread, and ending the backend there would have that thread
    // wait for itself.
    std::shared_ptr<State> state_;
};

// "PrimaryService" of kGlobalIPv4Key, through a store of its own; empty when none.
QString primaryService();

// ---- PPP connection -----------------------------------------------------------------------

enum class ConnectionStatus : int {
    Invalid = -1,
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
};

struct StatusEvent {
    ConnectionStatus status;
    int pppStatus;  // PppCodes.h
};

// The connection status a PPP status (PppCodes.h) shows as.
inline ConnectionStatus connectionStatusOf(int pppStatus) {
    switch (pppStatus) {
        case kPppIdle:
            return ConnectionStatus::Disconnected;
        case kPppRunning:
            return ConnectionStatus::Connected;
        case kPppTerminating:
        case kPppDisconnectingLink:
            return ConnectionStatus::Disconnecting;
        default:
            return ConnectionStatus::Connecting;
    }
}

class PppLink;

// The connection of one PPP service. Every object of a service sees the same link: a link
// that is up outside this object (started by an earlier run, or another object) shows as
// connected, and may be stopped.
class PppConnection : public std::enable_shared_from_this<PppConnection> {
  public:
    using Callback = std::function<void(const StatusEvent&)>;

    // Null (last error: NoKey for an unknown service, InvalidArgument for one that is not PPP)
    // when no connection can be made.
    static std::shared_ptr<PppConnection> create(const QString& serviceId, Callback callback = {});
    ~PppConnection();

    const QString& serviceId() const { return serviceId_; }
    ConnectionStatus status() const;
    // { "Status": n, "PPP": { "Status": p, "LastCause": e, "ConnectTime": s (when up),
    //   "InterfaceName": i }, "IPv4": { "Addresses": [a] } (when up) }
    QVariantMap extendedStatus() const;
    // { "PPP": { "BytesIn", "BytesOut", "PacketsIn", "PacketsOut", "ErrorsIn", "ErrorsOut" } }
    QVariantMap statistics() const;

    // Starts the link with the service's "PPP" and "Modem" entities, overridden by
    // `userOptions` (same entities). PPP over a modem dials the remote address; PPPoE runs over
    // the service's network interface and asks for the remote address as its PPPoE service
    // name (any, when empty). False, with the last error, when it cannot start: Busy when not
    // disconnected, NoDevice when the modem port cannot be resolved or the network interface
    // is missing, NoProgram, InvalidArgument for a remote address that is no dial string (no
    // service name for PPPoE).
    bool start(const QVariantMap& userOptions, bool linger = false);
    // Stops the link, also one this object did not start (true when it is down already).
    // False (AccessError) when the process that runs it may not be stopped by us.
    bool stop(bool forceDisconnect = true);

    // Status changes (every change of the status or of the PPP status) reach the callback on
    // `loop`. False when the loop has ended or another is scheduled.
    bool schedule(const std::shared_ptr<RunLoop>& loop);
    void unschedule();

  private:
    struct State;
    PppConnection(QString serviceId, std::shared_ptr<Backend> backend,
                  std::shared_ptr<PppLink> link, Callback callback);
    QString serviceId_;
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<PppLink> link_;
    // What the link's observer reaches. It owns neither the backend nor the link: an observer
    // may hold it last, on the backend's own thread, and ending the backend there would have
    // that thread wait for itself.
    std::shared_ptr<State> state_;
};

// ---- Network interfaces ---------------------------------------------------------------------

enum InterfaceFlags : std::uint32_t {
    kInterfaceUp = 0x1,
    kInterfaceRunning = 0x40,
};

struct InterfaceInfo {
    QString name;  // "eth0", "wlan0", "ppp0"
    QString type;  // kTypeEthernet, kTypeIEEE80211, kTypePPP, kTypeVLAN, kTypeWWAN, "Loopback", ...
    std::uint32_t flags = 0;
    QString hardwareAddress;  // "02:00:00:AA:BB:CC", empty when none
    QString ipv4;             // empty when none
    std::uint64_t bytesIn = 0, bytesOut = 0, packetsIn = 0, packetsOut = 0;
    std::uint64_t errorsIn = 0, errorsOut = 0;
};

// Every interface in the system's order; nullopt (last error) when the list cannot be read.
std::optional<std::vector<InterfaceInfo>> interfaces();

// Seconds since the system started (on the backend's clock).
std::int64_t secondsSinceBoot();

// ---- Why a dial fails -----------------------------------------------------------------------

// What the user can do something about when a dial over the modem cannot be made: from
// start()'s error (0 when the link started) or, for a link that ended before it was up, its
// "LastCause" (pppd's exit code, PppCodes.h). None for everything else (the network's answer,
// a line that dropped).
enum class DialFault {
    None,
    NoProgram,        // pppd is not installed
    NotPermitted,     // this user may not run pppd (not in group dip)
    NotInstalled,     // our peers file is missing
    PortForbidden,    // this user may not open the card's modem port
    PortUnavailable,  // pppd could not lock or open the modem port
    OptionRefused,    // pppd refused an option (an old or changed peers file)
    NoKernelSupport,  // no /dev/ppp
};
DialFault dialFault(int startError, int lastCause);

// Where the lines pppd writes about our dials go (the client's log); empty: nowhere. Called on
// the backend's threads, one line at a time, without the link's lock.
using PppLogSink = std::function<void(const QString& line)>;
void setPppLogSink(PppLogSink sink);
void logPppLine(const QString& line);

// ---- Modem ports ----------------------------------------------------------------------------

// Maps a modem "DeviceName" (a port's base name from the device list) to the path to open;
// empty when unknown. The connection manager installs one from the data card's record.
using ModemResolver = std::function<QString(const QString& deviceName)>;
void setModemResolver(ModemResolver resolver);
QString resolveModem(const QString& deviceName);

}  // namespace lumora::netconfig
