#pragma once
// The client as a login item: an XDG autostart entry, "<folder>/<file name>" (by default
// "$XDG_CONFIG_HOME/autostart/LumoraClient.desktop"), which the desktop session starts at
// login. The entry is written whole (temporary file, fsync, rename), mode 0600, in a folder
// made 0700 when missing; its Exec starts the program with its arguments, quoted
// (DesktopFile.h).
//
// This class knows its own entry only; what counts as "the client starts at login" across the
// user's and the system's autostart folders is for its callers to decide from entries().
//
// Any thread; two objects on the same file do not coordinate.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/ui/DesktopFile.h"

namespace lumora::ui {

class LoginItem {
  public:
    struct Options {
        QString folder;  // empty: defaultFolder()
        QString fileName = QStringLiteral("LumoraClient.desktop");
        QString name = QStringLiteral("LumoraClient");  // the entry's Name
        QString icon;                                   // its Icon, when given
    };

    // "<configHome>/autostart"; empty when there is no home.
    static QString defaultFolder();
    // Every readable entry of `folder` by file name (unreadable or broken files are skipped).
    static QList<QPair<QString, xdg::DesktopFile>> entries(const QString& folder);

    LoginItem();
    explicit LoginItem(Options options);

    QString folder() const { return options_.folder; }
    QString path() const;
    // Our entry, when it exists and parses.
    std::optional<xdg::DesktopFile> entry() const;
    // Whether our entry exists, is not "Hidden=true", and its Exec starts `program`.
    bool contains(const QString& program) const;
    // Writes our entry for `program` and `arguments`; false (and `error`) when it cannot.
    bool add(const QString& program, const QStringList& arguments = {}, QString* error = nullptr);
    // Deletes our entry; true when it is gone (also when there was none).
    bool remove(QString* error = nullptr);

  private:
    Options options_;
};

}  // namespace lumora::ui
