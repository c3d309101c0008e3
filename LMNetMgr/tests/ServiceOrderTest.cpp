// The dial-up service, the service order and the other-network object on the simulated
// network configuration.
#include <gtest/gtest.h>

#include <cstring>

#include "LMDataMgr/LMDataCenter.h"
#include "LMNetMgr/LMCdma1XConn.h"
#include "LMNetMgr/LMOtherConn.h"
#include "LMNetMgr/LMServiceOrder.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/netconfig/Backend.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/netconfig/SimulatedNetwork.h"
#include "platform/testing/TempDir.h"

using namespace lumora::netconfig;

namespace {

const QString kPort = QStringLiteral("ttyVT.Modem");

class ServiceOrder : public ::testing::Test {
  protected:
    // Members are built in the order written and torn down in reverse, so the scoped clock lets go
    // of this clock before it dies; the same holds for net and useNet.
    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
    std::shared_ptr<SimulatedNetwork> net = std::make_shared<SimulatedNetwork>();
    ScopedBackend useNet{net};

    // A stored service over `iface` named `name`, at the end of the current set's order.
    QString add(const Interface& iface, const QString& name = {}) {
        // Each helper opens preferences of its own, as the code under test does, so commit() has
        // to come last for them to see the new service.
        auto prefs = lmnet::openNetworkPreferences();
        const auto id = prefs->createService(iface);
        EXPECT_TRUE(id);
        // Without a name, the service keeps whatever createService() gave it.
        if (!name.isEmpty())
            prefs->setServiceName(*id, name);
        prefs->establishDefaultConfiguration(*id);
        prefs->addServiceToSet(prefs->currentSetId(), *id);
        EXPECT_TRUE(prefs->commit());
        return *id;
    }
    QString addDial(const QString& port, const QString& name = {}) {
        return add(*Interface::ppp(Interface::modem(port)), name);
    }
    // Returns all matches instead of the first, so a test can tell a replaced service from a
    // second one of the same name.
    std::vector<Service> named(const QString& name) {
        std::vector<Service> out;
        for (const auto& s : lmnet::openNetworkPreferences()->services())
            if (s.name == name)
                out.push_back(s);
        return out;
    }
    QStringList order() {
        auto prefs = lmnet::openNetworkPreferences();
        return prefs->serviceOrder(prefs->currentSetId());
    }
};

// The old service goes; the new one is the only one of its name, over the card's port, with
// its entities, in the current set.
TEST_F(ServiceOrder, ReplacesTheDialServiceOverTheCardsPort) {
    const QString old = addDial(kPort, QStringLiteral("USB-KEY DAIL"));
    const auto id = lmnet::createDialService(kPort);
    ASSERT_TRUE(id);
    // A different id shows that the service was made anew, not that the old one was edited in
    // place.
    EXPECT_NE(*id, old);
    const auto dial = named(QStringLiteral("USB-KEY DAIL"));
    ASSERT_EQ(dial.size(), 1u);
    EXPECT_EQ(dial[0].id, *id);
    EXPECT_EQ(dial[0].interface.type, kTypePPP);
    EXPECT_EQ(dial[0].interface.subType, kSubTypePPPSerial);
    // The next two lines dereference the lower layer, so the test has to stop here when there is
    // none.
    ASSERT_TRUE(dial[0].interface.beneath);
    EXPECT_EQ(dial[0].interface.beneath->type, kTypeModem);
    EXPECT_EQ(dial[0].interface.beneath->deviceName, kPort);
    auto prefs = lmnet::openNetworkPreferences();
    const QVariantMap ppp = prefs->entity(*id, kEntityPPP);
    EXPECT_EQ(ppp.value(kPPPAuthName), "Corvinet_3G");
    EXPECT_EQ(ppp.value(kPPPCommRemoteAddress), "#777");
    EXPECT_EQ(ppp.value(kPPPACSPEnabled), 1);
    // Until a model is set, the port name stands in as the modem's model; setDialServiceModem()
    // below replaces it with "VT-C810" and the vendor "Other".
    EXPECT_EQ(prefs->entity(*id, kEntityModem).value(kModemDeviceModel), kPort);
    EXPECT_TRUE(order().contains(*id));
    EXPECT_FALSE(order().contains(old));

    EXPECT_TRUE(lmnet::setDialServiceModem(*id, QStringLiteral("VT-C810")));
    // Opened afresh, because prefs was opened before the change.
    const QVariantMap modem = lmnet::openNetworkPreferences()->entity(*id, kEntityModem);
    EXPECT_EQ(modem.value(kModemDeviceModel), "VT-C810");
    EXPECT_EQ(modem.value(kModemDeviceVendor), "Other");
}

// Only a modem interface on the card's own port carries the service: never another port's or
// a non-modem interface, whatever the services' order; none on file makes one for the port.
TEST_F(ServiceOrder, TheModemUnderTheServiceIsAlwaysTheCardsPort) {
    struct Row {
        const char* what;
        std::vector<QString> ports;  // PPP-over-modem services, in order ("" = an Ethernet one)
    };
    const Row rows[] = {
        {"card's port second", {QStringLiteral("ttyOther.Modem"), kPort}},
        {"card's port first", {kPort, QStringLiteral("ttyOther.Modem")}},
        {"only another port", {QStringLiteral("ttyOther.Modem")}},
        {"an Ethernet service last", {QStringLiteral("ttyOther.Modem"), QString()}},
        {"nothing on file", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty network that takes the fixture's place until the end of
        // the pass. Assigning it to net matters too: the Ethernet branch adds through net while
        // addDial() goes through the installed backend, and both must reach the same network.
        net = std::make_shared<SimulatedNetwork>();
        ScopedBackend use(net);
        for (const QString& port : row.ports) {
            // The null QString() in the rows table is empty as well, and so selects the Ethernet
            // service.
            if (port.isEmpty())
                net->addService(kTypeEthernet, QStringLiteral("eth0"));
            else
                addDial(port);
        }
        const auto id = lmnet::createDialService(kPort);
        ASSERT_TRUE(id);
        const auto svc = lmnet::openNetworkPreferences()->service(*id);
        // Checked in this order because the lower layer can only be looked at once the service was
        // found.
        ASSERT_TRUE(svc && svc->interface.beneath);
        EXPECT_EQ(svc->interface.beneath->type, kTypeModem);
        EXPECT_EQ(svc->interface.beneath->deviceName, kPort);
    }
}

// The two causes are tested apart: first an empty port while the preferences can be opened, then a
// good port while they can't.
TEST_F(ServiceOrder, NoServiceWithoutAPortOrPreferences) {
    EXPECT_FALSE(lmnet::createDialService(QString()));
    net->setPreferencesUnavailable(true);
    EXPECT_FALSE(lmnet::createDialService(kPort));
}

TEST_F(ServiceOrder, PppFirstThenEthernetWirelessAndTheRest) {
    const QString eth = net->addService(kTypeEthernet, QStringLiteral("eth0"));
    const QString wifi = net->addService(kTypeIEEE80211, QStringLiteral("wlan0"));
    const QString dial = addDial(kPort);
    const QString vpn = add(Interface{QStringLiteral("VPN"), {}, QStringLiteral("utun0"), {}, {}});
    // PPP on top of an Ethernet device ranks by its PPP layer, so this service moves from last
    // place to second, ahead of the plain Ethernet one.
    const QString pppoe = add(*Interface::ppp(
        Interface{kTypeEthernet, {}, QStringLiteral("eth1"), QStringLiteral("Ethernet"), {}}));
    // Pins the order before sorting, so the change checked below can only come from resort().
    ASSERT_EQ(order(), (QStringList{eth, wifi, dial, vpn, pppoe}));
    EXPECT_TRUE(LMServiceOrder::resort());
    EXPECT_EQ(order(), (QStringList{dial, pppoe, eth, wifi, vpn}));  // equal ranks keep order

    auto prefs = lmnet::openNetworkPreferences();
    // An id that isn't on file gets 4, the same rank as the VPN, and not an error. Lower ranks go
    // first, as Ethernet with 2 does before the VPN with 4.
    EXPECT_EQ(LMServiceOrder::getServiceOrder(QStringLiteral("NO-SUCH-SERVICE"), *prefs), 4);
    const auto ranks = LMServiceOrder::createServiceOrder({eth, vpn}, *prefs);
    EXPECT_EQ(ranks.value(eth), 2);
    EXPECT_EQ(ranks.value(vpn), 4);

    net->setPreferencesUnavailable(true);
    EXPECT_FALSE(LMServiceOrder::resort());
}

// ---- The other-network object

class OtherConn : public ServiceOrder {
  protected:
    lumora::test::TempDir dir;
    LMDataCenter dc{QString::fromStdString(dir.file("data")),
                    std::make_shared<lumora::credentials::MemoryCredentialStore>()};
    // Holds a pointer to dc, so it must stay declared after it and be destroyed first.
    LMOtherConn conn{&dc};

    // Fills the struct with 0x7F first, so that a field netInfo() leaves unwritten shows up: a
    // 32-bit one would read 2139062143 instead of zero. The size is set after the fill, which
    // would otherwise overwrite it.
    LMNetInfo stats() {
        LMNetInfo info;
        std::memset(&info, 0x7F, sizeof info);
        info.size = kLMNetInfoSize;
        EXPECT_EQ(conn.netInfo(&info), 0);
        return info;
    }
};

TEST_F(OtherConn, AdoptsThePrimaryServicesInterfaceAndReportsItsCounters) {
    // Before its first adoption: type 1, state 0, zeros.
    LMNetInfo info = stats();
    EXPECT_EQ(info.netType, 1);
    EXPECT_EQ(info.state, 0);
    EXPECT_EQ(info.bytesIn, 0u);
    // This object can't be dialled: the call is refused with -1 and the state stays as it was.
    EXPECT_EQ(conn.doConnect(std::nullopt), -1);
    EXPECT_EQ(conn.getState(), 0);

    InterfaceInfo eth;
    eth.name = QStringLiteral("eth0");
    eth.type = kTypeEthernet;
    eth.flags = kInterfaceUp | kInterfaceRunning;
    // 2^33 is 8589934592, which a counter cut to 32 bits would report as 0.
    eth.bytesIn = std::uint64_t(1) << 33;
    eth.bytesOut = 2000;
    eth.packetsIn = 30;
    eth.packetsOut = 40;
    eth.errorsIn = 5;
    eth.errorsOut = 6;
    net->setInterface(eth);
    net->makePrimary(net->addService(kTypeEthernet, QStringLiteral("eth0")));
    // The primary service is looked up in this call, so the interface and the service have to be
    // in place before it.
    conn.connected();
    EXPECT_EQ(conn.getState(), 2);
    EXPECT_EQ(conn.interfaceName(), "eth0");
    EXPECT_FALSE(conn.isDisconnectSupport());
    EXPECT_EQ(conn.getSignal(), 5);
    info = stats();
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(info.bytesIn, std::uint64_t(1) << 33);
    EXPECT_EQ(info.bytesOut, 2000u);
    EXPECT_EQ(info.packetsIn, 30u);
    EXPECT_EQ(info.packetsOut, 40u);
    EXPECT_EQ(info.errorsIn, 5u);
    EXPECT_EQ(info.errorsOut, 6u);
    // The address is written as an empty string even while connected; left alone, its first byte
    // would still be 0x7F.
    EXPECT_EQ(info.address[0], '\0');

    // An interface that is down counts as none.
    eth.flags = 0;
    net->setInterface(eth);
    // The interface still carries its 2^33 bytes, so the zero comes from the flags. It shows
    // without another connected(), because the counters are looked up on each netInfo().
    EXPECT_EQ(stats().bytesIn, 0u);
}

TEST_F(OtherConn, WithoutAPrimaryServiceItIsConnectedWithZeros) {
    // A leftover name, to show that connected() clears it when there is no primary service to
    // adopt.
    conn.setInterfaceName(QStringLiteral("stale0"));
    conn.connected();
    EXPECT_EQ(conn.getState(), 2);
    EXPECT_TRUE(conn.interfaceName().isNull());
    const LMNetInfo info = stats();
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(info.bytesIn, 0u);
    EXPECT_EQ(info.connectedSeconds, 0);
    // Neither call moves the object out of state 2, in keeping with isDisconnectSupport() being
    // false.
    conn.doDisconnect();
    conn.doCancel();
    EXPECT_EQ(conn.getState(), 2);
}

}  // namespace
