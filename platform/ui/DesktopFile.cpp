/*
 * Reads, edits and writes desktop entry files, held as an ordered list of groups with ordered
 * keys. parse undoes the value escapes, so the entries in memory are plain text; toBytes checks
 * and escapes them again, and write replaces the file atomically. Exec has a second layer inside
 * its plain value: execValue quotes the arguments and parseExec splits them. Comments and blank
 * lines are not kept, so they are lost when a parsed file is written back.
 */
#include "platform/ui/DesktopFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "platform/core/AtomicFile.h"

namespace lumora::ui::xdg {

namespace {

// Characters that must not stand outside quotes in an Exec value (blanks separate arguments).
bool reservedOutsideQuotes(QChar c) {
    static const QString reserved = QStringLiteral("\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Accepts a plain key such as "Name" or one with a locale such as "Name[de_DE]". An equals sign
// must not pass, because parse ends the key at the first one.
bool validKey(const QString& key) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9-]+(\\[[A-Za-z0-9_@.-]+\\])?$"));
    return re.match(key).hasMatch();
}

// A variable that is empty or holds a relative path counts as unset, and the folder under HOME is
// used instead. Without an absolute HOME the result is empty, which a caller must check before
// adding to the path.
QString envFolder(const char* variable, const char* underHome) {
    const QString v = qEnvironmentVariable(variable);
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return {};
    return QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(underHome));
}

}  // namespace

// Quotes each argument whether it needs it or not, so blanks and reserved characters need no test
// of their own. The argument 5% $x comes out as "5%% \$x", quotes included.
QString quoteExecArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');  // a literal percent sign, not a field code
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString execValue(const QStringList& argv, const QStringList& fieldCodes) {
    QStringList parts;
    for (const QString& a : argv)
        parts << quoteExecArgument(a);
    // Field codes are added as they are: quoteExecArgument would double the percent sign and turn
    // %f into literal text.
    parts << fieldCodes;
    return parts.join(QLatin1Char(' '));
}

// Splits a plain Exec value into arguments, or gives nullopt for an open quote, a bad escape or a
// reserved character outside quotes. Quoted and bare pieces that touch form one argument: a"b c"d
// gives the single argument ab cd.
std::optional<QStringList> parseExec(const QString& exec) {
    QStringList args;
    QString current;
    bool inArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            // Without this test, a run of blanks would add empty arguments.
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
            continue;
        }
        // Set before the quote is looked at, so that an empty pair of quotes still counts as an
        // empty argument.
        inArg = true;
        if (c == QLatin1Char('"')) {
            // The inner loop advances the same index and stops on the closing quote, which the
            // outer loop then steps over.
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt;  // no closing quote
                const QChar q = exec[i];
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\')) {
                    if (i + 1 >= exec.size())
                        return std::nullopt;
                    const QChar e = exec[++i];
                    // Inside quotes a backslash may stand only before the four characters that
                    // quoteExecArgument escapes.
                    if (e != QLatin1Char('"') && e != QLatin1Char('`') && e != QLatin1Char('$') &&
                        e != QLatin1Char('\\'))
                        return std::nullopt;
                    current += e;
                } else {
                    current += q;
                }
            }
            continue;
        }
        if (reservedOutsideQuotes(c))
            return std::nullopt;
        current += c;
    }
    if (inArg)
        args << current;
    // Field codes are expanded after the quotes are undone: "%%" is a percent sign, a lone
    // code stays as its own element for the caller.
    for (QString& a : args) {
        static const QRegularExpression code(QStringLiteral("^%[A-Za-z]$"));
        if (!code.match(a).hasMatch())
            a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    return args;
}

// Applied to the whole value, after any Exec quoting, so a backslash added there is doubled: \$ is
// stored as \\$. Only the first blank needs \s, since trimming stops at it and the blanks that
// follow are kept.
QString escapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");  // a reader trims blanks after "="
        else
            out += c;
    }
    return out;
}

// Goes through the text once, taking each escape as a pair, so that \\n gives a backslash and an
// n. Successive replacements over the whole string could misread it as a line break. An unknown
// escape keeps both its characters, and a lone backslash at the end stays.
QString unescapeValue(const QString& raw) {
    QString out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != QLatin1Char('\\') || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        const QChar e = raw[++i];
        if (e == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (e == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (e == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (e == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            out += QLatin1Char('\\') + QString(e);
    }
    return out;
}

std::optional<DesktopFile> DesktopFile::parse(const QByteArray& bytes, QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<DesktopFile> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    DesktopFile f;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        // Files with CRLF line ends are split at the line feed, which leaves the carriage return
        // here.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')))
            continue;
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            f.groups_.append({t.mid(1, t.size() - 2), {}});
            continue;
        }
        // No equals sign gives -1 and an empty key gives 0. Either one fails the whole parse
        // rather than dropping the line.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("line %1 is not a key").arg(n + 1));
        if (f.groups_.isEmpty())
            return fail(QStringLiteral("line %1 is outside a group").arg(n + 1));
        const QString key = line.left(eq).trimmed();
        // Trimming must come before unescaping; the other way round, a leading blank stored as \s
        // would be trimmed away.
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        // Repeated keys are all kept, in file order; value() returns the first.
        f.groups_.last().entries.append({key, value});
    }
    // Empty input, or one with nothing but comments, ends here as well.
    if (!f.group(kMainGroup))
        return fail(QStringLiteral("no [Desktop Entry] group"));
    return f;
}

std::optional<DesktopFile> DesktopFile::read(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return parse(file.readAll(), error);
}

// The pointer leads into groups_, so it must not be used after groups have been added or the
// object is gone. With repeated names the first group is found.
const DesktopFile::Group* DesktopFile::group(const QString& name) const {
    for (const Group& g : groups_)
        if (g.name == name)
            return &g;
    return nullptr;
}

// Tells a key with an empty value from a missing one, which value() cannot: it gives an empty
// string for both.
bool DesktopFile::contains(const QString& key, const QString& groupName) const {
    if (const Group* g = group(groupName))
        for (const auto& e : g->entries)
            if (e.first == key)
                return true;
    return false;
}

QString DesktopFile::value(const QString& key, const QString& groupName) const {
    if (const Group* g = group(groupName))
        for (const auto& e : g->entries)
            if (e.first == key)
                return e.second;
    return {};
}

// Changes the first matching entry where it stands, so the order of the file is kept. A new key
// goes to the end of its group, and a missing group is appended with the key in it.
void DesktopFile::setValue(const QString& key, const QString& value, const QString& groupName) {
    for (Group& g : groups_) {
        if (g.name != groupName)
            continue;
        for (auto& e : g.entries) {
            if (e.first == key) {
                e.second = value;
                return;
            }
        }
        g.entries.append({key, value});
        return;
    }
    groups_.append({groupName, {{key, value}}});
}

// Goes on through all groups of that name and drops repeats of the key too; otherwise value()
// would find the next one after a removal.
void DesktopFile::remove(const QString& key, const QString& groupName) {
    for (Group& g : groups_)
        if (g.name == groupName)
            g.entries.removeIf([&](const auto& e) { return e.first == key; });
}

QStringList DesktopFile::keys(const QString& groupName) const {
    QStringList out;
    if (const Group* g = group(groupName))
        for (const auto& e : g->entries)
            out << e.first;
    return out;
}

QStringList DesktopFile::groups() const {
    QStringList out;
    for (const Group& g : groups_)
        out << g.name;
    return out;
}

// nullopt stands for a missing Exec as well as for one that cannot be parsed. An Exec that is
// present but empty gives an empty list.
std::optional<QStringList> DesktopFile::execArguments() const {
    if (!contains(QStringLiteral("Exec")))
        return std::nullopt;
    return parseExec(value(QStringLiteral("Exec")));
}

// Only the exact text "true" counts; "True", "1" and a missing key are all false.
bool DesktopFile::boolValue(const QString& key, const QString& groupName) const {
    return value(key, groupName) == QLatin1String("true");
}

QByteArray DesktopFile::toBytes(QString* error) const {
    QString text;
    // The main group comes first, as readers expect.
    QList<const Group*> ordered;
    if (const Group* m = group(kMainGroup))
        ordered << m;
    for (const Group& g : groups_)
        if (g.name != kMainGroup)
            ordered << &g;
    for (const Group* g : ordered) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + g->name + QStringLiteral("]\n");
        for (const auto& e : g->entries) {
            if (!validKey(e.first)) {
                if (error)
                    *error = QStringLiteral("invalid key \"%1\"").arg(e.first);
                return {};
            }
            // Line feed, tab and carriage return may pass because escapeValue has an escape for
            // each; the other characters below 0x20 have none.
            for (const QChar c : e.second) {
                if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t') &&
                    c != QLatin1Char('\r')) {
                    if (error)
                        *error = QStringLiteral("a control character in \"%1\"").arg(e.first);
                    return {};
                }
            }
            text += e.first + QLatin1Char('=') + escapeValue(e.second) + QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}

bool DesktopFile::write(const QString& path, QString* error, int mode) const {
    const QByteArray bytes = toBytes(error);
    // Content that toBytes refuses stops here, with error already set and the existing file
    // untouched.
    if (bytes.isEmpty())
        return false;
    const FileResult r = writeFileAtomically(QFile::encodeName(path).toStdString(),
                                             std::string_view(bytes.constData(), bytes.size()),
                                             static_cast<mode_t>(mode));
    if (!r && error)
        *error = QString::fromStdString(r.message);
    return r.ok;
}

DesktopFile applicationEntry(const ApplicationFields& f) {
    DesktopFile d;
    // An empty field leaves its key out instead of writing it without a value. Type and Terminal
    // do not go through here and are always present.
    const auto set = [&d](const char* key, const QString& v) {
        if (!v.isEmpty())
            d.setValue(QString::fromLatin1(key), v);
    };
    d.setValue(QStringLiteral("Type"), QStringLiteral("Application"));
    set("Name", f.name);
    set("GenericName", f.genericName);
    set("Comment", f.comment);
    set("Exec", execValue(f.exec, f.fieldCodes));
    set("TryExec", f.tryExec);
    set("Icon", f.icon);
    // The list ends with a separator as well: Utility and Network give "Utility;Network;".
    if (!f.categories.isEmpty())
        d.setValue(QStringLiteral("Categories"),
                   f.categories.join(QLatin1Char(';')) + QLatin1Char(';'));
    set("StartupWMClass", f.startupWMClass);
    d.setValue(QStringLiteral("Terminal"),
               f.terminal ? QStringLiteral("true") : QStringLiteral("false"));
    return d;
}

QString configHome() {
    return envFolder("XDG_CONFIG_HOME", ".config");
}

// With XDG_DATA_HOME unset and HOME set to /home/u, this is /home/u/.local/share.
QString dataHome() {
    return envFolder("XDG_DATA_HOME", ".local/share");
}

}  // namespace lumora::ui::xdg
