#pragma once
// A sandbox per test: a root folder (with a blank in its name) standing for "/" (systemd runs:
// "<root>/run/systemd/system" is there) whose "usr/local/bin" holds the fake systemctl, chown and
// udevadm (the administrator scripts look there first in a sandbox root, and nowhere on the
// caller's PATH), a home with its XDG folders, the fakes' state folder, a copy of the
// installer's scripts, unit template and settings whose "SudoPath" is the fake sudo, and a
// payload of a client and a daemon. The process environment points at it for the sandbox's
// lifetime (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, PATH with the fakes first, FAKE_STATE), and
// the umask is 022.
#include <sys/types.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <string>

#include "LumoraInstaller/InstallerPaths.h"
#include "LumoraInstaller/Scripts.h"
#include "platform/testing/TempDir.h"

namespace lumora::installer::test {

// The installer's staged Resources (scripts, unit template, settings, images).
QString installerResources();
// The fakes (sudo, systemctl, chown).
QString fakesFolder();

// Runs `program` and spins the main loop until it has ended (a failure after the hang guard).
ScriptRun runNow(const QString& program, const QStringList& arguments,
                 const QStringList& environment = {}, const QByteArray& input = {});

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    QString base;      // the test's folder
    QString root;      // stands for "/"
    QString home;      // HOME
    QString dataHome;  // XDG_DATA_HOME
    QString configHome;
    QString state;      // the fakes' state
    QString payload;    // holds LumoraClient/ and LRePPPoE/
    QString resources;  // the copy of the installer's scripts, template and settings

    InstallerPaths paths() const;

    // The one password the fake sudo accepts.
    void setPassword(const QString& password) const;
    // A payload whose files carry `version`: LumoraClient/{bin/LumoraClient (a copy of
    // sleep), Resources/AppIcon.png, version, v<version>}, LRePPPoE/{lrnetd (a script),
    // version}, and a unit template whose description names the version. `system`: the client
    // tree also carries system files (systemFiles(version)).
    void writePayload(const QString& version, bool system = false) const;
    // The system files of a payload of `version` (paths under the root, contents): "1" and "2"
    // share some, differ in others' bytes, and each has one of its own.
    static QMap<QString, QByteArray> systemFiles(const QString& version);
    // The user's passwd line and a group file with the dialling group "dip" (members: `members`)
    // under the root, as the install's group step reads and changes them.
    void placeDialGroup(const QByteArray& members = {}) const;
    // A payload of `version` installed by running the install script directly (as sudo would),
    // its service running; the fakes' records are cleared afterwards.
    void placeInstalled(const QString& version, bool system = false) const;
    // "/bin/sh <resources>/<name> <arguments>", waited for; the administrator scripts
    // (installExpect.sh, unistallExpect.sh) through the root entry as sudo runs them, with sudo's
    // SUDO_UID, SUDO_GID and SUDO_USER.
    ScriptRun script(const QString& name, const QStringList& arguments,
                     const QStringList& environment = {}) const;
    // The program and arguments script() runs.
    QStringList command(const QString& name, const QStringList& arguments) const;
    QStringList sudoEnvironment() const;
    // The arguments of installExpect.sh and unistallExpect.sh for this sandbox, as the
    // installer gives them.
    QStringList installArguments() const;
    QStringList uninstallArguments() const;

    // Arguments of each call of the fake sudo, in order.
    QList<QStringList> sudoCalls() const;
    // Privileged calls only (those with a command).
    int privilegedCalls() const;
    QStringList systemctlCalls() const;
    QStringList chownCalls() const;
    // Every file the fakes wrote (records, logs).
    QStringList records() const;
    // Forgets what the fakes recorded (calls and logs; not the unit's marks).
    void clearRecords() const;
    // The fake systemctl's marks of the unit.
    bool unitEnabled() const;
    bool unitActive() const;

    // Lets the call the fakes hold at the FIFO `gate` go on: the gate goes and the call reads its
    // line. False (after the hang guard) when no call waits there.
    static bool releaseGate(const QString& gate);
    // Puts the fake systemctl, chown and udevadm into "<root>/usr/local/bin".
    static void placeFakes(const QString& root);
    // A file to make (parents made), mode 0644 or 0755.
    static void write(const QString& path, const QByteArray& bytes, bool executable = false);
    static QByteArray read(const QString& path);

  private:
    mode_t umask_;
    lumora::test::TempDir dir_;
    QMap<QByteArray, QByteArray> saved_;
};

// Every path under `folder` (relative, folders ending in "/") with the file's bytes and mode (a
// link's target, a special file's type): two snapshots are equal when nothing under the folder
// changed.
QMap<QString, QString> snapshot(const QString& folder);

// A script that ended with status 0 and no failure marker; one that failed with a reason.
bool succeeded(const ScriptRun& r);
bool failedWithReason(const ScriptRun& r);

// Dot files in `folder` (generations, staged trees, units' private folders).
QStringList leftovers(const QString& folder);
// Every snapshot entry of the sandbox's root but the steps' lock folder (which stays once made).
QMap<QString, QString> rootWithoutLock(const Sandbox& box);

// What is installed, read through the installed folders as the client and systemd see them.
struct Installed {
    QMap<QString, QString> client;  // empty: not there
    QMap<QString, QString> daemon;
    QByteArray unit;  // empty: no unit
    bool enabled = false;
    // The places system files may go to (etc/udev, etc/ppp, etc/chatscripts, usr/share), as
    // their readers see them: no dot files, no caches made from them.
    QMap<QString, QString> system;

    // No trees, no system files, and no unit that systemd would start.
    bool nothing() const {
        return client.isEmpty() && daemon.isEmpty() && system.isEmpty() && !enabled;
    }
    // The same files (trees, unit, system files).
    bool sameFiles(const Installed& o) const {
        return client == o.client && daemon == o.daemon && unit == o.unit && system == o.system;
    }
    bool operator==(const Installed& o) const { return sameFiles(o) && enabled == o.enabled; }
};
Installed installed(const Sandbox& box);
std::string describe(const Installed& i);

// Both installed programs start (the client is a copy of sleep).
bool programsRun(const Sandbox& box);

}  // namespace lumora::installer::test
