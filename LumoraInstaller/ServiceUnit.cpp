/*
 * Turns a unit template into a systemd unit that starts a given program and puts it into a
 * temporary folder. GeneratedUnit::create reads the template, makeServiceUnit swaps the program in
 * its ExecStart line for the one quoteUnitProgram has quoted, and the text is then written out. A
 * failure on the way ends in nullptr, with the reason in `error` if the caller passed one.
 */
#include "LumoraInstaller/ServiceUnit.h"

#include <QFile>
#include <QStringList>

#include "platform/core/AtomicFile.h"

namespace lumora::installer {

// An empty result can only mean a refusal, since an accepted path yields at least its slash and
// two quotes.
QString quoteUnitProgram(const QString& program) {
    if (!program.startsWith(QLatin1Char('/')))
        return {};
    QString out = QStringLiteral("\"");
    for (const QChar c : program) {
        // systemd refuses these in a program's path even when escaped.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\') ||
            c == QLatin1Char('"') || c == QLatin1Char('\''))
            return {};
        // The sign is added here and once more below, so /opt/50%/d becomes "/opt/50%%/d".
        if (c == QLatin1Char('%'))
            out += c;
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

std::optional<QByteArray> makeServiceUnit(const QByteArray& templ, const QString& program,
                                          QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString quoted = quoteUnitProgram(program);
    if (quoted.isEmpty())
        return fail(QStringLiteral("the daemon's path cannot stand in a unit"));

    // Splitting and joining at the same character keeps blank lines and a final newline in place.
    QStringList lines = QString::fromUtf8(templ).split(QLatin1Char('\n'));
    QString section;
    bool replaced = false;
    for (QString& line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            section = t;
            continue;
        }
        if (section != QLatin1String("[Service]") || !t.startsWith(QLatin1String("ExecStart=")))
            continue;
        if (replaced)
            return fail(QStringLiteral("the template has more than one ExecStart line"));
        // "ExecStart=" is 10 characters long. From "ExecStart=/usr/bin/d --fg" the value is
        // "/usr/bin/d --fg", its first blank is at 10, and " --fg" is kept with that blank, which
        // separates it from the new program.
        const QString value = t.mid(10).trimmed();
        const qsizetype blank = value.indexOf(QLatin1Char(' '));
        const QString arguments = blank < 0 ? QString() : value.mid(blank);
        line = QStringLiteral("ExecStart=") + quoted + arguments;
        replaced = true;
    }
    if (!replaced)
        return fail(QStringLiteral("the template has no ExecStart line in [Service]"));
    return lines.join(QLatin1Char('\n')).toUtf8();
}

std::unique_ptr<GeneratedUnit> GeneratedUnit::create(const QString& templatePath,
                                                     const QString& program,
                                                     const QString& fileName, QString* error) {
    QFile in(templatePath);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return nullptr;
    }
    // Made before the object below creates its folder, so a bad template leaves nothing on disk.
    const auto unit = makeServiceUnit(in.readAll(), program, error);
    if (!unit)
        return nullptr;
    std::unique_ptr<GeneratedUnit> g(new GeneratedUnit);
    if (!g->dir_.isValid()) {
        if (error)
            *error = g->dir_.errorString();
        return nullptr;
    }
    g->path_ = g->dir_.filePath(fileName);
    // Root reads it through sudo; the folder keeps it from other users.
    const FileResult r =
        writeFileAtomically(QFile::encodeName(g->path_).toStdString(),
                            std::string_view(unit->constData(), unit->size()), 0644);
    if (!r) {
        if (error)
            *error = QString::fromStdString(r.message);
        return nullptr;
    }
    return g;
}

}  // namespace lumora::installer
