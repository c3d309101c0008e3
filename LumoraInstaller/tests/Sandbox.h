#pragma once
// A sandbox per test: a root folder (with a blank in its name) standing for "/", a home with
// its XDG folders, the fake sudo, systemctl and chown first on PATH with their state folder,
// and a payload of a client and a daemon. The process environment points at it for the
// sandbox's lifetime (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, PATH, FAKE_STATE).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "LumoraInstaller/InstallerPaths.h"
#include "platform/testing/TempDir.h"

namespace lumora::installer::test {

// The installer's staged Resources (scripts, unit template, settings, images).
QString installerResources();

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
    QString state;    // the fakes' state
    QString payload;  // holds LumoraClient/ and LRePPPoE/

    InstallerPaths paths() const;

    // The one password the fake sudo accepts.
    void setPassword(const QString& password) const;
    // A payload whose files carry `version`: LumoraClient/{bin/LumoraClient (a copy of
    // sleep), Resources/AppIcon.png, version}, LRePPPoE/{lrnetd (a script), version}.
    void writePayload(const QString& version) const;
    // The same trees placed as installed (no script), with the unit.
    void placeInstalled(const QString& version) const;

    // Arguments of each call of the fake sudo, in order.
    QList<QStringList> sudoCalls() const;
    // Privileged calls only (those with a command).
    int privilegedCalls() const;
    QStringList systemctlCalls() const;
    QStringList chownCalls() const;
    // Every file the fakes wrote (records, logs).
    QStringList records() const;

    // A file to make (parents made), mode 0644 or 0755.
    static void write(const QString& path, const QByteArray& bytes, bool executable = false);
    static QByteArray read(const QString& path);

  private:
    lumora::test::TempDir dir_;
    QMap<QByteArray, QByteArray> saved_;
};

// Every path under `folder` (relative, folders ending in "/") with the file's bytes and mode:
// two snapshots are equal when nothing under the folder changed.
QMap<QString, QString> snapshot(const QString& folder);

}  // namespace lumora::installer::test
