// The NetworkManager backend against python3-dbusmock's NetworkManager template on a private
// session bus (the test runs under dbus-run-session), extended where the template stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "platform/wlan/NetworkManagerWlan.h"

using namespace std::chrono_literals;
using lumora::test::eventually;
using namespace lumora::wlan;

using NMSettings = QMap<QString, QVariantMap>;
Q_DECLARE_METATYPE(NMSettings)

extern char** environ;

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManager = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kTest = QStringLiteral("org.lumora.Test");

constexpr uint kDeviceDisconnected = 30;
constexpr uint kSecNone = 0x0;
constexpr uint kSecPsk = 0x100;    // key management PSK
constexpr uint kSec8021x = 0x200;  // key management 802.1X
constexpr uint kSecWep = 0x1;      // pairwise WEP40 (privacy flag set by the template)

// Records what AddAndActivateConnection2 was given (never keeps it beyond the record the test
// reads), and accepts only the key "rightkey"; a wrong key fails the device as NetworkManager
// does, with reason 7 (no secrets) and no active connection left.
const char* kAddAndActivate2 = R"PY(
import json
sec = args[0].get('802-11-wireless-security', {})
self.Set('org.lumora.Test', 'Record', json.dumps({
    'keymgmt': str(sec.get('key-mgmt', '')), 'psk': str(sec.get('psk', '')),
    'persist': str(args[3].get('persist', '')), 'ap': str(args[2]),
    'ssid': bytes(args[0]['802-11-wireless']['ssid']).decode()}))
dev = objects[str(args[1])]
if not sec or str(sec.get('psk', '')) == 'rightkey':
    (c, a) = self.add_and_activate_connection(self, args[0], args[1], args[2])
    dev.Set('org.freedesktop.NetworkManager.Device.Wireless', 'ActiveAccessPoint', args[2])
    ret = (c, a, dbus.Dictionary({}, signature='sv'))
else:
    dev.Set('org.freedesktop.NetworkManager.Device', 'StateReason',
            dbus.Struct((dbus.UInt32(120), dbus.UInt32(7)), signature='uu'))
    ret = (dbus.ObjectPath('/'),
           dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/gone'),
           dbus.Dictionary({}, signature='sv'))
)PY";

// A scan that completes: "LastScan" moves on, and the request is recorded.
const char* kRequestScan = R"PY(
ssids = [bytes(s).decode() for s in args[0].get('ssids', [])]
objects['/org/freedesktop/NetworkManager'].Set('org.lumora.Test', 'Scans',
    objects['/org/freedesktop/NetworkManager'].Get('org.lumora.Test', 'Scans') + ','.join(ssids) + ';')
self.Set('org.freedesktop.NetworkManager.Device.Wireless', 'LastScan',
         dbus.Int64(self.Get('org.freedesktop.NetworkManager.Device.Wireless', 'LastScan') + 1000))
)PY";

class NetworkManagerMock : public ::testing::Test {
  protected:
    void SetUp() override {
        qDBusRegisterMetaType<NMSettings>();
        ASSERT_TRUE(bus_.isConnected()) << "no session bus: run under dbus-run-session";
        char py[] = "/usr/bin/python3", m[] = "-m", mod[] = "dbusmock", session[] = "--session",
             t[] = "--template", nm[] = "networkmanager", l[] = "-l", log[] = "/dev/null";
        char* argv[] = {py, m, mod, session, l, log, t, nm, nullptr};
        ASSERT_EQ(::posix_spawn(&mock_, py, nullptr, nullptr, argv, environ), 0);
        // The name must belong to this mock: the bus drops the previous test's mock from its
        // name after that process has gone, and until then the name still answers.
        ASSERT_TRUE(eventually(
            [&] { return ownedByMock() || ::waitpid(mock_, nullptr, WNOHANG) == mock_; }));
        ASSERT_TRUE(ownedByMock()) << "python3-dbusmock did not start";
        mockCall(kManager, QStringLiteral("AddProperty"),
                 {kTest, QStringLiteral("Record"), QVariant::fromValue(QDBusVariant(QString()))});
        mockCall(kManager, QStringLiteral("AddProperty"),
                 {kTest, QStringLiteral("Scans"), QVariant::fromValue(QDBusVariant(QString()))});
        mockCall(kManager, QStringLiteral("AddMethod"),
                 {QStringLiteral("org.freedesktop.NetworkManager"),
                  QStringLiteral("AddAndActivateConnection2"), QStringLiteral("a{sa{sv}}ooa{sv}"),
                  QStringLiteral("ooa{sv}"), QString::fromUtf8(kAddAndActivate2)});
        NetworkManagerOptions o;
        o.bus = QStringLiteral("session");
        o.scanTimeout = 10s;
        o.associationTimeout = 30s;
        backend_ = std::make_unique<NetworkManagerBackend>(o);
    }
    void TearDown() override {
        backend_.reset();
        if (mock_ > 0) {
            ::kill(mock_, SIGTERM);
            ::waitpid(mock_, nullptr, 0);
            // The next test starts its own mock under the same name.
            EXPECT_TRUE(eventually(
                [&] { return !bus_.interface()->isServiceRegistered(kService).value(); }));
        }
    }

    bool ownedByMock() {
        const QDBusReply<uint> owner = bus_.interface()->servicePid(kService);
        return owner.isValid() && static_cast<pid_t>(owner.value()) == mock_;
    }

    QDBusMessage mockCall(const QString& path, const QString& method, const QList<QVariant>& args) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, kMock, method);
        msg.setArguments(args);
        QDBusMessage r = bus_.call(msg);
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << r.errorMessage().toStdString();
        return r;
    }
    QString addWifi(bool scansComplete = true) {
        device_ = mockCall(kManager, QStringLiteral("AddWiFiDevice"),
                           {QStringLiteral("wifi0"), QStringLiteral("wlan0"), kDeviceDisconnected})
                      .arguments()
                      .value(0)
                      .toString();
        mockCall(device_, QStringLiteral("AddProperty"),
                 {kWireless, QStringLiteral("LastScan"),
                  QVariant::fromValue(QDBusVariant(qlonglong(5000)))});
        mockCall(device_, QStringLiteral("AddProperty"),
                 {kWireless, QStringLiteral("ActiveAccessPoint"),
                  QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath("/"))))});
        mockCall(device_, QStringLiteral("AddMethod"),
                 {kWireless, QStringLiteral("RequestScan"), QStringLiteral("a{sv}"), QString(),
                  scansComplete ? QString::fromUtf8(kRequestScan) : QString()});
        mockCall(device_, QStringLiteral("AddMethod"),
                 {kDevice, QStringLiteral("Disconnect"), QString(), QString(),
                  QStringLiteral("self.Set('%1', 'State', dbus.UInt32(30))\n"
                                 "self.Set('%2', 'ActiveAccessPoint', dbus.ObjectPath('/'))")
                      .arg(kDevice, kWireless)});
        return device_;
    }
    QString addAp(const QString& name, const QString& ssid, int strength, uint security) {
        return mockCall(kManager, QStringLiteral("AddAccessPoint"),
                        {device_, name, ssid, QStringLiteral("00:11:22:33:44:55"), 2u, 2412u,
                         54000u, QVariant::fromValue(uchar(strength)), security})
            .arguments()
            .value(0)
            .toString();
    }
    QString testProperty(const QString& name) {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            kService, kManager, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        msg.setArguments({kTest, name});
        return bus_.call(msg).arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    QJsonObject record() {
        return QJsonDocument::fromJson(testProperty(QStringLiteral("Record")).toUtf8()).object();
    }

    QDBusConnection bus_ = QDBusConnection::sessionBus();
    pid_t mock_ = 0;
    QString device_;
    std::unique_ptr<NetworkManagerBackend> backend_;
};

}  // namespace

TEST(Rssi, FromNetworkManagersPercent) {
    const std::pair<int, int> rows[] = {{100, -40}, {75, -55},  {50, -70}, {20, -88},
                                        {0, -100},  {120, -40}, {-5, -100}};
    for (const auto& [percent, dbm] : rows)
        EXPECT_EQ(rssiFromPercent(percent), dbm) << percent;
}

TEST_F(NetworkManagerMock, NoWirelessDeviceMeansNoInterface) {
    mockCall(kManager, QStringLiteral("AddEthernetDevice"),
             {QStringLiteral("eth0"), QStringLiteral("eth0"), kDeviceDisconnected});
    EXPECT_EQ(backend_->firstInterface(), nullptr);
}

TEST_F(NetworkManagerMock, CachedScanReadsTheAccessPointsItKnows) {
    addWifi();
    addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 50, kSecPsk);
    addAp(QStringLiteral("ap2"), QStringLiteral("Home"), 75, kSecPsk);  // same network, stronger
    addAp(QStringLiteral("ap3"), QStringLiteral("Cafe"), 100, kSecNone);
    addAp(QStringLiteral("ap4"), QStringLiteral("Campus"), 20, kSec8021x);
    addAp(QStringLiteral("ap5"), QStringLiteral("Old"), 0, kSecWep);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->bsdName(), "wlan0");
    EXPECT_EQ(wifi->macAddress(), "11:22:33:44:55:66");
    const auto networks = wifi->scan(QString(), kScanCached);
    ASSERT_EQ(networks.size(), 4);
    EXPECT_EQ(networks[0].ssid, "Home");
    EXPECT_EQ(networks[0].rssi, -55);
    EXPECT_EQ(networks[0].security, Security::Personal);
    EXPECT_EQ(networks[1].ssid, "Cafe");
    EXPECT_EQ(networks[1].rssi, -40);
    EXPECT_EQ(networks[1].security, Security::Open);
    EXPECT_EQ(networks[2].security, Security::Enterprise);
    EXPECT_EQ(networks[2].rssi, -88);
    EXPECT_EQ(networks[3].security, Security::Wep);
    EXPECT_EQ(wifi->scan(QStringLiteral("Cafe"), kScanCached).size(), 1);
    EXPECT_TRUE(wifi->scan(QStringLiteral("Elsewhere"), kScanCached).isEmpty());
    EXPECT_EQ(testProperty(QStringLiteral("Scans")), "");  // a cached scan requests none
}

TEST_F(NetworkManagerMock, RequestedScansWaitForTheScanToFinish) {
    addWifi();
    addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 50, kSecPsk);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->scan(QString(), kScanFull).size(), 1);
    EXPECT_EQ(wifi->scan(QStringLiteral("Home"), kScanDirected).size(), 1);
    EXPECT_EQ(testProperty(QStringLiteral("Scans")), ";Home;");
}

TEST_F(NetworkManagerMock, AScanThatNeverEndsIsBoundedOnTheClock) {
    addWifi(/*scansComplete=*/false);
    addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 50, kSecPsk);
    lumora::FakeClock clock;
    lumora::ScopedClock scoped(clock);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    std::atomic<bool> done{false};
    QList<Network> networks;
    std::thread t([&] {
        networks = wifi->scan(QString(), kScanFull);
        done = true;
    });
    const auto start = clock.now();
    lumora::test::Signal never;
    while (!done) {
        clock.advance(1s);
        never.wait(1ms);
    }
    t.join();
    EXPECT_GE(clock.now() - start, 10s);
    EXPECT_EQ(networks.size(), 1);  // what the interface knew
}

TEST_F(NetworkManagerMock, APassphraseGoesIntoAVolatileConnection) {
    addWifi();
    const QString ap = addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 50, kSecPsk);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    const auto networks = wifi->scan(QStringLiteral("Home"), kScanCached);
    ASSERT_EQ(networks.size(), 1);
    EXPECT_EQ(wifi->associate(networks[0], {Credentials::Kind::Passphrase, "rightkey", {}}), 0);
    const QJsonObject r = record();
    EXPECT_EQ(r["persist"].toString(), "volatile");
    EXPECT_EQ(r["keymgmt"].toString(), "wpa-psk");
    EXPECT_EQ(r["psk"].toString(), "rightkey");
    EXPECT_EQ(r["ssid"].toString(), "Home");
    EXPECT_EQ(r["ap"].toString(), ap);
    EXPECT_EQ(wifi->state(), kStateRunning);
    EXPECT_EQ(wifi->ssid(), "Home");
    wifi->disassociate();
    EXPECT_EQ(wifi->state(), kStateInactive);
    EXPECT_EQ(wifi->ssid(), "");
}

TEST_F(NetworkManagerMock, AWrongKeyGivesTheDevicesStateReason) {
    addWifi();
    addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 50, kSecPsk);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    const auto networks = wifi->scan(QStringLiteral("Home"), kScanCached);
    ASSERT_EQ(networks.size(), 1);
    EXPECT_EQ(wifi->associate(networks[0], {Credentials::Kind::Passphrase, "wrongkey", {}}), 7);
    EXPECT_NE(wifi->state(), kStateRunning);
}

TEST_F(NetworkManagerMock, AnOpenNetworkGoesWithoutSecurity) {
    addWifi();
    addAp(QStringLiteral("ap1"), QStringLiteral("Cafe"), 80, kSecNone);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    const auto networks = wifi->scan(QString(), kScanCached);
    ASSERT_EQ(networks.size(), 1);
    EXPECT_EQ(wifi->associate(networks[0], {}), 0);
    EXPECT_EQ(record()["keymgmt"].toString(), "");
    EXPECT_EQ(record()["persist"].toString(), "volatile");
}

TEST_F(NetworkManagerMock, TheSaved8021xConnectionIsTheProfile) {
    addWifi();
    const QString ap = addAp(QStringLiteral("ap1"), QStringLiteral("Campus"), 60, kSec8021x);
    NMSettings saved;
    saved[QStringLiteral("connection")] = {
        {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
        {QStringLiteral("id"), QStringLiteral("Campus 1X")}};
    saved[QStringLiteral("802-11-wireless")] = {{QStringLiteral("ssid"), QByteArray("Campus")}};
    saved[QStringLiteral("802-1x")] = {{QStringLiteral("identity"), QStringLiteral("alice")}};
    QDBusMessage add = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
        QStringLiteral("org.freedesktop.NetworkManager.Settings"), QStringLiteral("AddConnection"));
    add.setArguments({QVariant::fromValue(saved)});
    const QDBusMessage added = bus_.call(add);
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    const QString profile = added.arguments().value(0).value<QDBusObjectPath>().path();

    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    const auto networks = wifi->scan(QStringLiteral("Campus"), kScanCached);
    ASSERT_EQ(networks.size(), 1);
    EXPECT_EQ(networks[0].profile8021x, profile);
    EXPECT_EQ(wifi->associate(networks[0], {Credentials::Kind::Profile8021x, {}, profile}), 0);
    EXPECT_EQ(record()["persist"].toString(), "");  // no new connection was made
    EXPECT_EQ(wifi->state(), kStateRunning);
}
