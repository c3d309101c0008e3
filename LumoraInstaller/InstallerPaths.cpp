/*
 * Fills the path table from the environment and the resources folder, refusing only a relative
 * install root, while clientInstalled looks at the disk afresh on each call.
 */
#include "LumoraInstaller/InstallerPaths.h"

#include <QDir>
#include <QFileInfo>

#include "platform/foundation/Deployment.h"
#include "platform/ui/DesktopEntry.h"

namespace lumora::installer {

std::optional<InstallerPaths> InstallerPaths::fromEnvironment(const QString& resources,
                                                              QString* error) {
    InstallerPaths p;
    const QString root = qEnvironmentVariable("LUMORA_INSTALL_ROOT");
    if (!root.isEmpty()) {
        if (!QDir::isAbsolutePath(root)) {
            if (error)
                *error = QStringLiteral("LUMORA_INSTALL_ROOT must be an absolute folder");
            return std::nullopt;
        }
        p.root = QDir::cleanPath(root);
        // Installed paths are root + "/opt/...", so "/" must become empty or they would start with
        // "//"; "/tmp/box/" is already cleaned to "/tmp/box".
        if (p.root == QLatin1String("/"))
            p.root.clear();
    }
    p.resources = QDir::cleanPath(resources);
    p.payload = p.resources;
    p.entryFolder = ui::DesktopEntry::defaultFolder();
    p.settings = p.resource(QStringLiteral("InstallerSettings.plist"));
    if (isSimulation()) {
        const QString own = simulationFolder() + QStringLiteral("/InstallerSettings.plist");
        if (QFileInfo(own).isFile())
            p.settings = own;
    }
    return p;
}

bool InstallerPaths::clientInstalled() const {
    // isFile follows links, so a dangling link in the path means not installed.
    return QFileInfo(clientProgram()).isFile();
}

}  // namespace lumora::installer
