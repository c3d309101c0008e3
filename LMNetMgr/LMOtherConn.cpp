/*
 * Stands for a link brought up elsewhere: connected() finds the device behind the primary IPv4
 * service, and netInfo() later matches that name against the interface list to copy its counters.
 * The name is the state they share, guarded by m_.
 */
#include "LMNetMgr/LMOtherConn.h"

#include "LMNetMgr/LMServiceOrder.h"
#include "platform/netconfig/NetConfig.h"

namespace nc = lumora::netconfig;

LMOtherConn::LMOtherConn(LMDataCenter* dataCenter) : LMConnBase(dataCenter) {
    setNetworkType(lmnet::kNetTypeOther);
}

void LMOtherConn::connected() {
    setConnectState(lmnet::kStateConnected);
    // Cleared first, so each early return below leaves no name rather than one from an earlier
    // network.
    setInterfaceName(QString());
    const auto store = nc::DynamicStore::create(QString::fromLatin1(lmnet::kDynamicStoreName));
    if (!store)
        return;
    // A missing key yields an empty map or text at each step, so the one check below covers them
    // all.
    const QString service =
        store->value(nc::kGlobalIPv4Key).toMap().value(nc::kPrimaryService).toString();
    if (service.isEmpty())
        return;
    const auto prefs = lmnet::openNetworkPreferences();
    if (!prefs)
        return;
    const QString device =
        prefs->value(QStringLiteral("/NetworkServices/%1/Interface").arg(service))
            .toMap()
            .value(nc::kKeyDeviceName)
            .toString();
    if (!device.isEmpty())
        setInterfaceName(device);
}

std::int32_t LMOtherConn::doConnect(const std::optional<QVariantMap>&) {
    return -1;
}

std::int32_t LMOtherConn::netInfo(LMNetInfo* info) {
    if (LMConnBase::netInfo(info) != 0)
        return -1;
    const QString name = interfaceName();
    // The base filling stands and the call still succeeds, as it does when no interface matches.
    if (name.isNull())
        return 0;
    const auto list = nc::interfaces();
    if (!list)
        return 0;
    for (const nc::InterfaceInfo& i : *list) {
        // One of the two flags is enough; an interface is passed over when it has neither.
        if (i.name != name || !(i.flags & (nc::kInterfaceUp | nc::kInterfaceRunning)))
            continue;
        info->bytesIn = i.bytesIn;
        info->bytesOut = i.bytesOut;
        info->packetsIn = i.packetsIn;
        info->packetsOut = i.packetsOut;
        info->errorsIn = i.errorsIn;
        info->errorsOut = i.errorsOut;
        break;
    }
    return 0;
}

QString LMOtherConn::interfaceName() const {
    std::lock_guard g(m_);
    return interfaceName_;
}

void LMOtherConn::setInterfaceName(const QString& name) {
    std::lock_guard g(m_);
    interfaceName_ = name;
}
