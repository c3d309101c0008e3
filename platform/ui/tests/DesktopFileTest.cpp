// Autostart and desktop entries: the Exec quoting table, round trips, desktop-file-validate as
// an independent oracle, atomic writes with their modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "platform/testing/TempDir.h"
#include "platform/ui/DesktopEntry.h"
#include "platform/ui/DesktopFile.h"
#include "platform/ui/LoginItem.h"

using namespace lumora::ui;

namespace {

// Gives an empty text when the file can't be opened. The tests use it only to show a file's
// content beside a failed check.
QString readText(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

int modeOf(const QString& path) {
    // Zeroed first, so a path that can't be read gives mode 0, which matches none of the modes
    // expected below.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 0777;
}

// desktop-file-validate's verdict: empty when it passes, else its output.
QString validate(const QString& path) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // A missing tool counts as a failure, not a skip: the callers expect an empty text, and this
    // one is not empty.
    if (tool.isEmpty())
        return QStringLiteral("desktop-file-validate is not installed");
    QProcess p;
    p.start(tool, {path});
    p.waitForFinished(20000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // A zero exit code is not enough; a line with "error:" fails the file too. Other output, such
    // as a warning, is let through.
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
        !out.contains(QLatin1String("error:")))
        return {};
    // A tool that fails silently still yields a text, because an empty one would mean success.
    return out.isEmpty() ? QStringLiteral("exit %1").arg(p.exitCode()) : out;
}

}  // namespace

// Each row: one argument, and the Exec line as it stands in the file (after both escapings).
TEST(DesktopFile, ExecQuotingTable) {
    // Two layers apply in turn. Quoting turns /a"b into "/a\"b", then the file's own escaping
    // doubles the backslash. A backslash in the argument is hit by both and ends up as four, while
    // a percent sign is only doubled.
    struct Row {
        const char* argument;
        const char* inFile;
    } rows[] = {
        {"/opt/LumoraClient/bin/LumoraClient", R"("/opt/LumoraClient/bin/LumoraClient")"},
        {"/opt/My Apps/client", R"("/opt/My Apps/client")"},
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a`b", R"("/a\\`b")"},
        {"/a$HOME", R"("/a\\$HOME")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/a%U", R"("/a%%U")"},
        {"/a'b;c&d|e", R"("/a'b;c&d|e")"},
        {"/校园/客户端", R"("/校园/客户端")"},
        {" lead", R"(" lead")"},
    };
    for (const Row& r : rows) {
        const QString arg = QString::fromUtf8(r.argument);
        const QString value = xdg::execValue({arg});
        EXPECT_EQ(xdg::escapeValue(value), QString::fromUtf8(r.inFile)) << r.argument;
        // Back from the file: unescape, then undo the quoting.
        const auto back = xdg::parseExec(xdg::unescapeValue(QString::fromUtf8(r.inFile)));
        // Stops here when parsing fails, since the next line dereferences the optional.
        ASSERT_TRUE(back) << r.argument;
        EXPECT_EQ(*back, QStringList{arg}) << r.argument;
    }
    // Field codes go in the second list: %U stays unquoted with a single percent sign, where the
    // same text as an argument would become "%%U".
    EXPECT_EQ(xdg::execValue({QStringLiteral("/bin/x"), QStringLiteral("--hidden")},
                             {QStringLiteral("%U")}),
              QStringLiteral(R"("/bin/x" "--hidden" %U)"));
    EXPECT_EQ(*xdg::parseExec(QStringLiteral(R"("/bin/x" %U)")), (QStringList{"/bin/x", "%U"}));
    // In order: a quote never closed, a bare backslash, a bare dollar sign, an escape not allowed
    // inside quotes and a bare semicolon.
    for (const char* broken : {R"("/a)", R"(/a\b)", "/a$b", R"("/a\x")", "a;b"})
        EXPECT_FALSE(xdg::parseExec(QString::fromUtf8(broken))) << broken;
}

TEST(DesktopFile, ParsesWritesAndRefusesBadKeys) {
    const auto f = xdg::DesktopFile::parse(
        "# comment\n[Desktop Entry]\nType=Application\nName = Lumora校园\nExec=\"/x y\"\n"
        "Comment=\\sa\\nb\\\\c\n\n[Desktop Action New]\nName=New\n");
    ASSERT_TRUE(f);
    // The blanks around the equals sign in the input belong to neither the key nor the value.
    EXPECT_EQ(f->value("Name"), QStringLiteral("Lumora校园"));
    EXPECT_EQ(f->value("Comment"), QStringLiteral(" a\nb\\c"));
    EXPECT_EQ(f->value("Name", "Desktop Action New"), QStringLiteral("New"));
    EXPECT_EQ(*f->execArguments(), QStringList{"/x y"});
    // Writing must escape again what parsing undid, or the comment would lose its blank and break
    // over two lines.
    const auto again = xdg::DesktopFile::parse(f->toBytes());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value("Comment"), f->value("Comment"));
    EXPECT_EQ(again->groups(), (QStringList{"Desktop Entry", "Desktop Action New"}));

    // A key ahead of the first group is refused, and so is a file without a [Desktop Entry] group.
    EXPECT_FALSE(xdg::DesktopFile::parse("Name=x\n[Desktop Entry]\n"));
    EXPECT_FALSE(xdg::DesktopFile::parse("[Other]\nName=x\n"));
    xdg::DesktopFile bad = *f;
    // setValue() takes the bad key without complaint; the refusal comes from toBytes(), as an
    // empty result with an error text.
    bad.setValue("Bad Key", "x");
    QString error;
    EXPECT_TRUE(bad.toBytes(&error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// A program path with a blank, a quote, a dollar, a backslash and a percent sign: the login
// item's file passes the validator and its Exec gives back exactly that path.
TEST(LoginItemTest, AddContainsRemoveWithAnAwkwardPath) {
    lumora::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.file("config/autostart"));
    LoginItem::Options o;
    o.folder = folder;
    LoginItem item(o);
    const QString program = QString::fromUtf8(R"(/opt/My "Apps" $x\y 100%/bin/LumoraClient)");
    // Nothing has been written yet, so a missing file has to mean "not contained" and not an
    // error.
    EXPECT_FALSE(item.contains(program));
    QString error;
    ASSERT_TRUE(item.add(program, {QStringLiteral("--autostart")}, &error)) << error.toStdString();
    EXPECT_EQ(item.path(), folder + QStringLiteral("/LumoraClient.desktop"));
    // The login item is readable by its owner alone, unlike the menu entry tested further down,
    // which is 0644.
    EXPECT_EQ(modeOf(item.path()), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(validate(item.path()), QString()) << readText(item.path()).toStdString();
    // Only the program is compared: it is found although the Exec line also carries --autostart.
    EXPECT_TRUE(item.contains(program));
    EXPECT_FALSE(item.contains(QStringLiteral("/opt/other")));
    EXPECT_EQ(*item.entry()->execArguments(), (QStringList{program, "--autostart"}));
    EXPECT_EQ(LoginItem::entries(folder).size(), 1);

    // A hidden entry does not start anything.
    auto hidden = *item.entry();
    // The file stays in place with its Exec line unchanged, so contains() has to look at Hidden as
    // well.
    hidden.setValue("Hidden", "true");
    ASSERT_TRUE(hidden.write(item.path()));
    EXPECT_FALSE(item.contains(program));

    EXPECT_TRUE(item.remove());
    EXPECT_FALSE(QFile::exists(item.path()));
    // Removing is repeatable: success means the file is gone, not that this call deleted it.
    EXPECT_TRUE(item.remove());  // nothing left to remove
}

TEST(DesktopEntryTest, WritesAValidEntryAndListsTheFolder) {
    lumora::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.file("share dir/applications"));
    DesktopEntry entry(folder, QStringLiteral("com.example.lumoraclient.desktop"));
    xdg::ApplicationFields f;
    f.name = QStringLiteral("Lumora校园");
    f.exec = {QStringLiteral("/opt/Lumora Client/bin/LumoraClient")};
    // TryExec holds one plain path, so it is given as a string and not as an argument list like
    // exec. The blank in it checks that the validator accepts it.
    f.tryExec = QStringLiteral("/opt/Lumora Client/bin/LumoraClient");
    f.icon = QStringLiteral("/opt/Lumora Client/Resources/AppIcon.png");
    f.categories = {QStringLiteral("Network")};
    QString error;
    ASSERT_TRUE(entry.write(f, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(entry.path()), 0644);
    EXPECT_EQ(validate(entry.path()), QString()) << readText(entry.path()).toStdString();
    const auto listed = DesktopEntry::entries(folder);
    // Must hold before listed[0] is used; an empty list would be read out of bounds.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].first, QStringLiteral("com.example.lumoraclient.desktop"));
    EXPECT_EQ(listed[0].second.value("Name"), QStringLiteral("Lumora校园"));
    EXPECT_TRUE(entry.remove());
    EXPECT_FALSE(entry.exists());

    // Joined to the folder, this name would lead to "share dir/x.desktop", one level up. The write
    // has to fail, and the last check makes sure that no file appeared there.
    DesktopEntry escaping(folder, QStringLiteral("../x.desktop"));
    EXPECT_FALSE(escaping.write(f, &error));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("share dir/x.desktop"))));
}
