#pragma once
// Every path the installer touches, in one table. All installed paths hang under a root that is
// empty in real use; LUMORA_INSTALL_ROOT moves them into a sandbox (tests, try-installer):
//   <root>/opt/LumoraClient                         the client (installed when
//                                                   bin/LumoraClient exists)
//   <root>/opt/LRePPPoE                             the dial daemon's folder
//   <root>/etc/systemd/system/com.veltrana.lrnetd.service   the daemon's unit
//   <root>/run/systemd/system                       present while systemd runs
//   <root>/run/LumoraInstaller/lock                 held by the administrator step that runs
//                                                   (0600 in a folder of root's, 0711)
//   $XDG_DATA_HOME/applications/com.qorvid.lumoraclient.desktop   the desktop entry
// The two installed folders are links into the installed generation (see installExpect.sh).
// The installer's own resources (scripts, unit template, images) lie in `resources`; the
// payload it installs ("LumoraClient/", "LRePPPoE/") in `payload`, normally the same folder;
// its settings in `settings`, normally "InstallerSettings.plist" among the resources.
#include <QString>
#include <optional>

namespace lumora::installer {

struct InstallerPaths {
    QString root;         // "" or an absolute folder without a trailing "/"
    QString resources;    // the installer's Resources folder
    QString payload;      // holds "LumoraClient/" and "LRePPPoE/"
    QString entryFolder;  // where desktop entries go; empty when the user has no home
    QString settings;     // the settings property list

    static inline const QString kUnitName = QStringLiteral("com.veltrana.lrnetd.service");
    static inline const QString kEntryId = QStringLiteral("com.qorvid.lumoraclient.desktop");

    // The table for `resources`, with the root from LUMORA_INSTALL_ROOT, the entry folder from
    // the XDG variables, and under simulation (LUMORA_SIMULATION) the run folder's
    // "InstallerSettings.plist" when it has one; nullopt (and `error`) for a root that is not
    // absolute.
    static std::optional<InstallerPaths> fromEnvironment(const QString& resources,
                                                         QString* error = nullptr);

    QString clientFolder() const { return root + QStringLiteral("/opt/LumoraClient"); }
    QString clientProgram() const { return clientFolder() + QStringLiteral("/bin/LumoraClient"); }
    QString clientIcon() const { return clientFolder() + QStringLiteral("/Resources/AppIcon.png"); }
    QString daemonFolder() const { return root + QStringLiteral("/opt/LRePPPoE"); }
    QString daemonProgram() const { return daemonFolder() + QStringLiteral("/lrnetd"); }
    QString unitPath() const { return root + QStringLiteral("/etc/systemd/system/") + kUnitName; }
    QString unitTemplate() const { return resource(kUnitName); }
    QString runFolder() const { return root + QStringLiteral("/run"); }
    QString lockFile() const { return runFolder() + QStringLiteral("/LumoraInstaller/lock"); }
    QString resource(const QString& name) const { return resources + QLatin1Char('/') + name; }

    // The client counts as installed when its program exists.
    bool clientInstalled() const;
};

}  // namespace lumora::installer
