// The Linux backend: the preferences file and its lock, made-up services from a sysfs fixture,
// pppd (a stand-in on PATH, and the real one where the machine allows), and the kernel's
// default route against /proc/net/route.
#include "platform/netconfig/LinuxNetwork.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/foundation/PropertyList.h"
#include "platform/netconfig/LinuxReaders.h"
#include "platform/netconfig/PppCodes.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/card/ModemPort.h"
#include "sim/card/SimCard.h"

using namespace lumora::netconfig;
using lumora::RunLoop;
using lumora::test::eventually;

namespace {

const QString kClient = QStringLiteral("com.Qorvid.Corvinet");
const QString kPassword = QStringLiteral("S3cret-pw!");

// A path that cannot be opened gives an empty string and no error, so callers that search the text
// for something absent first need to know it is not empty. Binary mode keeps the NUL bytes that
// separate the arguments in /proc/<pid>/cmdline.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the nine permission bits without the file type. A failed stat() gives -1, which equals no
// real mode, so a missing file fails a comparison with 0600.
int modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The loop member is declared before the thread, so it exists when the thread's lambda first uses
// it. The destructor's body ends the loop before the jthread member is destroyed and joined;
// without end() that join would wait on run() forever.
struct LoopThread {
    std::shared_ptr<RunLoop> loop = RunLoop::create("test worker");
    std::jthread thread{[this] { loop->run(); }};
    ~LoopThread() { loop->end(); }
};

// Collects PPP statuses on the thread that delivers them while the test polls from its own. seen()
// returns a copy, so comparisons run without the lock. The callback captures this object, which
// therefore has to outlive the deliveries.
struct Events {
    std::mutex m;
    std::vector<int> ppp;
    PppConnection::Callback callback() {
        return [this](const StatusEvent& e) {
            std::lock_guard g(m);
            ppp.push_back(e.pppStatus);
        };
    }
    std::vector<int> seen() {
        std::lock_guard g(m);
        return ppp;
    }
};

class LinuxNetworkTest : public ::testing::Test {
  protected:
    lumora::test::TempDir dir;
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";

    // Each call describes the same folders again, so two backends made from it share the
    // preferences file and the pid files. The test of an earlier run's link relies on this.
    LinuxOptions options() {
        LinuxOptions o = LinuxOptions::forDataFolder(QString::fromStdString(dir.file("data")));
        o.sysfsRoot = QString::fromStdString(dir.file("net"));
        o.runDir = QString::fromStdString(dir.file("run"));
        o.peersFolder = QString::fromStdString(dir.file("peers"));
        o.watchRoutes = false;
        o.readAddresses = false;
        return o;
    }

    void SetUp() override {
        // The stand-in pppd comes first on PATH, as the real one would be found there, and
        // "call" finds the peers file the installer installs.
        dir.write("bin/.keep", "");
        ASSERT_EQ(::symlink(FAKE_PPPD, dir.file("bin/pppd").c_str()), 0);
        // LUMORA_APP_DIR has to be set before the test runs. A wrong folder shows up in the
        // assertion below, since slurp() turns a missing file into an empty string.
        const std::string staged =
            std::string(std::getenv("LUMORA_APP_DIR")) + "/system/etc/ppp/peers/lumora-card";
        dir.write("peers/lumora-card", slurp(staged));
        ASSERT_FALSE(slurp(dir.file("peers/lumora-card")).empty()) << staged;
        ::setenv("FAKE_PPPD_PEERS", dir.file("peers").c_str(), 1);
        ::setenv("PATH", (dir.file("bin") + ":" + oldPath).c_str(), 1);
        ::setenv("FAKE_PPPD_OUT", dir.path().c_str(), 1);
        ::setenv("FAKE_PPPD_RUN", dir.file("run").c_str(), 1);
        ::unsetenv("FAKE_PPPD_MODE");
        dir.write("run/.keep", "");
        dir.write("ttyFake", "");
        // The link pppd brings up, as sysfs shows it.
        const std::string d = "net/ppp7/";
        // Interfaces are listed by index, so ppp7 with 9 comes after eth0 with 2, whatever order
        // the folders were made in.
        dir.write(d + "ifindex", "9\n");
        // 512 is the kernel's hardware type for PPP; eth0 below has 1, Ethernet.
        dir.write(d + "type", "512\n");
        dir.write(d + "flags", "0x10d1\n");
        dir.write(d + "operstate", "unknown\n");
        dir.write(d + "carrier", "1\n");
        // Larger than 32 bits can hold: a counter cut to 32 bits would read 705032704, so the
        // later comparisons also check the width.
        dir.write(d + "statistics/rx_bytes", "5000000000\n");
        dir.write(d + "statistics/tx_bytes", "1234\n");
        dir.write(d + "statistics/rx_packets", "77\n");
        dir.write(d + "statistics/rx_errors", "2\n");
        dir.write("net/eth0/ifindex", "2\n");
        dir.write("net/eth0/type", "1\n");
        dir.write("net/eth0/flags", "0x1003\n");
        dir.write("net/eth0/operstate", "up\n");
        // The service stores a port name, and the device path is looked up when dialling:
        // "ttyVT.Modem" becomes the ttyFake file in the temporary folder. Other names give a null
        // string, which means no such port.
        setModemResolver([this](const QString& name) {
            return name == "ttyVT.Modem" ? QString::fromStdString(dir.file("ttyFake")) : QString();
        });
    }
    // The resolver is shared by the process and captures this fixture, so it must be cleared
    // before the fixture goes away.
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        setModemResolver(nullptr);
    }

    // Makes a modem service, puts it in the current set and commits it, so that a connection made
    // later from the ID alone can find it. The commit uses EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    QString addDialService(Preferences& prefs) {
        const auto id = prefs.createService(*Interface::ppp(Interface::modem("ttyVT.Modem")));
        prefs.setServiceName(*id, QStringLiteral("USB-KEY DAIL"));
        prefs.establishDefaultConfiguration(*id);
        prefs.addServiceToSet(prefs.currentSetId(), *id);
        EXPECT_TRUE(prefs.commit());
        return *id;
    }
    // The password is passed with each start and is not part of what addDialService() stores. The
    // default number is the one the installed chat script dials; another number is refused on the
    // card's service.
    static QVariantMap dialOptions(const QString& number = QStringLiteral("#777")) {
        return {{kEntityPPP, QVariantMap{{kPPPAuthName, QStringLiteral("card@3g.lumora.example")},
                                         {kPPPAuthPassword, kPassword},
                                         {kPPPCommRemoteAddress, number}}}};
    }
    // A missing PPP entry or a missing cause reads as 0, so waiting for a non-zero code also waits
    // for the cause to appear.
    static int lastCause(PppConnection& c) {
        return c.extendedStatus().value(kEntityPPP).toMap().value(kPPPLastCause).toInt();
    }
};

// Follows one store through creation, locking, a write conflict and damage. Each refused step is
// followed by a look at lastError() or at the file, so that a refusal for the wrong reason also
// fails.
TEST_F(LinuxNetworkTest, PreferencesLiveInAPrivateFileUnderAnAdvisoryLock) {
    ScopedBackend use(std::make_shared<LinuxNetwork>(options()));
    const std::string file = dir.file("data/Config/NetworkPreferences.plist");
    auto prefs = Preferences::open(kClient, createAuthorization(19));
    ASSERT_TRUE(prefs);
    const QString id = addDialService(*prefs);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(dir.file("data/Config")), 0700);
    const auto stored = lumora::readPropertyListFile(QString::fromStdString(file));
    ASSERT_TRUE(stored);
    EXPECT_EQ(tree::services(stored->toMap()).at(0).id, id);

    // Another process's lock (flock on its own open file) keeps us out until it lets go.
    const int other = ::open((file + ".lock").c_str(), O_RDWR);
    // The file is opened without O_CREAT, so success also shows that the commit above left the
    // lock file in place.
    ASSERT_GE(other, 0);
    // A flock() lock belongs to the open file, not to the process, so this descriptor competes
    // with the backend's even though both are in one process. A record lock from fcntl() would not
    // conflict here.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    auto reopened = Preferences::open(kClient);
    EXPECT_FALSE(reopened->lock(false));
    EXPECT_EQ(lastError(), int(Status::Locked));
    ::close(other);
    // Closing the descriptor released the lock, so the same Preferences object can take it now
    // without being opened again.
    EXPECT_TRUE(reopened->lock(false));
    EXPECT_TRUE(reopened->unlock());

    // A view older than the file cannot be written over it.
    auto older = Preferences::open(kClient);
    reopened->setServiceName(id, QStringLiteral("renamed"));
    EXPECT_TRUE(reopened->commit());
    // This view was read before "renamed" was committed, so its version no longer matches the file
    // and the commit is refused as Stale instead of undoing the other change.
    older->setServiceName(id, QStringLiteral("lost"));
    EXPECT_FALSE(older->commit());
    EXPECT_EQ(lastError(), int(Status::Stale));
    EXPECT_EQ(Preferences::open(kClient)->service(id)->name, "renamed");

    // A damaged file is never replaced by an empty store.
    dir.write("data/Config/NetworkPreferences.plist", "<plist><dict><key>broken");
    EXPECT_EQ(Preferences::open(kClient), nullptr);
    EXPECT_EQ(lastError(), int(Status::NoStore));
    // Comparing the bytes shows that the failed open left the damaged text as it was, so it can
    // still be repaired by hand.
    EXPECT_EQ(slurp(file), "<plist><dict><key>broken");
}

// A made-up service can be listed and read like a stored one, but edits to it are refused and a
// commit leaves it out of the file. The test then checks that a link of our own is not listed as a
// second service.
TEST_F(LinuxNetworkTest, InterfacesNotOursGetServicesThatAreNeverStored) {
    ScopedBackend use(std::make_shared<LinuxNetwork>(options()));
    auto prefs = Preferences::open(kClient);
    const QString ours = addDialService(*prefs);
    prefs = Preferences::open(kClient);
    std::optional<Service> eth;
    for (const auto& s : prefs->services()) {
        if (s.interface.deviceName == "eth0")
            eth = s;
    }
    ASSERT_TRUE(eth);
    EXPECT_TRUE(eth->madeUp);
    EXPECT_EQ(eth->interface.type, kTypeEthernet);
    // The made-up service can also be reached by its path in the tree, although the file has no
    // such entry.
    EXPECT_EQ(
        prefs->value("/NetworkServices/" + eth->id + "/Interface").toMap().value(kKeyDeviceName),
        "eth0");
    EXPECT_FALSE(prefs->removeService(eth->id));
    EXPECT_EQ(lastError(), int(Status::AccessError));
    EXPECT_FALSE(prefs->setEntity(eth->id, kEntityIPv4, {}));
    EXPECT_FALSE(prefs->addServiceToSet(prefs->currentSetId(), eth->id));
    // The commit still succeeds after the refused edits. The search that follows looks for both
    // IDs: the made-up one must be absent, and finding ours proves that the file was really
    // written.
    EXPECT_TRUE(prefs->commit());
    const std::string stored = slurp(dir.file("data/Config/NetworkPreferences.plist"));
    EXPECT_EQ(stored.find(eth->id.toStdString()), std::string::npos);
    EXPECT_NE(stored.find(ours.toStdString()), std::string::npos);
    // Our own link's interface gets no made-up service once pppd names it for our service.
    dir.write("run/ppp-lumora-card.pid", std::to_string(::getpid()) + "\nppp7\n");
    // The pid file names this test's own pid, a process that surely runs, and ties ppp7 to the
    // link name lumora-card, which is the name the modem service's link runs under.
    for (const auto& s : Preferences::open(kClient)->services())
        EXPECT_NE(s.interface.deviceName, "ppp7") << s.name.toStdString();
    auto list = interfaces();
    ASSERT_TRUE(list);
    // Leaving ppp7 out of the services does not hide it from the interface list: eth0 has index 2
    // and ppp7 index 9, so ppp7 is at position 1.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->at(1).name, "ppp7");
    EXPECT_EQ(list->at(1).bytesIn, 5000000000u);
}

TEST_F(LinuxNetworkTest, PppdGetsThePasswordOnlyThroughItsDescriptor) {
    ScopedBackend use(std::make_shared<LinuxNetwork>(options()));
    // pppd's own lines go where the client logs them.
    std::mutex linesMutex;
    QStringList pppdLines;
    setPppLogSink([&](const QString& line) {
        std::lock_guard g(linesMutex);
        pppdLines.append(line);
    });
    // Removes the sink on every way out, including an ASSERT that returns early. It is declared
    // after the mutex and the list that the sink captures by reference, so it runs before they are
    // destroyed.
    struct Unset {
        ~Unset() { setPppLogSink(nullptr); }
    } unset;
    auto prefs = Preferences::open(kClient);
    const QString id = addDialService(*prefs);
    // Declared before the connection, so the connection is destroyed first, while the loop it is
    // scheduled on still runs.
    LoopThread worker;
    Events ev;
    auto conn = PppConnection::create(id, ev.callback());
    ASSERT_TRUE(conn);
    conn->schedule(worker.loop);
    ASSERT_TRUE(conn->start(dialOptions())) << errorText(lastError()).toStdString();
    ASSERT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Connected; }));
    // The status can be Connected before the last event has reached the worker's loop, so the six
    // events are awaited separately.
    ASSERT_TRUE(eventually([&] { return ev.seen().size() == 6; }));
    // The later values match the log reader's mapping: 4 for the serial connection, 5 for
    // "Connect:", 7 for a passed authentication, 8 for the local address. Comparing the whole list
    // also catches a repeated status.
    EXPECT_EQ(ev.seen(), (std::vector<int>{1, 3, 4, 5, 7, 8}));

    // While it runs: no password in its arguments or its environment.
    const auto pidFile = host::readPppPidFile(options().runDir, "lumora-card");
    ASSERT_TRUE(pidFile);
    const std::string proc = "/proc/" + std::to_string(pidFile->pid);
    const std::string cmdline = slurp(proc + "/cmdline");
    const std::string environ = slurp(proc + "/environ");
    // An unreadable file would be empty, and the search for the password would then pass without
    // having checked anything.
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(kPassword.toStdString()), std::string::npos);
    EXPECT_EQ(environ.find(kPassword.toStdString()), std::string::npos);
    EXPECT_EQ(slurp(dir.file("password")), kPassword.toStdString());

    std::vector<std::string> argv;
    std::istringstream lines(slurp(dir.file("argv")));
    for (std::string l; std::getline(lines, l);)
        argv.push_back(l);
    // "call" with the installed peers file, then only what any user may give.
    EXPECT_EQ(argv,
              (std::vector<std::string>{"call", "lumora-card", dir.file("ttyFake"), "nodetach",
                                        "logfd", "1", "user", "card@3g.lumora.example",
                                        "passwordfd", "3", "ipparam", "lumora-card"}));

    const QVariantMap ext = conn->extendedStatus();
    EXPECT_EQ(ext.value(kEntityIPv4).toMap().value(kIPv4Addresses).toStringList(),
              QStringList{"10.64.23.7"});
    EXPECT_EQ(ext.value(kEntityPPP).toMap().value(kPPPInterfaceName), "ppp7");
    EXPECT_GT(ext.value(kEntityPPP).toMap().value(kPPPConnectTime).toLongLong(), 0);
    // These numbers are in the ppp7 folder that SetUp() wrote. Bytes sent are 1234 there, so
    // mixing up the two directions would show.
    const QVariantMap stats = conn->statistics().value(kEntityPPP).toMap();
    EXPECT_EQ(stats.value(kBytesIn).toULongLong(), 5000000000u);
    EXPECT_EQ(stats.value(kPacketsIn).toULongLong(), 77u);
    EXPECT_EQ(stats.value(kErrorsIn).toULongLong(), 2u);

    {
        std::lock_guard g(linesMutex);
        EXPECT_TRUE(pppdLines.contains("local  IP address 10.64.23.7"))
            << pppdLines.join('|').toStdString();
        EXPECT_FALSE(pppdLines.join('|').contains(kPassword));
    }

    // A second start on a link that is up is refused as Busy and leaves the running pppd alone,
    // which the stop below then ends.
    EXPECT_FALSE(conn->start(dialOptions()));
    EXPECT_EQ(lastError(), int(Status::Busy));
    ASSERT_TRUE(conn->stop());
    // stop() returns before the link is down, so the end is awaited. The cause is then the exit
    // code for a user's request, which tells it from a dropped line, and the pid file is gone.
    ASSERT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Disconnected; }));
    EXPECT_EQ(lastCause(*conn), kPppExitUserRequest);
    EXPECT_FALSE(host::readPppPidFile(options().runDir, "lumora-card"));
}

// With Ethernet beneath PPP the same connection type runs PPPoE, so there is no modem port and no
// chat script. The second half checks that bad settings are refused before pppd is run.
TEST_F(LinuxNetworkTest, PPPoERunsPppdsPluginOnTheInterfaceWithThePasswordByDescriptor) {
    ScopedBackend use(std::make_shared<LinuxNetwork>(options()));
    auto prefs = Preferences::open(kClient);
    Interface eth0;
    eth0.type = kTypeEthernet;
    eth0.deviceName = QStringLiteral("eth0");
    eth0.hardware = kTypeEthernet;
    const auto id = prefs->createService(*Interface::ppp(eth0));
    ASSERT_TRUE(id);
    prefs->establishDefaultConfiguration(*id);
    // The stored values and those given at start are merged: the user becomes "alice" from the
    // start options, while the service name CorvinetPPP, which those options leave out, comes from
    // here.
    prefs->setEntity(*id, kEntityPPP,
                     {{kPPPAuthName, QStringLiteral("Corvinet")},
                      {kPPPCommRemoteAddress, QStringLiteral("CorvinetPPP")}});
    ASSERT_TRUE(prefs->commit());
    LoopThread worker;
    Events ev;
    auto conn = PppConnection::create(*id, ev.callback());
    ASSERT_TRUE(conn);
    conn->schedule(worker.loop);
    const QVariantMap account{{kEntityPPP, QVariantMap{{kPPPAuthName, QStringLiteral("alice")},
                                                       {kPPPAuthPassword, kPassword}}}};
    ASSERT_TRUE(conn->start(account)) << errorText(lastError()).toStdString();
    ASSERT_TRUE(eventually([&] { return ev.seen().size() == 6; }));
    EXPECT_EQ(ev.seen(), (std::vector<int>{1, 3, 4, 5, 7, 8}));
    EXPECT_EQ(slurp(dir.file("password")), kPassword.toStdString());
    const std::string argv = slurp(dir.file("argv"));
    // rfind() with position 0 tests whether the text starts with this prefix. The plug-in has to
    // come first because pppd knows the options after it only once the plug-in is loaded.
    EXPECT_EQ(argv.rfind("plugin\nrp-pppoe.so\nnic-eth0\nrp_pppoe_service\nCorvinetPPP\n", 0), 0u)
        << argv;
    EXPECT_NE(argv.find("user\nalice\n"), std::string::npos);
    EXPECT_EQ(argv.find(kPassword.toStdString()), std::string::npos);
    EXPECT_EQ(argv.find("connect"), std::string::npos);
    ASSERT_TRUE(conn->stop());
    ASSERT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Disconnected; }));

    // Never started: an interface that is not there, or a service name pppd cannot take.
    ::unlink(dir.file("argv").c_str());
    // Replaces the whole Interface dictionary. The sysfs fixture has no eth9 folder, so the device
    // is missing although the service itself is complete.
    prefs->setValue(QStringLiteral("/NetworkServices/%1/Interface").arg(*id),
                    QVariantMap{{kKeyType, kTypePPP},
                                {kKeySubType, kSubTypePPPoE},
                                {kKeyDeviceName, QStringLiteral("eth9")},
                                {kKeyHardware, kTypeEthernet}});
    ASSERT_TRUE(prefs->commit());
    EXPECT_FALSE(conn->start(account));
    EXPECT_EQ(lastError(), int(Status::NoDevice));
    // The service still names the missing eth9, so getting InvalidArgument here shows that the
    // service name is checked before the device.
    QVariantMap badName = account;
    badName[kEntityPPP] = QVariantMap{{kPPPAuthName, QStringLiteral("alice")},
                                      {kPPPCommRemoteAddress, QStringLiteral("two words")}};
    EXPECT_FALSE(conn->start(badName));
    EXPECT_EQ(lastError(), int(Status::InvalidArgument));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("argv"))));
}

// Runs through failures of pppd itself and then through requests that are refused before it
// starts. Each refusal is set up so that one cause is left to explain it, and has its own status.
TEST_F(LinuxNetworkTest, PppdsExitCodeIsTheErrorAndBadRequestsNeverStartIt) {
    ScopedBackend use(std::make_shared<LinuxNetwork>(options()));
    auto prefs = Preferences::open(kClient);
    const QString id = addDialService(*prefs);
    auto conn = PppConnection::create(id);
    for (const auto& [mode, code] : {std::pair{"dialfail", kPppExitConnectFailed},
                                     std::pair{"authfail", kPppExitAuthToPeerFailed}}) {
        ::setenv("FAKE_PPPD_MODE", mode, 1);
        ASSERT_TRUE(conn->start(dialOptions())) << mode;
        // Waits for the cause and not for Disconnected, as the connection may still look
        // disconnected just after the start. The two codes differ, so the second round cannot pass
        // on the cause left by the first.
        ASSERT_TRUE(eventually([&] { return lastCause(*conn) == code; })) << mode;
        EXPECT_EQ(conn->status(), ConnectionStatus::Disconnected) << mode;
    }
    ::unlink(dir.file("argv").c_str());
    EXPECT_FALSE(conn->start(dialOptions("#777' ; reboot")));
    EXPECT_EQ(lastError(), int(Status::InvalidArgument));
    // The installed chat script dials its own number only.
    EXPECT_FALSE(conn->start(dialOptions("*99#")));
    // "*99#" is a well-formed dial string, so this refusal is about the number the peers file is
    // made for and not about its characters.
    EXPECT_EQ(lastError(), int(Status::InvalidArgument));
    ::rename(dir.file("peers/lumora-card").c_str(), dir.file("peers/elsewhere").c_str());
    // The peers file is moved away for this one check and then put back, so that the next refusal
    // cannot come from it.
    EXPECT_FALSE(conn->start(dialOptions()));
    EXPECT_EQ(lastError(), int(Status::NotInstalled));
    ::rename(dir.file("peers/elsewhere").c_str(), dir.file("peers/lumora-card").c_str());
    setModemResolver(nullptr);
    EXPECT_FALSE(conn->start(dialOptions()));
    EXPECT_EQ(lastError(), int(Status::NoDevice));
    // The file was removed after the two failed dials, so its absence covers the four refusals
    // since then.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("argv"))));  // never ran

    LinuxOptions noPppd = options();
    noPppd.pppdProgram = QString::fromStdString(dir.file("bin/missing"));
    ScopedBackend without(std::make_shared<LinuxNetwork>(noPppd));
    // The resolver was cleared above. It gives a device again here, so the missing program is what
    // is left to fail.
    setModemResolver(
        [this](const QString&) { return QString::fromStdString(dir.file("ttyFake")); });
    EXPECT_FALSE(PppConnection::create(id)->start(dialOptions()));
    EXPECT_EQ(lastError(), int(Status::NoProgram));

    // A pppd that this user may not run (root too needs an execute bit).
    LinuxOptions notOurs = options();
    notOurs.pppdProgram = QString::fromStdString(dir.write("bin/pppd-0644", "#!/bin/sh\n"));
    ::chmod(notOurs.pppdProgram.toLocal8Bit().constData(), 0644);
    ScopedBackend notPermitted(std::make_shared<LinuxNetwork>(notOurs));
    EXPECT_FALSE(PppConnection::create(id)->start(dialOptions()));
    EXPECT_EQ(lastError(), int(Status::NotPermitted));
}

// The second backend knows nothing from memory: it finds the link through the preferences and the
// pid file on disk. The ID and the pid are kept outside the inner scope for that reason.
TEST_F(LinuxNetworkTest, ALinkOfAnEarlierRunIsFoundAgainAndCanBeStopped) {
    QString id;
    int pid = 0;
    {
        ScopedBackend earlier(std::make_shared<LinuxNetwork>(options()));
        auto prefs = Preferences::open(kClient);
        id = addDialService(*prefs);
        auto conn = PppConnection::create(id);
        ASSERT_TRUE(conn->start(dialOptions()));
        ASSERT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Connected; }));
        pid = host::readPppPidFile(options().runDir, "lumora-card")->pid;
    }  // that run ends; pppd goes on
    ScopedBackend later(std::make_shared<LinuxNetwork>(options()));
    auto found = PppConnection::create(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status(), ConnectionStatus::Connected);
    EXPECT_EQ(found->extendedStatus().value(kEntityPPP).toMap().value(kPPPInterfaceName), "ppp7");
    EXPECT_EQ(found->statistics().value(kEntityPPP).toMap().value(kBytesIn).toULongLong(),
              5000000000u);
    ASSERT_TRUE(found->stop());
    int st = 0;
    // Both backends live in this process, so pppd is its child and remains a zombie with a valid
    // pid until it is reaped. After waitpid() the process is gone, and the status can be checked
    // without polling.
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);  // still this process's child here
    EXPECT_EQ(found->status(), ConnectionStatus::Disconnected);
}

TEST_F(LinuxNetworkTest, RealPppdDialsTheCardsModemPort) {
    if (!QFile::exists("/dev/ppp"))
        GTEST_SKIP() << "no /dev/ppp: the kernel's PPP driver is not available here";
    if (::access("/usr/sbin/pppd", X_OK) != 0)
        GTEST_SKIP() << "pppd is not installed (or not executable for this user)";
    const group* dip = ::getgrnam("dip");
    bool inDip = false;
    if (dip) {
        gid_t groups[256];
        // These are the supplementary groups. On failure getgroups() returns -1, the loop does not
        // run, and the test is skipped unless the user is root.
        const int n = ::getgroups(256, groups);
        for (int i = 0; i < n; ++i)
            inDip = inDip || groups[i] == dip->gr_gid;
    }
    if (::geteuid() != 0 && !inDip)
        GTEST_SKIP() << "pppd is for group dip: this user is not in it";
    if (!QFile::exists("/etc/ppp/peers/lumora-card"))
        GTEST_SKIP() << "the client's peers file is not installed here (the installer's step)";
    ::setenv("PATH", oldPath.c_str(), 1);
    lumora::sim::CardOptions co;
    co.folder = dir.path();
    co.rows = lumora::sim::fullDialect();
    co.modemPort = "ttyVT.Modem";
    lumora::sim::SimCard card(co);
    const QString port = QString::fromStdString(card.modem()->path());
    // Captures the path by value and ignores the name, so whatever port the service stores leads
    // to the simulated card.
    setModemResolver([port](const QString&) { return port; });
    // Built without the fixture's options(), as the real pppd does not use the fixture's sysfs,
    // run and peers folders.
    LinuxOptions o = LinuxOptions::forDataFolder(QString::fromStdString(dir.file("data")));
    o.watchRoutes = false;
    ScopedBackend use(std::make_shared<LinuxNetwork>(o));
    auto prefs = Preferences::open(kClient);
    const QString id = addDialService(*prefs);
    auto conn = PppConnection::create(id);
    ASSERT_TRUE(conn->start(dialOptions()));
    // chat dials through the card; the card's line protocol is not PPP, so stop there.
    ASSERT_TRUE(eventually([&] { return card.modem()->connections() == 1; }));
    conn->stop();
    ASSERT_TRUE(eventually([&] { return conn->status() == ConnectionStatus::Disconnected; }));
}

// Finds the default route from the kernel's text table and expects the backend to name the same
// interface, with the service ID made from that interface's name.
TEST(LinuxNetworkLive, TheKernelsDefaultRouteIsThePrimaryService) {
    // /proc/net/route is the kernel's main table in text: an oracle for the netlink reader.
    std::ifstream in("/proc/net/route");
    std::string line, best;
    // The largest value, so that the first default route found is taken whatever its metric.
    unsigned long bestMetric = ~0ul;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        f >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask;
        const unsigned long m = std::stoul(metric);
        // Destination and mask of zero match every address, and bit 1 of the hexadecimal flags
        // means the route is up. The strict comparison keeps the first of two equal metrics: of
        // 100, 600 and 100, the first 100 stays.
        if (dest == "00000000" && mask == "00000000" && (std::stoul(flags, nullptr, 16) & 1) &&
            m < bestMetric) {
            best = iface;
            bestMetric = m;
        }
    }
    lumora::test::TempDir dir;
    LinuxOptions o;
    // No file exists at this path, so no stored service can claim the interface and the made-up ID
    // is the expected one.
    o.preferencesFile = QString::fromStdString(dir.file("p.plist"));
    o.watchRoutes = false;
    auto net = std::make_shared<LinuxNetwork>(o);
    std::ifstream up("/proc/uptime");
    double uptime = 0;
    up >> uptime;
    // The backend gives whole seconds and the two values are read one after the other, so a small
    // difference is normal.
    EXPECT_NEAR(static_cast<double>(net->secondsSinceBoot()), uptime, 2.0);
    // This comes after the uptime check, so that part still runs on a machine without a default
    // route.
    if (best.empty())
        GTEST_SKIP() << "this machine has no IPv4 default route";
    const QVariantMap v = net->dynamicValue(kGlobalIPv4Key).toMap();
    EXPECT_EQ(v.value(kPrimaryInterface).toString().toStdString(), best);
    EXPECT_EQ(v.value(kPrimaryService).toString(),
              host::madeUpServiceId("interface:" + QString::fromStdString(best)));
}

}  // namespace
