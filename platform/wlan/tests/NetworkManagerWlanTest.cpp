// The NetworkManager backend against python3-dbusmock's NetworkManager template on a private
// session bus (the test runs under dbus-run-session), extended where the template stops, behind
// polkit's rules for a desktop's user (nm_policy.py). The cases of a normal user run this
// program again as a test uid, on a bus of their own that lets that uid in.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <pwd.h>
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

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/OtherUser.h"
#include "platform/testing/TempDir.h"
#include "platform/wlan/NetworkManagerWlan.h"

using namespace std::chrono_literals;
using lumora::test::eventually;
using namespace lumora::wlan;

using NMSettings = QMap<QString, QVariantMap>;
// Lets the nested settings map travel inside a QVariant; marshalling it over D-Bus also needs the
// run-time registration in SetUp().
Q_DECLARE_METATYPE(NMSettings)

extern char** environ;

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManager = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
// Interface on the mock's manager object that carries the tests' own properties: what a script
// stores there, testProperty() reads back.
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

// Environment of the cases a test uid runs (set by NetworkManagerAsUser).
constexpr const char* kAsUser = "LUMORA_WLAN_AS_USER";

// Without LUMORA_SOURCE_DIR the path is relative, so the tests must then start in the source root.
std::string policyTemplate() {
    const char* src = std::getenv("LUMORA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/platform/wlan/tests/nm_policy.py";
}

// Starts the mock NetworkManager on the session bus of this process's environment; the name is
// its own once this returns true.
// `address`: the bus (empty: this process's session bus).
bool spawnMock(pid_t& mock, QDBusConnection& bus, const std::string& address = {}) {
    // Kept in a local because argv holds only its c_str() pointer, which must stay valid until
    // posix_spawn has returned.
    const std::string templ = policyTemplate();
    const char* argv[] = {"/usr/bin/python3", "-m",         "dbusmock",    "--session", "-l",
                          "/dev/null",        "--template", templ.c_str(), nullptr};
    // With an address given, the inherited bus variable is left out (25 is the length of the
    // prefix with its "="), so the one appended below is the child's only value for it.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (address.empty() || std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
            env.emplace_back(*e);
    if (!address.empty())
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    // The pointers are taken only once env is complete: a later push_back could move the strings
    // and leave envp dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&mock, argv[0], nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0)
        return false;
    // The name must belong to this mock: the bus drops the previous test's mock from its name
    // after that process has gone, and until then the name still answers.
    const auto owned = [&] {
        // Asks the bus which process owns the name; comparing pids tells this mock from a
        // predecessor that still holds it.
        const QDBusReply<uint> owner = bus.interface()->servicePid(kService);
        return owner.isValid() && static_cast<pid_t>(owner.value()) == mock;
    };
    // The wait also ends when the child has exited, so a mock that cannot start fails at once
    // instead of using up the time-out. The second owned() then tells the two outcomes apart.
    return eventually([&] { return owned() || ::waitpid(mock, nullptr, WNOHANG) == mock; }) &&
           owned();
}

// Ends the mock and waits until its name is free. A pid of 0 means that this process started none;
// the early return also matters because kill() with 0 or less would signal a whole process group.
void stopMock(pid_t& mock, QDBusConnection& bus) {
    if (mock <= 0)
        return;
    ::kill(mock, SIGTERM);
    ::waitpid(mock, nullptr, 0);
    // A second call then does nothing, and the reaped pid, which the system may reuse, is not
    // signalled again.
    mock = 0;
    // The next test starts its own mock under the same name.
    EXPECT_TRUE(
        eventually([&] { return !bus.interface()->isServiceRegistered(kService).value(); }));
}

// Gives each test its own mock and backend. The test stages the mock through bus_ and drives the
// backend through the public interface, then compares what the scripts recorded. addWifi() has to
// come before addAp(), which attaches to device_.
class NetworkManagerMock : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the first message that carries saved settings, or Qt cannot marshal the
        // type.
        qDBusRegisterMetaType<NMSettings>();
        ASSERT_TRUE(bus_.isConnected()) << "no session bus: run under dbus-run-session";
        // In the test uid's run the parent process has already started the mock, so mock_ stays 0
        // and TearDown() leaves that process alone.
        if (!std::getenv(kAsUser)) {
            ASSERT_TRUE(spawnMock(mock_, bus_)) << "python3-dbusmock did not start";
        }
        // The properties must exist before a script touches them. Record starts empty, so an empty
        // record later means that kAddAndActivate2 has not run.
        mockCall(kManager, QStringLiteral("AddProperty"),
                 {kTest, QStringLiteral("Record"), QVariant::fromValue(QDBusVariant(QString()))});
        // Starts as an empty string because kRequestScan reads the old value and appends to it.
        mockCall(kManager, QStringLiteral("AddProperty"),
                 {kTest, QStringLiteral("Scans"), QVariant::fromValue(QDBusVariant(QString()))});
        // A normal user meets the policy's own; root, the key check.
        if (!std::getenv(kAsUser))
            mockCall(
                kManager, QStringLiteral("AddMethod"),
                {QStringLiteral("org.freedesktop.NetworkManager"),
                 QStringLiteral("AddAndActivateConnection2"), QStringLiteral("a{sa{sv}}ooa{sv}"),
                 QStringLiteral("ooa{sv}"), QString::fromUtf8(kAddAndActivate2)});
        // authorizationTimeout keeps its default of five minutes, which the prompt cases below
        // count on.
        NetworkManagerOptions o;
        o.bus = QStringLiteral("session");
        o.scanTimeout = 10s;
        o.associationTimeout = 30s;
        backend_ = std::make_unique<NetworkManagerBackend>(o);
    }
    // The backend goes first, while its service still answers. This runs after a skipped or failed
    // SetUp() too, when backend_ may be null and mock_ 0; both steps then do nothing.
    void TearDown() override {
        backend_.reset();
        stopMock(mock_, bus_);
    }

    // Calls one of dbusmock's control methods and blocks for the reply. An error is recorded as a
    // failure but does not stop the test, so callers read the result with value(0), which gives an
    // invalid QVariant when there is no argument.
    QDBusMessage mockCall(const QString& path, const QString& method, const QList<QVariant>& args) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, kMock, method);
        msg.setArguments(args);
        QDBusMessage r = bus_.call(msg);
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << r.errorMessage().toStdString();
        return r;
    }
    // Adds the wireless device and the members the backend needs on it. With scansComplete false a
    // scan request is accepted but has no effect, which makes a scan that never ends.
    QString addWifi(bool scansComplete = true) {
        device_ = mockCall(kManager, QStringLiteral("AddWiFiDevice"),
                           {QStringLiteral("wifi0"), QStringLiteral("wlan0"), kDeviceDisconnected})
                      .arguments()
                      .value(0)
                      .toString();
        // The start value for the scan tests: kRequestScan moves it from 5000 to 6000, and that
        // change is what tells the waiting scan() that the results are in.
        mockCall(device_, QStringLiteral("AddProperty"),
                 {kWireless, QStringLiteral("LastScan"),
                  QVariant::fromValue(QDBusVariant(qlonglong(5000)))});
        // "/" is D-Bus's usual path for no object. The inner QDBusObjectPath keeps the type an
        // object path; a plain QString would go out as a string.
        mockCall(device_, QStringLiteral("AddProperty"),
                 {kWireless, QStringLiteral("ActiveAccessPoint"),
                  QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath("/"))))});
        // An empty body leaves LastScan at 5000, so only the time-out can end the wait.
        mockCall(device_, QStringLiteral("AddMethod"),
                 {kWireless, QStringLiteral("RequestScan"), QStringLiteral("a{sv}"), QString(),
                  scansComplete ? QString::fromUtf8(kRequestScan) : QString()});
        // Drops the link as a real disconnect would and adds a line to the log, so that tests can
        // prove the backend did not use this call. The doubled backslash leaves the newline escape
        // for Python to read.
        mockCall(device_, QStringLiteral("AddMethod"),
                 {kDevice, QStringLiteral("Disconnect"), QString(), QString(),
                  QStringLiteral("self.Set('%1', 'State', dbus.UInt32(30))\n"
                                 "self.Set('%2', 'ActiveAccessPoint', dbus.ObjectPath('/'))\n"
                                 "m = objects['%3']\n"
                                 "m.Set('%4', 'Log', m.Get('%4', 'Log') + 'Disconnect\\n')")
                      .arg(kDevice, kWireless, kManager, kTest)});
        return device_;
    }
    // Adds an access point to the device of the last addWifi() and returns its object path. The
    // strength is cast to uchar because it has to go out as a D-Bus byte, where a plain int would
    // be marshalled as 32 bits.
    QString addAp(const QString& name, const QString& ssid, int strength, uint security) {
        return mockCall(kManager, QStringLiteral("AddAccessPoint"),
                        {device_, name, ssid, QStringLiteral("00:11:22:33:44:55"), 2u, 2412u,
                         54000u, QVariant::fromValue(uchar(strength)), security})
            .arguments()
            .value(0)
            .toString();
    }
    // Reads a property of the manager and unwraps the variant that Properties.Get returns. A
    // failed read also yields an empty string, so a check for "" is only as good as the property's
    // name.
    QString testProperty(const QString& name) {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            kService, kManager, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        msg.setArguments({kTest, name});
        return bus_.call(msg).arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    // An empty Record parses to an empty object, in which any key reads as "".
    QJsonObject record() {
        return QJsonDocument::fromJson(testProperty(QStringLiteral("Record")).toUtf8()).object();
    }

    // Shared per process by Qt; the test's calls to the mock go through it, apart from the
    // backend's own interface.
    QDBusConnection bus_ = QDBusConnection::sessionBus();
    // Stays 0 when another process owns the mock.
    pid_t mock_ = 0;
    QString device_;
    std::unique_ptr<NetworkManagerBackend> backend_;
};

}  // namespace

TEST(Rssi, FromNetworkManagersPercent) {
    // The slope is 0.6 dB per percent above -100: 75 gives 45 - 100 = -55, and 20 gives 12 - 100 =
    // -88. The last two rows lie outside the range and are clamped, 120 to 100 and -5 to 0.
    const std::pair<int, int> rows[] = {{100, -40}, {75, -55},  {50, -70}, {20, -88},
                                        {0, -100},  {120, -40}, {-5, -100}};
    for (const auto& [percent, dbm] : rows)
        EXPECT_EQ(rssiFromPercent(percent), dbm) << percent;
}

TEST_F(NetworkManagerMock, NoWirelessDeviceMeansNoInterface) {
    // The machine does have a device, just not a wireless one, so the backend has to look at the
    // kind and not take the first it finds.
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
    // Five access points make four networks: the two called Home merge into one, which keeps the
    // first one's place in the list and takes the stronger signal, 75 percent or -55 dBm instead
    // of -70.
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
    // With an SSID given, a cached scan filters the known networks; one that is not in range gives
    // an empty list.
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
    // Each request appends its SSIDs and a semicolon. The full scan names none and leaves ";", the
    // directed one adds "Home;", so the string shows both the number of requests and their order.
    EXPECT_EQ(testProperty(QStringLiteral("Scans")), ";Home;");
}

TEST_F(NetworkManagerMock, AScanThatNeverEndsIsBoundedOnTheClock) {
    addWifi(/*scansComplete=*/false);
    addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 50, kSecPsk);
    // Installed before the scan starts, so that its ten-second limit is measured on this clock and
    // the test need not wait in real time.
    lumora::FakeClock clock;
    lumora::ScopedClock scoped(clock);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    std::atomic<bool> done{false};
    QList<Network> networks;
    // scan() blocks until the clock passes the limit, so it needs its own thread while this one
    // moves the clock.
    std::thread t([&] {
        networks = wifi->scan(QString(), kScanFull);
        done = true;
    });
    const auto start = clock.now();
    lumora::test::Signal never;
    // Small steps with a short real pause let the scanning thread run between them. A single jump
    // could come before the scan had begun to wait and would then not count towards its limit.
    while (!done) {
        clock.advance(1s);
        never.wait(1ms);
    }
    t.join();
    // Only a lower bound holds: steps taken before the scan began to wait, or after it returned
    // but before done was seen, add to the total.
    EXPECT_GE(clock.now() - start, 10s);
    // Read only after join(), which orders the other thread's write before this access. A scan
    // that times out still returns the known networks instead of nothing.
    EXPECT_EQ(networks.size(), 1);  // what the interface knew
}

TEST_F(NetworkManagerMock, APassphraseGoesIntoAVolatileConnection) {
    addWifi();
    const QString ap = addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 50, kSecPsk);
    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    const auto networks = wifi->scan(QStringLiteral("Home"), kScanCached);
    ASSERT_EQ(networks.size(), 1);
    // The mock accepts this key alone, so 0 shows that the passphrase arrived unchanged as well as
    // that the activation ran.
    EXPECT_EQ(wifi->associate(networks[0], {Credentials::Kind::Passphrase, "rightkey", {}}), 0);
    const QJsonObject r = record();
    EXPECT_EQ(r["persist"].toString(), "volatile");
    EXPECT_EQ(r["keymgmt"].toString(), "wpa-psk");
    EXPECT_EQ(r["psk"].toString(), "rightkey");
    EXPECT_EQ(r["ssid"].toString(), "Home");
    // The request must name the very access point that the scan found, not just its SSID.
    EXPECT_EQ(r["ap"].toString(), ap);
    EXPECT_EQ(wifi->state(), kStateRunning);
    EXPECT_EQ(wifi->ssid(), "Home");
    // Both checks that follow matter: the state has to leave running and the SSID has to be gone,
    // or a caller would still show the network as joined.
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
    // 7 is the reason the script sets on the device. The active connection path it returns has no
    // object behind it, so the backend has to find the cause on the device itself.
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
    // Empty braces mean Kind::None. Open networks take the same AddAndActivateConnection2 route,
    // only without a security section.
    EXPECT_EQ(wifi->associate(networks[0], {}), 0);
    EXPECT_EQ(record()["keymgmt"].toString(), "");
    // Also proves that a record was written, so the empty key management above means "no security"
    // and not "no request".
    EXPECT_EQ(record()["persist"].toString(), "volatile");
}

TEST_F(NetworkManagerMock, TheSaved8021xConnectionIsTheProfile) {
    addWifi();
    const QString ap = addAp(QStringLiteral("ap1"), QStringLiteral("Campus"), 60, kSec8021x);
    // Stored through NetworkManager's own settings interface, as a user's tool would do, so the
    // backend has to discover it during the scan.
    NMSettings saved;
    saved[QStringLiteral("connection")] = {
        {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
        {QStringLiteral("id"), QStringLiteral("Campus 1X")}};
    // An SSID is a byte array in NetworkManager's settings, hence QByteArray and not QString.
    saved[QStringLiteral("802-11-wireless")] = {{QStringLiteral("ssid"), QByteArray("Campus")}};
    saved[QStringLiteral("802-1x")] = {{QStringLiteral("identity"), QStringLiteral("alice")}};
    QDBusMessage add = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
        QStringLiteral("org.freedesktop.NetworkManager.Settings"), QStringLiteral("AddConnection"));
    add.setArguments({QVariant::fromValue(saved)});
    const QDBusMessage added = bus_.call(add);
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    // The new connection's object path is the name that the scan must report in profile8021x.
    const QString profile = added.arguments().value(0).value<QDBusObjectPath>().path();

    const auto wifi = backend_->firstInterface();
    ASSERT_TRUE(wifi);
    const auto networks = wifi->scan(QStringLiteral("Campus"), kScanCached);
    ASSERT_EQ(networks.size(), 1);
    EXPECT_EQ(networks[0].profile8021x, profile);
    EXPECT_EQ(wifi->associate(networks[0], {Credentials::Kind::Profile8021x, {}, profile}), 0);
    // The script that fills Record has not run, so the saved connection was activated as it stood.
    EXPECT_EQ(record()["persist"].toString(), "");  // no new connection was made
    EXPECT_EQ(wifi->state(), kStateRunning);
}

// ---- A normal user: this program again as a test uid, on a bus that lets it in ----------------

namespace {

// The same interface as kTest: the policy's methods and the properties the tests read share it.
const QString kPolicy = QStringLiteral("org.lumora.Test");

// Runs only in the child process that NetworkManagerAsUser starts, against a mock started by the
// parent. The whole fixture lives on a fake clock, so associate() runs on a separate thread and
// its waits end only when the policy answers or the test advances time.
class NetworkManagerUser : public NetworkManagerMock {
  protected:
    void SetUp() override {
        // In an ordinary run of the whole program these cases skip themselves here, before any
        // mock is started.
        if (!std::getenv(kAsUser))
            GTEST_SKIP() << "run as a test uid by NetworkManagerAsUser";
        // As root the policy's rules for a normal user would not be what is tested.
        ASSERT_NE(::getuid(), 0u);
        NetworkManagerMock::SetUp();
        // Tells the policy which login belongs to this uid. USER comes from the parent's runAs()
        // call and is the name expected in the connection's permissions.
        policyCall(QStringLiteral("SetLogin"), {uint(::getuid()), qEnvironmentVariable("USER")});
    }

    // The assertion only leaves this helper; a test goes on after a failed call, though it is
    // marked as failed.
    void policyCall(const QString& method, const QList<QVariant>& args) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kService, kManager, kPolicy, method);
        msg.setArguments(args);
        const QDBusMessage r = bus_.call(msg);
        ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    }
    QString log() { return testProperty(QStringLiteral("Log")); }
    // The tests wait for exactly 1 before each answer, so the count has to fall back once a prompt
    // is answered.
    int prompts() {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            kService, kManager, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        msg.setArguments({kTest, QStringLiteral("Prompts")});
        return bus_.call(msg).arguments().value(0).value<QDBusVariant>().variant().toInt();
    }
    // The one network "Home" and the interface, after a scan of what it knows.
    std::shared_ptr<Interface> home(Network& network) {
        addWifi();
        addAp(QStringLiteral("ap1"), QStringLiteral("Home"), 60, kSecPsk);
        auto wifi = backend_->firstInterface();
        EXPECT_TRUE(wifi);
        // The checks around this line do not stop the helper, so a null interface or an empty
        // result must be handled; network then stays as the caller passed it.
        const auto found =
            wifi ? wifi->scan(QStringLiteral("Home"), kScanCached) : QList<Network>{};
        EXPECT_EQ(found.size(), 1);
        if (!found.isEmpty())
            network = found[0];
        return wifi;
    }
    // home(), where the user's own connection needs a password first (polkit's auth_self).
    std::shared_ptr<Interface> behindAPrompt(Network& network) {
        // Set before the caller can associate, since the policy decides when the request arrives.
        policyCall(QStringLiteral("SetPolicy"), {QStringLiteral("own"), QStringLiteral("auth")});
        return home(network);
    }
    // associate() on a thread of its own, while the test plays the person at the prompt.
    struct Asking {
        // Set last by the thread, so a true value means that result has been written.
        std::atomic<bool> done{false};
        // Not atomic: read it only after the join, as answer() does.
        qint64 result = 0;
        std::thread thread;
        // A test that leaves early through an assertion would otherwise destroy a joinable thread,
        // which ends the whole program.
        ~Asking() {
            if (thread.joinable())
                thread.join();
        }
    };
    void ask(Asking& a, const std::shared_ptr<Interface>& wifi, const Network& n,
             const Credentials& c = {Credentials::Kind::Passphrase, "key-of-home", {}}) {
        // The interface, network and credentials are copied into the thread; only the Asking is
        // held by reference, and its destructor joins before it goes away.
        a.thread = std::thread([&a, wifi, n, c] {
            a.result = wifi->associate(n, c);
            a.done = true;
        });
    }
    // ask(), once the prompt is open.
    bool askedBehindThePrompt(Asking& a, const std::shared_ptr<Interface>& wifi, const Network& n) {
        ask(a, wifi, n);
        // Without this wait a test could advance the clock or answer before the request had
        // reached the policy.
        return eventually([&] { return prompts() == 1; });
    }
    // Collects the result of an ask(). Call it once per Asking, as it joins the thread.
    qint64 answer(Asking& a) {
        // An unexpected prompt would wait on the fake clock for ever: the guard's failure, then
        // the clock moves past any wait so the thread ends.
        if (!eventually([&] { return a.done.load(); })) {
            ADD_FAILURE() << "associate() did not return: " << log().toStdString();
            // Well past the five minutes for an answer plus the 30 seconds for an association, so
            // join() below can return.
            clock.advance(std::chrono::hours(1));
        }
        a.thread.join();
        return a.result;
    }
    // A prompt nobody answers: the caller gives up once the clock has passed its wait (which
    // re-arms on each step of the clock).
    qint64 unanswered(const std::shared_ptr<Interface>& wifi, const Network& n) {
        Asking a;
        EXPECT_TRUE(askedBehindThePrompt(a, wifi, n));
        while (!a.done) {
            clock.advance(std::chrono::minutes(1));
            // A real pause, so the associating thread can wake and look at the clock between two
            // steps.
            lumora::test::Signal().wait(1ms);
        }
        // done is already true here, so this only joins and returns the result.
        return answer(a);
    }
    // For cases that expect no prompt. Going through a thread turns an unexpected one into a
    // reported failure instead of a test that hangs.
    qint64 associateNow(const std::shared_ptr<Interface>& wifi, const Network& n,
                        const Credentials& c) {
        Asking a;
        ask(a, wifi, n, c);
        return answer(a);
    }

    // Declared before useClock, so it is destroyed after the scope that installed it has ended.
    lumora::FakeClock clock;
    lumora::ScopedClock useClock{clock};
};

const Credentials kHomeKey{Credentials::Kind::Passphrase, "key-of-home", {}};

TEST_F(NetworkManagerUser, ItsOwnConnectionNeedsNoAdministrator) {
    Network n;
    const auto wifi = home(n);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(associateNow(wifi, n, kHomeKey), 0);
    // Checks that the first logged request carries all three properties at once: owned by this
    // login alone, allowed to prompt, and dropped by NetworkManager after use.
    EXPECT_TRUE(log().startsWith(QStringLiteral("AddAndActivateConnection2 permissions=user:") +
                                 qEnvironmentVariable("USER") +
                                 QStringLiteral(" interactive=1 persist=volatile\n")))
        << log().toStdString();
    EXPECT_EQ(wifi->state(), kStateRunning);
}

TEST_F(NetworkManagerUser, ARefusalIsFinalAndSaysWhy) {
    // A plain refusal, with no prompt that could change it.
    policyCall(QStringLiteral("SetPolicy"), {QStringLiteral("own"), QStringLiteral("no")});
    Network n;
    const auto wifi = home(n);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(associateNow(wifi, n, kHomeKey), kReasonNotAuthorized);
    // The text starts with the D-Bus error name, so a log shows the kind of refusal and not just
    // its wording.
    EXPECT_TRUE(wifi->lastFailure().startsWith(
        QStringLiteral("org.freedesktop.NetworkManager.PermissionDenied: ")))
        << wifi->lastFailure().toStdString();
    // lastFailure() is meant for logs, so the passphrase must not appear in it.
    EXPECT_FALSE(wifi->lastFailure().contains(QStringLiteral("key-of-home")));
    EXPECT_NE(wifi->state(), kStateRunning);
}

// The prompt: answered after minutes; never answered, then answered once the caller gave up (the
// activation does not stay up); given up and asked again (the open request is adopted).
TEST_F(NetworkManagerUser, APromptIsWaitedForAndALateAnswerIsAdoptedOrUndone) {
    Network n;
    const auto wifi = behindAPrompt(n);
    ASSERT_TRUE(wifi);
    {
        Asking a;
        ASSERT_TRUE(askedBehindThePrompt(a, wifi, n));
        // Four minutes are still within the five that an associate() waits, so the request must be
        // alive when the answer comes.
        clock.advance(std::chrono::minutes(4));
        policyCall(QStringLiteral("AnswerPrompts"), {true});
        EXPECT_EQ(answer(a), 0);
        EXPECT_EQ(wifi->state(), kStateRunning);
    }
    // Takes down the first association, so that the next part starts from a device that is not
    // running.
    wifi->disassociate();
    ASSERT_TRUE(log().contains(QStringLiteral("DeactivateConnection")));
    EXPECT_NE(wifi->state(), kStateRunning);
    {
        EXPECT_EQ(unanswered(wifi, n), kReasonNoAnswer);
        // The disassociate() above has already logged a deactivation, so the test compares with a
        // count taken now; one more must follow the late answer.
        const auto deactivations = log().count(QStringLiteral("DeactivateConnection"));
        policyCall(QStringLiteral("AnswerPrompts"), {true});
        EXPECT_TRUE(eventually([&] {
            return log().count(QStringLiteral("DeactivateConnection")) == deactivations + 1;
        })) << log().toStdString();
        // The deactivation happens in the background after the answer, with no caller to wait for
        // it, hence the polling.
        EXPECT_TRUE(eventually([&] { return wifi->state() != kStateRunning; }));
    }
    {
        EXPECT_EQ(unanswered(wifi, n), kReasonNoAnswer);
        // Taken while the abandoned request is still open at its prompt; the number must not grow
        // when the same network is asked for again.
        const auto requests = log().count(QStringLiteral("AddAndActivateConnection2"));
        Asking again;
        // Plain ask() here: the abandoned request may keep the prompt count at 1, so waiting for
        // that number would say nothing about this call.
        ask(again, wifi, n);
        policyCall(QStringLiteral("AnswerPrompts"), {true});
        EXPECT_EQ(answer(again), 0);
        // An unchanged count together with the 0 above means that the second call took over the
        // open request.
        EXPECT_EQ(log().count(QStringLiteral("AddAndActivateConnection2")), requests);
        EXPECT_EQ(wifi->state(), kStateRunning);
    }
    // Over the whole sequence the backend may deactivate its own connections, but it must not
    // disconnect the device.
    EXPECT_FALSE(log().contains(QStringLiteral("Disconnect\n"))) << log().toStdString();
}

TEST_F(NetworkManagerUser, ACancelWhileAskingCallsTheActivationOff) {
    Network n;
    const auto wifi = behindAPrompt(n);
    ASSERT_TRUE(wifi);
    Asking a;
    ASSERT_TRUE(askedBehindThePrompt(a, wifi, n));
    // Made through a newly fetched interface, not the one that is waiting, so the pending request
    // has to be reachable from both.
    backend_->firstInterface()->disassociate();  // the cancel, as LMWireless makes it
    EXPECT_EQ(answer(a), kReasonCancelled);
    // The person agrees after the cancel. The system then activates the connection, which nobody
    // wants any more and which has to come down again.
    policyCall(QStringLiteral("AnswerPrompts"), {true});
    EXPECT_TRUE(eventually([&] { return log().contains(QStringLiteral("DeactivateConnection")); }))
        << log().toStdString();
    EXPECT_TRUE(eventually([&] { return wifi->state() != kStateRunning; }));
    EXPECT_FALSE(log().contains(QStringLiteral("Disconnect\n"))) << log().toStdString();
}

TEST_F(NetworkManagerUser, ADisconnectLeavesTheUsersOwnConnectionUp) {
    Network n;
    const auto wifi = home(n);
    ASSERT_TRUE(wifi);
    // The user's own connection, made outside the client, runs on the device.
    const QString saved = mockCall(kManager, QStringLiteral("AddWiFiConnection"),
                                   {device_, QStringLiteral("mine"), QStringLiteral("Home"),
                                    QStringLiteral("wpa-psk")})
                              .arguments()
                              .value(0)
                              .toString();
    mockCall(kManager, QStringLiteral("AddActiveConnection"),
             {QStringList{device_}, saved, n.handle, QStringLiteral("mine"), 2u});
    // A precondition: if the device were not running, the same check after disassociate() would
    // prove nothing.
    ASSERT_EQ(wifi->state(), kStateRunning);
    wifi->disassociate();
    EXPECT_EQ(wifi->state(), kStateRunning);
    // An empty log means that neither an activation nor a deactivation was requested up to here.
    EXPECT_EQ(log(), QString()) << log().toStdString();

    // One of its own goes, and only with a deactivation.
    addAp(QStringLiteral("ap2"), QStringLiteral("Cafe"), 80, kSecNone);
    const auto cafe = wifi->scan(QStringLiteral("Cafe"), kScanCached);
    ASSERT_EQ(cafe.size(), 1);
    // An open network this time, activated by the backend itself, so the next disassociate() has
    // something of its own to end.
    EXPECT_EQ(associateNow(wifi, cafe[0], {}), 0);
    wifi->disassociate();
    EXPECT_TRUE(log().contains(QStringLiteral("DeactivateConnection"))) << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("Disconnect\n"))) << log().toStdString();
}

// Resolves the running binary through /proc, independent of the working directory and of how it
// was started. On an error it returns an empty string instead of throwing.
std::string thisProgram() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

// The cases of NetworkManagerUser as a test uid: a private bus whose policy lets any uid in, the
// mock NetworkManager on it as root (NetworkManager's own uid), each case with a fresh mock.
TEST(NetworkManagerAsUser, TheUsersCasesPass) {
    if (const std::string why = lumora::test::otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    namespace fs = std::filesystem;
    // Holds the bus socket, its configuration and the test uid's home.
    lumora::test::TempDir dir;
    // The bus looks its callers up in the user database: a uid without an entry is turned away
    // (the test uids have none), so the account every system has for no one in particular.
    const lumora::test::OtherUser user{65534, 65534, {}};
    // Also guards the getpwuid() further down, whose result is dereferenced without a check.
    ASSERT_NE(::getpwuid(user.uid), nullptr) << "no user 65534 (nobody) on this machine";
    // Others may pass through the directory but not list it, which is enough for the test uid to
    // reach the socket and its home by name.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string socket = dir.path() + "/bus";
    const std::string config = dir.path() + "/bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
        << socket << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";
    pid_t daemon = 0;
    const std::string configArg = "--config-file=" + config;
    // --nofork keeps the daemon in the spawned process, so the pid held here is the one to signal
    // and reap at the end.
    const char* argv[] = {"/usr/bin/dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile",
                          nullptr};
    ASSERT_EQ(::posix_spawn(&daemon, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    const std::string address = "unix:path=" + socket;
    // A placeholder that is not connected; the loop below assigns the real connection.
    QDBusConnection bus(QString{});
    ASSERT_TRUE(eventually([&] {
        if (!fs::exists(socket))
            return false;
        // Qt keeps connections by name. After a failed attempt the old entry has to go, or
        // connectToBus() would return it again.
        QDBusConnection::disconnectFromBus(QStringLiteral("as-user"));
        bus = QDBusConnection::connectToBus(QString::fromStdString(address),
                                            QStringLiteral("as-user"));
        return bus.isConnected();
    }));
    // Connecting to a Unix socket needs write permission on it, and the daemon creates the file as
    // this process's user. It can be changed only once the file exists.
    fs::permissions(socket, fs::perms::all);
    const std::string home = dir.path() + "/home";
    fs::create_directories(home + "/runtime");
    lumora::test::giveTo(home, user);
    // A runtime directory is expected to be open to its owner only.
    fs::permissions(home + "/runtime", fs::perms::owner_all);

    // These names must match the NetworkManagerUser tests above. A case that is not in the list is
    // skipped everywhere, since nothing else sets kAsUser.
    for (const char* name :
         {"ItsOwnConnectionNeedsNoAdministrator", "ARefusalIsFinalAndSaysWhy",
          "APromptIsWaitedForAndALateAnswerIsAdoptedOrUndone",
          "ACancelWhileAskingCallsTheActivationOff", "ADisconnectLeavesTheUsersOwnConnectionUp"}) {
        SCOPED_TRACE(name);
        pid_t mock = 0;
        // Started by this process and not by the child, so the mock keeps a uid of its own while
        // the client's calls come from the test uid.
        ASSERT_TRUE(spawnMock(mock, bus, address)) << "python3-dbusmock did not start";
        // The filter picks a single case, and the environment points the child at the private bus.
        // kAsUser makes its SetUp() run the case and leave the mock to this process.
        const auto r = lumora::test::runAs(
            user, {thisProgram(), std::string("--gtest_filter=NetworkManagerUser.") + name},
            {std::string(kAsUser) + "=1", "DBUS_SESSION_BUS_ADDRESS=" + address,
             "USER=" + std::string(::getpwuid(user.uid)->pw_name), "HOME=" + home,
             "XDG_RUNTIME_DIR=" + home + "/runtime"});
        EXPECT_EQ(r.status, 0) << r.output;
        // The exit status alone is not enough: a filter that matches nothing, or a case that skips
        // itself, also ends with 0. This line appears only when one test really passed.
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << r.output;
        // Returns once the name is free, so the next case begins with no leftover log, policy or
        // open prompt.
        stopMock(mock, bus);
    }
    // Named connections outlive the local variable, so this one is closed explicitly before its
    // daemon is stopped.
    QDBusConnection::disconnectFromBus(QStringLiteral("as-user"));
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}
