#pragma once
// An application entry of the desktop's menus and docks (the counterpart of a dock entry):
// "<folder>/<file id>", by default in "$XDG_DATA_HOME/applications". Written whole (temporary
// file, fsync, rename) with mode 0644 by default, in a folder made 0700 when missing; Exec
// quoted by DesktopFile.h.
//
// Any thread.
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "platform/ui/DesktopFile.h"

namespace lumora::ui {

class DesktopEntry {
  public:
    // "<dataHome>/applications"; empty when there is no home.
    static QString defaultFolder();
    // Every readable ".desktop" entry of `folder` by file id, in file-name order.
    static QList<QPair<QString, xdg::DesktopFile>> entries(const QString& folder);

    // `fileId` is a file name ending in ".desktop", without "/".
    DesktopEntry(QString folder, QString fileId);

    QString path() const;
    bool exists() const;
    std::optional<xdg::DesktopFile> read() const;
    // Writes the entry; false (and `error`) for a bad file id or when it cannot be written.
    bool write(const xdg::ApplicationFields& fields, QString* error = nullptr, int mode = 0644);
    bool write(const xdg::DesktopFile& file, QString* error = nullptr, int mode = 0644);
    // Deletes the entry; true when it is gone (also when there was none).
    bool remove(QString* error = nullptr);

  private:
    QString folder_;
    QString fileId_;
};

}  // namespace lumora::ui
