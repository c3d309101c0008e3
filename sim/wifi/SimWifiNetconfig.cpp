/*
 * Installs one association hook that carries each radio event first to the link board, then to
 * whatever simulated network is current at that moment. Between events the hook remembers, by
 * interface name, which mark it put up and which service it used, so a later event can take down
 * or reuse what an earlier one made. Either half is skipped without stopping the other: an empty
 * board path skips the marks, and no simulated network ends the hook after them.
 */
#include "sim/wifi/SimWifiNetconfig.h"

#include <QFile>
#include <map>
#include <memory>
#include <mutex>

#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "sim/links/LinkBoard.h"

namespace lumora::sim {

namespace {

// The stored wireless service over `device`, if the scenario has one.
QString storedServiceOver(netconfig::SimulatedNetwork& net, const QString& device) {
    const QVariantMap services =
        net.storedPreferences().value(QStringLiteral("NetworkServices")).toMap();
    for (auto it = services.begin(); it != services.end(); ++it) {
        const QVariantMap iface =
            it.value().toMap().value(QString(netconfig::kEntityInterface)).toMap();
        if (iface.value(QString(netconfig::kKeyType)).toString() == netconfig::kTypeIEEE80211 &&
            iface.value(QString(netconfig::kKeyDeviceName)).toString() == device)
            return it.key();
    }
    return {};
}

}  // namespace

void publishIntoSimulatedNetwork(SimWifiWorld& world, const QString& linkBoard) {
    struct State {
        std::mutex m;
        std::map<QString, QString> serviceOf;     // device -> service ID
        std::map<QString, std::string> markedAs;  // device -> kind on the link board
    };
    // The hook outlives this function, so its records sit behind a shared pointer: each copy of
    // the hook works on the same maps, and they go with the last copy.
    auto state = std::make_shared<State>();
    const QString mac = world.mac();
    const std::string board = QFile::encodeName(linkBoard).toStdString();
    world.setAssociationHook([state, mac, board](const AssociationEvent& e) {
        if (!board.empty() && !e.interface.isEmpty()) {
            const std::string id = e.interface.toStdString();
            std::lock_guard g(state->m);
            // An empty kind means no mark. The old mark comes down before the new one goes up, so
            // moving from a portal to HomeNet leaves only wireless.wlan0.
            std::string& kind = state->markedAs[e.interface];
            if (!kind.empty())
                links::markDown(board, kind, id);
            kind = e.associated ? (e.portal ? "hotspot" : "wireless") : std::string();
            if (!kind.empty())
                links::markUp(board, kind, id);
        }
        const auto net = netconfig::SimulatedNetwork::current();
        if (!net || e.interface.isEmpty())
            return;
        QString id;
        {
            std::lock_guard g(state->m);
            QString& known = state->serviceOf[e.interface];
            // A service from the scenario is preferred to a new one, and the remembered ID keeps
            // repeated associations from adding another.
            if (known.isEmpty())
                known = storedServiceOver(*net, e.interface);
            if (known.isEmpty())
                known = net->addService(QString(netconfig::kTypeIEEE80211), e.interface);
            id = known;
        }
        // Starting from the listed entry keeps the fields that are not set below.
        netconfig::InterfaceInfo info;
        if (const auto list = net->interfaces()) {
            for (const auto& i : *list)
                if (i.name == e.interface)
                    info = i;
        }
        info.name = e.interface;
        info.type = QString(netconfig::kTypeIEEE80211);
        info.hardwareAddress = mac.toUpper();
        info.flags = netconfig::kInterfaceUp;
        info.ipv4.clear();
        if (e.associated) {
            info.flags |= netconfig::kInterfaceRunning;
            info.ipv4 = QStringLiteral("192.168.31.24");
        }
        net->setInterface(info);
        if (e.associated)
            net->makePrimary(id);
        else
            net->deactivate(id);
    });
}

}  // namespace lumora::sim
