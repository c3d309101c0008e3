#pragma once
// The network configuration on Linux.
//
// Preferences: Linux has no store of network services, so ours is a property list in the data
// folder ("Config/NetworkPreferences.plist", 0600), written atomically, with the store's lock
// an advisory lock (flock) on "<file>.lock" that other processes honour too.
//
// Made-up services: every interface that is not a PPP link of one of our services gets a
// service with a stable ID, its type from sysfs (wireless, VLAN, WWAN, PPP, Ethernet). A PPP
// link of the PPPoE daemon (pppd linkname "lrnetd-<interface>") is PPP over Ethernet, or over
// IEEE80211 when that interface is wireless.
//
// Primary service: the interface of the kernel's IPv4 default route with the lowest metric
// (rtnetlink), mapped to its service; changes come from an rtnetlink watch.
//
// PPP over the card's modem port: "pppd call lumora-card <port> ..." as the user who runs the
// client (PppSystemFiles.h): the peers file that the installer put where only root can change
// it holds every option pppd keeps from other users (the passwordfd plug-in, linkname, noauth,
// the default route and its metric, the chat script, the link scripts), and the command adds
// only what any member of group dip may give. The link is "lumora-card", so a link that an
// earlier run started is found again by pppd's pid file. Before pppd runs, the reasons it
// could not dial are told apart (Status: NoProgram, NotPermitted outside group dip,
// NotInstalled without the peers file, AccessError for a port this user may not open).
// PPPoE over a network interface is the whole command line (plug-in, linkname = service ID,
// noauth), so only root can dial it; its default route gets the metric <metricBase + the
// service's place in the current set's order>.
// Either way the password goes through a pipe to pppd's passwordfd plug-in, never through
// arguments or the environment; pppd's lines go to the PPP log sink (NetConfig.h); its exit
// code is the link's LastCause and its exit ends the link in "disconnected".
//
// Counters come from /sys/class/net/<interface>/statistics.
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/netconfig/Backend.h"

namespace lumora::netconfig {

struct LinuxOptions {
    QString preferencesFile;
    QString sysfsRoot = QStringLiteral("/sys/class/net");
    QString runDir = QStringLiteral("/run");  // where pppd writes "ppp-<linkname>.pid"
    QString pppdProgram;                      // empty: "pppd" on PATH, else /usr/sbin/pppd
    QString peersFolder = QStringLiteral("/etc/ppp/peers");  // where our peers file lies
    int metricBase = 1;         // PPPoE links only: the card's metric is in its peers file
    bool watchRoutes = true;    // rtnetlink watch behind DynamicStore's change callbacks
    bool readAddresses = true;  // IPv4 addresses of the interfaces (getifaddrs)

    // The preferences in "<dataFolder>/Config/NetworkPreferences.plist".
    static LinuxOptions forDataFolder(const QString& dataFolder);
    // The client's data folder by the same rule as the data centre's: "$XDG_DATA_HOME/
    // LumoraClient", else "$HOME/.local/share/LumoraClient"; empty when neither is set.
    static QString defaultDataFolder();
};

class LinuxNetwork final : public Backend {
  public:
    explicit LinuxNetwork(LinuxOptions options);
    // Stops following the links; links that are up stay up (a later run finds them again).
    ~LinuxNetwork() override;

    const LinuxOptions& options() const { return options_; }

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

    // The pppd program's path (empty when missing; it may exist without this user being
    // allowed to run it).
    QString pppdPath() const;
    // Checks the primary service now and tells the watchers when it changed.
    void recheckPrimary();

  private:
    class Link;
    friend class Link;
    // Our stored services' links: pppd linkname -> service ID (the card's "lumora-card").
    std::map<QString, QString> ourLinks();
    void watchLoop(int wake);
    void stopWatch();

    LinuxOptions options_;
    std::mutex m_;
    std::map<QString, std::shared_ptr<Link>> links_;
    std::map<int, std::shared_ptr<std::function<void(const QStringList&)>>> watchers_;
    int nextWatcher_ = 1;
    QString lastPrimary_;
    std::thread watchThread_;
    int watchWake_[2] = {-1, -1};
};

}  // namespace lumora::netconfig
