#pragma once
// The machine's wireless interface as the network manager uses it: the first interface (there
// may be none), scans, the networks in range, association and its error, disassociation, the
// interface's state, current SSID, name and MAC address.
//
// Backends are installed per process, like the clock: NetworkManager over D-Bus for the real
// client (the default), a simulated radio world for tests and the demo (sim/wifi).
//
// Thread contract: every call may come from any thread and may block (a D-Bus round trip, a
// scan, an association), each bounded by its backend's time-outs on the injectable clock.
// Never call them on the main thread while it must stay responsive.
#include <QList>
#include <QString>
#include <memory>

namespace lumora::wlan {

enum class Security {
    Open,
    Wep,
    Personal,    // WPA/WPA2/WPA3 with a passphrase
    Enterprise,  // 802.1X
};

struct Network {
    QString ssid;
    int rssi = 0;  // dBm
    Security security = Security::Open;
    // The saved 802.1X profile for this network (backend's name for it), empty when none.
    QString profile8021x;
    // Backend's handle of the network (an access point), passed back to associate().
    QString handle;

    bool operator==(const Network&) const = default;
};

// How a scan looks: 2 takes the networks the interface already knows, 1 asks for a new scan
// of every network, 0 asks for a new scan directed at the given SSID.
enum ScanType : int { kScanDirected = 0, kScanFull = 1, kScanCached = 2 };

struct Credentials {
    enum class Kind { None, Passphrase, Profile8021x };
    Kind kind = Kind::None;
    QString passphrase;  // Passphrase: the network's key
    QString profile;     // Profile8021x: Network::profile8021x
};

// associate() results of this program's own, beside 0 and the backend's reasons (NetworkManager's
// device state reasons, all positive).
inline constexpr qint64 kReasonNotAuthorized = -1;  // the system's policy refused this user
inline constexpr qint64 kReasonCancelled = -2;      // disassociate() came before the outcome
inline constexpr qint64 kReasonNoAnswer = -3;       // the system never answered the request

// The interface state; 4 is associated and running.
enum InterfaceState : int {
    kStateInactive = 0,
    kStateScanning = 1,
    kStateAuthenticating = 2,
    kStateAssociating = 3,
    kStateRunning = 4,
};

class Interface {
  public:
    virtual ~Interface() = default;
    virtual QString bsdName() const = 0;
    // "AA:BB:CC:DD:EE:FF", upper case; empty when unknown.
    virtual QString macAddress() const = 0;
    // The networks of a scan (`ssid` empty: all), duplicates of an SSID merged into the
    // strongest, in the order found.
    virtual QList<Network> scan(const QString& ssid, int scanType) = 0;
    // Associates with a network of an earlier scan. 0 on success, else the backend's reason or
    // one of the kReason constants above. May wait for the user to answer the system's
    // authorisation prompt; disassociate() from another thread ends the wait.
    virtual qint64 associate(const Network& network, const Credentials& credentials) = 0;
    // Why the last associate() of this object failed, in the system's words, for logs; empty
    // when it did not fail or the backend has nothing to say.
    virtual QString lastFailure() const { return {}; }
    // Ends what this program's associations started: a request still waiting for its answer,
    // and the connections it brought up. Another program's connection on the interface stays.
    virtual void disassociate() = 0;
    virtual int state() = 0;
    // The SSID associated now; empty when none.
    virtual QString ssid() = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The first wireless interface of the machine, or nullptr.
    virtual std::shared_ptr<Interface> firstInterface() = 0;
};

// The installed backend; NetworkManager on the system bus unless another was installed.
Backend& current();
// Installs `backend` (nullptr: the default again). The caller keeps it alive until it is
// replaced and no thread uses it any more.
void install(Backend* backend);

class ScopedBackend {
  public:
    explicit ScopedBackend(Backend& b) { install(&b); }
    ~ScopedBackend() { install(nullptr); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

// RSSI in dBm of a signal given in percent (0..100), the only figure NetworkManager gives.
int rssiFromPercent(int percent);

}  // namespace lumora::wlan
