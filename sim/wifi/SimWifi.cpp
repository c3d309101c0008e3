/*
 * Simulates a wireless interface in memory: a list of networks, whether the interface is present,
 * and at most one association, guarded by one mutex. A scenario is parsed completely before a
 * world is built from it, so a bad one yields an error text and no object. The interface objects
 * handed out keep no state of their own and forward to the world, so they share one association.
 * Calls that change the association record an event under the lock and pass it to the hook after
 * releasing it.
 */
#include "sim/wifi/SimWifi.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lumora::sim {

namespace {

// Matches the exact lower-case names. An unknown name gives nullopt, so a misspelt one stops the
// parse instead of passing as an open network.
std::optional<wlan::Security> securityNamed(const QString& name) {
    if (name == QLatin1String("open"))
        return wlan::Security::Open;
    if (name == QLatin1String("wep"))
        return wlan::Security::Wep;
    if (name == QLatin1String("personal"))
        return wlan::Security::Personal;
    if (name == QLatin1String("enterprise"))
        return wlan::Security::Enterprise;
    return std::nullopt;
}

// scan puts this name on a network and associate compares it with the credentials, so both must
// build it here: "Campus-1X" gives "sim-8021x:Campus-1X".
QString profileName(const QString& ssid) {
    return QStringLiteral("sim-8021x:") + ssid;
}

// Holds a plain reference, so the world must outlive the interfaces it hands out, even though
// callers share ownership of them.
class SimInterface final : public wlan::Interface {
  public:
    explicit SimInterface(SimWifiWorld& world) : world_(world) {}
    QString bsdName() const override { return world_.interfaceName(); }
    QString macAddress() const override { return world_.mac().toUpper(); }
    QList<wlan::Network> scan(const QString& ssid, int scanType) override {
        return world_.scan(ssid, scanType);
    }
    qint64 associate(const wlan::Network& network, const wlan::Credentials& c) override {
        return world_.associate(network, c);
    }
    void disassociate() override { world_.disassociate(); }
    int state() override {
        return world_.associatedSsid().isEmpty() ? wlan::kStateInactive : wlan::kStateRunning;
    }
    QString ssid() override { return world_.associatedSsid(); }

  private:
    SimWifiWorld& world_;
};

}  // namespace

std::unique_ptr<SimWifiWorld> SimWifiWorld::fromJson(const QByteArray& json, QString& error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    // False for broken JSON and also for valid JSON such as [1]; the latter has no parser error,
    // hence the text of its own.
    if (!doc.isObject()) {
        error = parse.error != QJsonParseError::NoError ? parse.errorString()
                                                        : QStringLiteral("not a JSON object");
        return nullptr;
    }
    const QJsonObject root = doc.object();
    std::vector<SimNetwork> networks;
    const QJsonArray list = root.value(QStringLiteral("networks")).toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject o = list.at(i).toObject();
        SimNetwork n;
        n.ssid = o.value(QStringLiteral("ssid")).toString();
        if (n.ssid.isEmpty()) {
            error = QStringLiteral("network %1 has no ssid").arg(i);
            return nullptr;
        }
        n.rssi = o.value(QStringLiteral("rssi")).toInt(-60);
        const auto security =
            securityNamed(o.value(QStringLiteral("security")).toString(QStringLiteral("open")));
        if (!security) {
            error = QStringLiteral("network %1: unknown security").arg(n.ssid);
            return nullptr;
        }
        n.security = *security;
        n.key = o.value(QStringLiteral("key")).toString();
        const QJsonObject users = o.value(QStringLiteral("users")).toObject();
        for (auto it = users.begin(); it != users.end(); ++it)
            n.users.emplace_back(it.key(), it.value().toString());
        // A saved profile with empty values differs from no profile: scan and associate test for
        // its presence.
        if (o.contains(QStringLiteral("profile"))) {
            const QJsonObject p = o.value(QStringLiteral("profile")).toObject();
            n.profile = std::make_pair(p.value(QStringLiteral("user")).toString(),
                                       p.value(QStringLiteral("password")).toString());
        }
        n.portal = o.value(QStringLiteral("portal")).toBool(false);
        n.inRange = o.value(QStringLiteral("inRange")).toBool(true);
        n.refused = o.value(QStringLiteral("refused")).toBool(false);
        networks.push_back(std::move(n));
    }
    return std::make_unique<SimWifiWorld>(root.value(QStringLiteral("interface")).toString(),
                                          root.value(QStringLiteral("mac")).toString(),
                                          std::move(networks));
}

std::unique_ptr<SimWifiWorld> SimWifiWorld::load(const QString& path, QString& error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return nullptr;
    }
    return fromJson(f.readAll(), error);
}

SimWifiWorld::SimWifiWorld(QString interface, QString mac, std::vector<SimNetwork> networks)
    : interface_(std::move(interface)), mac_(std::move(mac)), networks_(std::move(networks)) {
    // Reads the member, because the parameter has been moved from by now. An empty name means
    // there is no interface.
    present_ = !interface_.isEmpty();
}

std::shared_ptr<wlan::Interface> SimWifiWorld::firstInterface() {
    std::lock_guard g(m_);
    if (!present_)
        return nullptr;
    return std::make_shared<SimInterface>(*this);
}

void SimWifiWorld::setAssociationHook(std::function<void(const AssociationEvent&)> hook) {
    std::lock_guard g(m_);
    hook_ = std::move(hook);
}

void SimWifiWorld::notify(const std::optional<AssociationEvent>& event) {
    if (!event)
        return;
    // The copy lets the hook run unlocked: m_ is not recursive, so a hook calling back into the
    // world would otherwise deadlock. A hook replaced meanwhile may still receive this event.
    std::function<void(const AssociationEvent&)> hook;
    {
        std::lock_guard g(m_);
        hook = hook_;
    }
    if (hook)
        hook(*event);
}

void SimWifiWorld::setRssi(const QString& ssid, int rssi) {
    std::lock_guard g(m_);
    for (auto& n : networks_) {
        if (n.ssid == ssid)
            n.rssi = rssi;
    }
}

void SimWifiWorld::setInRange(const QString& ssid, bool inRange) {
    std::optional<AssociationEvent> dropped;
    {
        std::lock_guard g(m_);
        for (auto& n : networks_) {
            if (n.ssid != ssid)
                continue;
            n.inRange = inRange;
            // Several entries may share an ssid; the first match clears associated_, so the drop
            // is recorded once. Coming back into range doesn't restore the association.
            if (!inRange && associated_ == ssid) {
                dropped = AssociationEvent{interface_, ssid, n.portal, false};
                associated_.clear();
            }
        }
    }
    notify(dropped);
}

// Takes effect at the next associate; an existing association stays.
void SimWifiWorld::setRefused(const QString& ssid, bool refused) {
    std::lock_guard g(m_);
    for (auto& n : networks_)
        if (n.ssid == ssid)
            n.refused = refused;
}

void SimWifiWorld::setInterfacePresent(bool present) {
    std::optional<AssociationEvent> dropped;
    {
        std::lock_guard g(m_);
        present_ = present && !interface_.isEmpty();
        if (!present_ && !associated_.isEmpty()) {
            dropped = AssociationEvent{interface_, associated_, portalOf(associated_), false};
            associated_.clear();
        }
    }
    notify(dropped);
}

bool SimWifiWorld::portalOf(const QString& ssid) const {
    for (const auto& n : networks_) {
        if (n.ssid == ssid)
            return n.portal;
    }
    return false;
}

int SimWifiWorld::scanCount(int scanType) const {
    std::lock_guard g(m_);
    return scanType >= 0 && scanType <= 2 ? scans_[scanType] : 0;
}

int SimWifiWorld::associationCount() const {
    std::lock_guard g(m_);
    return associations_;
}

QString SimWifiWorld::associatedSsid() const {
    std::lock_guard g(m_);
    return present_ ? associated_ : QString();
}

QList<wlan::Network> SimWifiWorld::scan(const QString& ssid, int scanType) {
    std::lock_guard g(m_);
    // Counted even when the interface is absent and the result is empty; types outside 0 to 2 are
    // not counted.
    if (scanType >= 0 && scanType <= 2)
        ++scans_[scanType];
    QList<wlan::Network> found;
    if (!present_)
        return found;
    for (const auto& n : networks_) {
        if (!n.inRange || (!ssid.isEmpty() && n.ssid != ssid))
            continue;
        wlan::Network w;
        w.ssid = n.ssid;
        w.rssi = n.rssi;
        w.security = n.security;
        if (n.security == wlan::Security::Enterprise && n.profile)
            w.profile8021x = profileName(n.ssid);
        w.handle = n.ssid;
        // Entries with the same ssid are reported once, with the strongest signal: -70 then -50
        // gives one network at -50, in the first one's place. Equal values keep the first.
        const auto same = std::find_if(found.begin(), found.end(),
                                       [&](const wlan::Network& f) { return f.ssid == w.ssid; });
        if (same == found.end())
            found.append(w);
        else if (w.rssi > same->rssi)
            *same = w;
    }
    return found;
}

qint64 SimWifiWorld::associate(const wlan::Network& network, const wlan::Credentials& c) {
    // Slot 0 is the association that ends, slot 1 the one that begins. From A to B with fitting
    // credentials: A down, B up, result 0. From A to B with a wrong key: A down only, result 7.
    // Joining A again with the right key fills neither.
    std::optional<AssociationEvent> events[2];
    qint64 result = 0;
    {
        std::lock_guard g(m_);
        ++associations_;
        const auto it = std::find_if(networks_.begin(), networks_.end(), [&](const SimNetwork& n) {
            return n.ssid == network.ssid && n.inRange;
        });
        // This return and the next leave an existing association alone and send no event, unlike
        // wrong credentials further down.
        if (!present_ || it == networks_.end())
            return kReasonNotFound;
        if (it->refused)
            return wlan::kReasonNotAuthorized;
        bool fits = false;
        switch (it->security) {
            case wlan::Security::Open:
                fits = true;
                break;
            case wlan::Security::Wep:
            case wlan::Security::Personal:
                // An empty stored key never fits; without that test an empty passphrase would join
                // a protected network whose scenario names no key.
                fits = c.kind == wlan::Credentials::Kind::Passphrase && c.passphrase == it->key &&
                       !it->key.isEmpty();
                break;
            case wlan::Security::Enterprise:
                // The credentials only name the profile; user and password come from the saved
                // one. If that holds alice/old while the network accepts alice/pw, the pair is not
                // found and the result is 7.
                fits =
                    c.kind == wlan::Credentials::Kind::Profile8021x && it->profile &&
                    c.profile == profileName(it->ssid) &&
                    std::find(it->users.begin(), it->users.end(), *it->profile) != it->users.end();
                break;
        }
        if (!associated_.isEmpty() && associated_ != it->ssid)
            events[0] = AssociationEvent{interface_, associated_, portalOf(associated_), false};
        if (fits) {
            if (associated_ != it->ssid)
                events[1] = AssociationEvent{interface_, it->ssid, it->portal, true};
            associated_ = it->ssid;
        } else {
            // A failed attempt leaves the interface unassociated, as a real one does.
            if (associated_ == it->ssid)
                events[0] = AssociationEvent{interface_, associated_, it->portal, false};
            associated_.clear();
            result = kReasonNoSecrets;
        }
    }
    // In this order the hook sees the old network go before the new one comes. The lock's scope
    // has to end first, as notify takes the same mutex.
    notify(events[0]);
    notify(events[1]);
    return result;
}

void SimWifiWorld::disassociate() {
    std::optional<AssociationEvent> dropped;
    {
        std::lock_guard g(m_);
        if (!associated_.isEmpty()) {
            dropped = AssociationEvent{interface_, associated_, portalOf(associated_), false};
            associated_.clear();
        }
    }
    notify(dropped);
}

}  // namespace lumora::sim
