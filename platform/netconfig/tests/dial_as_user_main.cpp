// netconfig_dial_as_user <data folder> <modem port>: the Linux backend's card dial as the user
// who runs it, for tests that run it as another uid. Prints "refused <error> <fault>" when
// start() refuses, else "started" (and stops the link again).
#include <cstdio>
#include <memory>

#include "platform/netconfig/LinuxNetwork.h"
#include "platform/netconfig/NetConfig.h"

using namespace lumora::netconfig;

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    LinuxOptions o = LinuxOptions::forDataFolder(QString::fromLocal8Bit(argv[1]));
    o.watchRoutes = false;
    o.readAddresses = false;
    ScopedBackend use(std::make_shared<LinuxNetwork>(o));
    const QString port = QString::fromLocal8Bit(argv[2]);
    setModemResolver([port](const QString&) { return port; });
    auto prefs = Preferences::open(QStringLiteral("com.Qorvid.Corvinet"));
    if (!prefs)
        return 3;
    const auto id = prefs->createService(*Interface::ppp(Interface::modem("ttyUSB2")));
    if (!id || !prefs->addServiceToSet(prefs->currentSetId(), *id) || !prefs->commit())
        return 3;
    auto conn = PppConnection::create(*id);
    const QVariantMap account{
        {kEntityPPP, QVariantMap{{kPPPAuthName, QStringLiteral("card")},
                                 {kPPPAuthPassword, QStringLiteral("pw")},
                                 {kPPPCommRemoteAddress, QStringLiteral("#777")}}}};
    if (!conn || !conn->start(account)) {
        const int e = lastError();
        std::printf("refused %d %d\n", e, static_cast<int>(dialFault(e, 0)));
        return 0;
    }
    std::printf("started\n");
    conn->stop();
    return 0;
}
