#pragma once
// A sandbox per test: a root folder (with a blank in its name) standing for "/" (systemd runs:
// "<root>/run/systemd/system" is there), a home with its XDG folders, the fake systemctl and
// chown first on PATH with their state folder, a copy of the installer's scripts, unit template
// and settings whose "SudoPath" is the fake sudo, and a payload of a client and a daemon. The
// process environment points at it for the sandbox's lifetime (HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, PATH, FAKE_STATE), and the umask is 022.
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
    // sleep), Resources/AppIcon.png, version}, LRePPPoE/{lrnetd (a script), version}.
    void writePayload(const QString& version) const;
    // A payload of `version` installed by running the install script directly (as sudo would),
    // its service running; the fakes' records are cleared afterwards.
    void placeInstalled(const QString& version) const;
    // "/bin/sh <resources>/<name> <arguments>", waited for.
    ScriptRun script(const QString& name, const QStringList& arguments,
                     const QStringList& environment = {}) const;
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

// What is installed, read through the installed folders as the client and systemd see them.
struct Installed {
    QMap<QString, QString> client;  // empty: not there
    QMap<QString, QString> daemon;
    QByteArray unit;  // empty: no unit
    bool enabled = false;

    // No trees, and no unit that systemd would start.
    bool nothing() const { return client.isEmpty() && daemon.isEmpty() && !enabled; }
    bool operator==(const Installed& o) const {
        return client == o.client && daemon == o.daemon && unit == o.unit;
    }
};
Installed installed(const Sandbox& box);
std::string describe(const Installed& i);

// Both installed programs start (the client is a copy of sleep).
bool programsRun(const Sandbox& box);

}  // namespace lumora::installer::test
