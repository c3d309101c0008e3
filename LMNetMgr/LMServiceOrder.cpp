/*
 * Rebuilds the dial-up service in the system network configuration, updates its modem entry, and
 * sorts the current set's services by connection type. Each public operation opens its own
 * preferences session and takes PreferencesLock around its writes, which end with commit and
 * apply. The lock object releases in its destructor, so an early return needs no unlock. Sorting
 * ranks the services first and compares only those ranks, so the preferences are not read during
 * the sort.
 */
#include "LMNetMgr/LMServiceOrder.h"

#include <algorithm>
#include <vector>

#include "LMDataMgr/Console.h"
#include "platform/netconfig/NetConfig.h"

namespace nc = lumora::netconfig;

namespace {

// For service "A1" this gives "/NetworkServices/A1/Interface", the entry getServiceOrder() reads
// its type from.
QString interfacePath(const QString& serviceId) {
    return QStringLiteral("/NetworkServices/%1/Interface").arg(serviceId);
}

bool isModemOn(const nc::Interface& iface, const QString& port) {
    return iface.type == nc::kTypeModem && iface.deviceName == port;
}

}  // namespace

namespace lmnet {

std::shared_ptr<nc::Preferences> openNetworkPreferences() {
    const auto auth = nc::createAuthorization(nc::kAuthInteractionAllowed | nc::kAuthExtendRights |
                                              nc::kAuthPreAuthorize);
    return nc::Preferences::open(QString::fromLatin1(kPreferencesClientName), auth);
}

// Works in two phases: the loop removes services that carry the dial name and looks for a modem to
// reuse, then a new service is built under a second lock. A setup step that fails returns before
// the final commit; the removals have been committed on their own by then.
std::optional<QString> createDialService(const QString& modemPort) {
    if (modemPort.isEmpty())
        return std::nullopt;
    const auto prefs = openNetworkPreferences();
    if (!prefs)
        return std::nullopt;
    const QString name = QString::fromLatin1(kDialServiceName);

    // The modem interface to build on: only one on the card's own port. Another port's
    // interface would dial a different device, and anything that is not a modem cannot
    // carry the dial at all, so without a PPP service on this port a new modem interface for
    // it is made.
    std::optional<nc::Interface> modem;
    for (const nc::Service& s : prefs->services()) {
        // Services without a usable interface, or marked madeUp, are neither removed nor taken as
        // a source for the modem.
        if (!s.interface.isValid() || s.madeUp)
            continue;
        // Duplicates of the name all go, since the loop carries on after each. The continue also
        // keeps a removed service from supplying the modem.
        if (s.name == name) {
            lmnet::PreferencesLock lock(*prefs);
            if (!lock.held()) {
                lumora::consoleLine(QStringLiteral("CreateService:cannot SCPreferencesLocks"));
                return std::nullopt;
            }
            prefs->removeService(s.id);
            prefs->commit();
            prefs->apply();
            continue;
        }
        // The first match wins. `beneath` is tested before it is dereferenced, as a PPP interface
        // may come without a lower layer.
        if (!modem && s.interface.type == nc::kTypePPP && s.interface.beneath &&
            isModemOn(*s.interface.beneath, modemPort))
            modem = *s.interface.beneath;
    }
    if (!modem)
        modem = nc::Interface::modem(modemPort);
    const std::optional<nc::Interface> ppp = nc::Interface::ppp(*modem);
    if (!ppp)
        return std::nullopt;

    // Held until the function returns, so creating, filling, joining the set, commit and apply
    // fall under one lock.
    lmnet::PreferencesLock lock(*prefs);
    if (!lock.held())
        return std::nullopt;
    const std::optional<QString> id = prefs->createService(*ppp);
    if (!id || !prefs->setServiceName(*id, name))
        return std::nullopt;
    // Merges rather than overwrites: a key the new service already has keeps its value, and only
    // absent keys are inserted.
    const auto addMissing = [&](const QString& entity, const QVariantMap& values) {
        QVariantMap present = prefs->entity(*id, entity);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (!present.contains(it.key()))
                present.insert(it.key(), it.value());
        return prefs->setEntity(*id, entity, present);
    };
    if (!addMissing(nc::kEntityPPP,
                    {{nc::kPPPAuthName, QStringLiteral("Corvinet_3G")},
                     {nc::kPPPCommRemoteAddress, QString::fromLatin1(kDialRemoteAddress)},
                     {nc::kPPPACSPEnabled, 1}}) ||
        !addMissing(nc::kEntityModem, {{nc::kModemDeviceVendor, QStringLiteral("Other")},
                                       {nc::kModemDeviceModel, modemPort}}))
        return std::nullopt;
    if (!prefs->establishDefaultConfiguration(*id))
        return std::nullopt;
    // The service has to join the current set, because resort() orders that set alone.
    const QString set = prefs->currentSetId();
    if (set.isEmpty() || !prefs->addServiceToSet(set, *id))
        return std::nullopt;
    if (!prefs->commit() || !prefs->apply())
        return std::nullopt;
    return id;
}

// Other keys of the entity survive because it is read, changed and written back whole. Unlike
// addMissing above, vendor and model replace what was there.
bool setDialServiceModem(const QString& serviceId, const QString& deviceModel) {
    const auto prefs = openNetworkPreferences();
    if (!prefs)
        return false;
    QVariantMap modem = prefs->entity(serviceId, nc::kEntityModem);
    modem.insert(nc::kModemDeviceVendor, QStringLiteral("Other"));
    modem.insert(nc::kModemDeviceModel, deviceModel);
    lmnet::PreferencesLock lock(*prefs);
    return lock.held() && prefs->setEntity(serviceId, nc::kEntityModem, modem) && prefs->commit() &&
           prefs->apply();
}

}  // namespace lmnet

// PPP ranks first only with the serial or PPPoE subtype; another PPP subtype falls through to
// kRankOther. A missing entry yields empty strings and ends there too.
int LMServiceOrder::getServiceOrder(const QString& serviceId, nc::Preferences& prefs) {
    const QVariantMap iface = prefs.value(interfacePath(serviceId)).toMap();
    const QString type = iface.value(nc::kKeyType).toString();
    const QString subType = iface.value(nc::kKeySubType).toString();
    if (type == nc::kTypePPP && (subType == nc::kSubTypePPPSerial || subType == nc::kSubTypePPPoE))
        return kRankPPP;
    if (type == nc::kTypeEthernet)
        return kRankEthernet;
    if (type == nc::kTypeIEEE80211)
        return kRankWireless;
    return kRankOther;
}

QMap<QString, int> LMServiceOrder::createServiceOrder(const QStringList& order,
                                                      nc::Preferences& prefs) {
    QMap<QString, int> ranks;
    for (const QString& id : order)
        ranks.insert(id, getServiceOrder(id, prefs));
    return ranks;
}

// Ranks 3, 2, 1, 2 for services A, B, C, D give the order C, B, D, A: B stays ahead of D because
// the sort is stable.
bool LMServiceOrder::resort() {
    const auto prefs = lmnet::openNetworkPreferences();
    if (!prefs)
        return false;
    const QString set = prefs->currentSetId();
    if (set.isEmpty())
        return false;
    const QStringList order = prefs->serviceOrder(set);
    if (order.isEmpty())
        return true;
    const QMap<QString, int> ranks = createServiceOrder(order, *prefs);
    QStringList sorted = order;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        return ranks.value(a) < ranks.value(b);
    });
    lmnet::PreferencesLock lock(*prefs);
    if (lock.held() && prefs->setServiceOrder(set, sorted)) {
        prefs->commit();
        prefs->apply();
    }
    return true;
}

lmnet::PreferencesLock::PreferencesLock(nc::Preferences& prefs)
    : prefs_(prefs), held_(prefs.lock(true)) {}

// Unlocks only what was obtained; after a failed lock there is nothing to give back.
lmnet::PreferencesLock::~PreferencesLock() {
    if (held_)
        prefs_.unlock();
}
