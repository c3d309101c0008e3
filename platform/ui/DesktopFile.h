#pragma once
// XDG desktop entry files (the Desktop Entry Specification): reading, writing and the Exec
// key's quoting. The login item (XDG autostart, LoginItem.h) and the desktop entry that stands
// for a dock entry (DesktopEntry.h) are written through it.
//
// Values are kept unescaped in memory and escaped when written (\s for a leading blank, \n,
// \t, \r, \\). The Exec key is built from an argument vector: every argument is put in double
// quotes with `"`, `` ` ``, `$` and `\` escaped by a backslash and "%" written "%%"; field
// codes (%f, %U, ...) follow unquoted. The file's own escaping then doubles each backslash
// again, so a literal backslash in an argument is four in the file.
//
// Any thread; files are written whole or not at all (temporary file, fsync, rename).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumora::ui::xdg {

// One argument as it stands in an Exec value (before the file's escaping).
QString quoteExecArgument(const QString& argument);
// The Exec value of `argv` followed by `fieldCodes` (each "%" and one letter).
QString execValue(const QStringList& argv, const QStringList& fieldCodes = {});
// The arguments of an Exec value (after the file's unescaping): quotes removed, "%%" made
// "%", field codes kept as their own "%x" elements; nullopt when the quoting is broken or a
// reserved character stands outside quotes.
std::optional<QStringList> parseExec(const QString& exec);

// The file's escaping of a value, and its reverse (an unknown escape keeps its backslash).
QString escapeValue(const QString& value);
QString unescapeValue(const QString& raw);

class DesktopFile {
  public:
    static inline const QString kMainGroup = QStringLiteral("Desktop Entry");

    // nullopt (and `error`) for a line that is neither a comment, a group header nor a key;
    // keys before the first group; or a file without the main group.
    static std::optional<DesktopFile> parse(const QByteArray& bytes, QString* error = nullptr);
    static std::optional<DesktopFile> read(const QString& path, QString* error = nullptr);

    bool contains(const QString& key, const QString& group = kMainGroup) const;
    QString value(const QString& key, const QString& group = kMainGroup) const;
    // Replaces the key's value in place, or appends it to the group (made when missing).
    void setValue(const QString& key, const QString& value, const QString& group = kMainGroup);
    void remove(const QString& key, const QString& group = kMainGroup);
    QStringList keys(const QString& group = kMainGroup) const;
    QStringList groups() const;

    // "Exec" as arguments (parseExec); nullopt when absent or broken.
    std::optional<QStringList> execArguments() const;
    // "Hidden" or "NoDisplay"-style booleans: true only for the text "true".
    bool boolValue(const QString& key, const QString& group = kMainGroup) const;

    // The file's text (comments of a parsed file are not kept). Empty when a key is not a
    // valid key name or a value holds a control character the format cannot carry.
    QByteArray toBytes(QString* error = nullptr) const;
    // Writes the file atomically with `mode`; the folder must exist.
    bool write(const QString& path, QString* error = nullptr, int mode = 0600) const;

  private:
    struct Group {
        QString name;
        QList<QPair<QString, QString>> entries;
    };
    const Group* group(const QString& name) const;
    QList<Group> groups_;
};

// The fields of an application entry, written in this order when set.
struct ApplicationFields {
    QString name;            // Name
    QString genericName;     // GenericName
    QString comment;         // Comment
    QStringList exec;        // Exec: the program and its arguments
    QStringList fieldCodes;  // Exec: field codes after them
    QString tryExec;         // TryExec: the program's path
    QString icon;            // Icon: a path or a theme name
    QStringList categories;  // Categories
    QString startupWMClass;  // StartupWMClass
    bool terminal = false;   // Terminal
};
DesktopFile applicationEntry(const ApplicationFields& fields);

// "$XDG_CONFIG_HOME" or "$XDG_DATA_HOME" when absolute, else "$HOME/.config" or
// "$HOME/.local/share"; empty when neither names a folder.
QString configHome();
QString dataHome();

}  // namespace lumora::ui::xdg
