#pragma once
// The backends of the network configuration. One is installed per process, like the clock:
// the Linux one by default, the simulated one under LUMORA_SIMULATION (SimulatedNetwork.h),
// or one a test installs with ScopedBackend. Objects made through NetConfig.h keep the
// backend they were made with.
//
// A backend keeps the stored preferences and their lock, reports the made-up services of
// interfaces it did not set up, answers the dynamic store and keeps one PppLink per service for
// as long as it lives.
#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/netconfig/NetConfig.h"

namespace lumora::netconfig {

// The store's lock, held while the object lives.
class PreferencesLock {
  public:
    virtual ~PreferencesLock() = default;
};

// What a PPP link is started with: the service's entities and the caller's options, merged.
struct PppDial {
    QString serviceId;
    bool overEthernet = false;  // PPPoE: `deviceName` is the network interface it runs over
    QString deviceName;  // the modem's "DeviceName", or the PPPoE service's network interface
    QString devicePath;  // the modem's, resolved through the modem resolver; empty when unknown
    QString user;
    QString password;
    QString remoteAddress;  // the number to dial
    QString modemVendor, modemModel;
    int orderPosition = -1;  // the service's place in the current set's order, -1 when not in it
};

// The live link of one PPP service.
class PppLink {
  public:
    using Observer = std::function<void(const StatusEvent&)>;
    virtual ~PppLink() = default;

    virtual ConnectionStatus status() = 0;
    virtual QVariantMap extendedStatus() = 0;
    virtual QVariantMap statistics() = 0;
    virtual Status start(const PppDial& dial) = 0;
    virtual Status stop() = 0;

    // Observers are called on the backend's threads, with no lock of the link held.
    int addObserver(Observer observer);
    void removeObserver(int id);

  protected:
    void notify(const StatusEvent& event);

  private:
    std::mutex observersMutex_;
    std::map<int, std::shared_ptr<Observer>> observers_;
    int nextObserver_ = 1;
};

class Backend : public std::enable_shared_from_this<Backend> {
  public:
    virtual ~Backend() = default;

    // The installed backend; the default one is made on first use.
    static std::shared_ptr<Backend> current();
    // Installs `backend` (null: the default again).
    static void install(std::shared_ptr<Backend> backend);

    virtual bool authorize(std::uint32_t flags) = 0;

    // The stored tree and a version that changes whenever it is written (by anyone).
    virtual Status readPreferences(QVariantMap& tree, QByteArray& version) = 0;
    // The store's lock; null with `error` set when it cannot be had.
    virtual std::unique_ptr<PreferencesLock> lockPreferences(bool wait, Status& error) = 0;
    // Writes the tree (the caller holds the lock); the new version on success.
    virtual Status writePreferences(const QVariantMap& tree, QByteArray& version) = 0;
    virtual Status applyPreferences(const QVariantMap& tree) = 0;
    // Services for interfaces not set up through the preferences, given the stored tree.
    virtual std::vector<Service> madeUpServices(const QVariantMap& storedTree) = 0;

    virtual QVariant dynamicValue(const QString& key) = 0;
    // `changed` runs on a backend thread with the changed keys; returns an id for removal.
    virtual int addDynamicWatcher(std::function<void(const QStringList&)> changed) = 0;
    virtual void removeDynamicWatcher(int id) = 0;

    // The link of a PPP service (the same object for every call with that ID).
    virtual std::shared_ptr<PppLink> pppLink(const QString& serviceId) = 0;

    virtual std::optional<std::vector<InterfaceInfo>> interfaces() = 0;
    virtual std::int64_t secondsSinceBoot() = 0;
};

// Installs a backend for its lifetime (tests).
class ScopedBackend {
  public:
    explicit ScopedBackend(std::shared_ptr<Backend> backend) {
        Backend::install(std::move(backend));
    }
    ~ScopedBackend() { Backend::install(nullptr); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

// Helpers the backends share.
namespace tree {
QVariant get(const QVariantMap& root, const QString& path);
bool set(QVariantMap& root, const QString& path, const QVariant& value);
bool remove(QVariantMap& root, const QString& path);
// An empty store: one set "Automatic", current, with no services.
QVariantMap initial();
// The services of a stored tree.
std::vector<Service> services(const QVariantMap& root);
QString currentSetId(const QVariantMap& root);
QStringList serviceOrder(const QVariantMap& root, const QString& setId);
}  // namespace tree

}  // namespace lumora::netconfig
