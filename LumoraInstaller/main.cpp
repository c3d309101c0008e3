// LumoraInstaller: installs, reinstalls and uninstalls the client, its dial daemon with the
// daemon's systemd unit, and its desktop entry. Runs as the user; the administrator steps go
// through sudo with the password the user types.
//
// Options: --help and --version only (and Qt's own); they answer without a display.
// Environment: LUMORA_INSTALL_ROOT puts every installed path under a sandbox folder (empty in
// real use); LUMORA_SIMULATION keeps the saved passwords of a sandbox run in memory.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdio>

#include "LumoraInstaller/AppDelegate.h"
#include "platform/core/CommandLine.h"
#include "platform/credentials/CredentialStore.h"
#include "platform/foundation/Deployment.h"
#include "platform/ui/Windows.h"

int main(int argc, char** argv) {
    const lumora::cli::Program program{
        "LumoraInstaller",
        "Installs, reinstalls or uninstalls LumoraClient and its PPPoE dial daemon.",
        {},
        "Administrator steps run through sudo with the password typed into its window.\n"
        "LUMORA_INSTALL_ROOT=<folder> installs under that folder instead of /.",
        true};
    if (const auto read = lumora::cli::read(program, argc, argv); !read.arguments)
        return read.exitCode;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LumoraInstaller"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lumora校园安装程序"));

    const QString resources =
        QDir::cleanPath(QApplication::applicationDirPath() + QStringLiteral("/../Resources"));
    QString error;
    auto paths = lumora::installer::InstallerPaths::fromEnvironment(resources, &error);
    if (!paths) {
        std::fprintf(stderr, "LumoraInstaller: %s\n", error.toUtf8().constData());
        return 2;
    }
    QApplication::setWindowIcon(
        QIcon(paths->payload + QStringLiteral("/LumoraClient/Resources/AppIcon.png")));

    lumora::installer::InstallerContext context(*paths);
    context.quit = [] { QApplication::quit(); };
    if (lumora::isSimulation()) {
        auto memory = std::make_shared<lumora::credentials::MemoryCredentialStore>();
        context.credentials = [memory] { return memory; };
    } else {
        context.credentials = [] {
            return lumora::credentials::makeSecretServiceStore("LumoraClient");
        };
    }

    int status = 0;
    {
        lumora::installer::AppDelegate delegate(std::move(context));
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
        lumora::ui::runQuitHandlers();
    }
    return status;
}
