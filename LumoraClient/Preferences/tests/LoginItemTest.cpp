// The login item on temporary XDG folders, for a program whose path needs every kind of
// quoting; GLib's own desktop-entry reader and desktop-file-validate are the oracles.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "LumoraClient/Preferences/LMAutoRunOption.h"
#include "LumoraClient/Preferences/tests/PrefsFixture.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/DesktopFile.h"
#include "platform/ui/LoginItem.h"

using namespace prefstest;

namespace {

class LoginItemTest : public PrefsFixture {
  public:
    LoginItemTest() {
        root = QString::fromStdString(tmp.path());
        env.userFolder = root + "/config/autostart";
        env.systemFolders = {root + "/xdg1/autostart", root + "/xdg2/autostart"};
        // A program in a folder whose name needs the quoting of every special character.
        makeProgram(root + QStringLiteral("/my apps \"$HOME\" `x` \\x 100%"));
    }
    QString ours() const { return env.userFolder + "/LumoraClient.desktop"; }
    void writeSystemEntry(const QString& folder, const QString& name, const QString& program,
                          bool hidden = false) {
        QDir().mkpath(folder);
        lumora::ui::xdg::ApplicationFields f;
        f.name = "LumoraClient";
        f.exec = {program};
        auto file = lumora::ui::xdg::applicationEntry(f);
        if (hidden)
            file.setValue("Hidden", "true");
        ASSERT_TRUE(file.write(folder + "/" + name, nullptr, 0644));
    }
    // argv of the entry as GLib reads and launches it: the key file's value, "%%" made one "%"
    // (GLib's field-code expansion), then its shell-style split. With `appInfo` the entry is
    // loaded as Gio.DesktopAppInfo, which also looks the program up; GLib looks up the Exec
    // text before the "%%" expansion, so that form is only for paths without "%".
    static QStringList glibArgv(const QString& path, bool appInfo) {
        const char* script = R"(
import sys
from gi.repository import Gio, GLib
if sys.argv[2] == "appinfo":
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
    if info is None:
        print("unreadable", file=sys.stderr); sys.exit(2)
    exec_ = info.get_commandline()
else:
    kf = GLib.KeyFile()
    kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
    exec_ = kf.get_string("Desktop Entry", "Exec")
ok, argv = GLib.shell_parse_argv(exec_.replace("%%", "%"))
for a in argv:
    sys.stdout.buffer.write(a.encode() + b"\0")
)";
        QProcess p;
        // Debian's own interpreter: python3-gi installs for it, not for others on PATH.
        p.start("/usr/bin/python3", {"-c", script, path, appInfo ? "appinfo" : "keyfile"});
        p.waitForFinished(-1);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QChar(0));
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    static bool validates(const QString& path) {
        QProcess validate;
        validate.start("desktop-file-validate", {path});
        validate.waitForFinished(-1);
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
        return validate.exitCode() == 0;
    }
    void makeProgram(const QString& folder) {
        QDir().mkpath(folder);
        env.program = folder + "/LumoraClient";
        QFile f(env.program);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    lumora::test::TempDir tmp;
    QString root;
    LMAutoRunOption::Environment env;
};

TEST_F(LoginItemTest, TheBasicPageAddsAndRemovesAnEntryGLibReadsBack) {
    auto s = services();
    window = std::make_unique<LMPerformance>([&] {
        s.isLoginItem = [&] { return LMAutoRunOption::isAppInLoginItem(env); };
        s.setLoginItem = [&](bool on) {
            if (on)
                LMAutoRunOption::addAppAsLoginItem(env);
            else
                LMAutoRunOption::deleteAppFromLoginItem(env);
        };
        return s;
    }());
    store("Prefermence", QVariantMap{{"AutoStart", false}});
    window->showSelfWindow();
    auto* box = find<QCheckBox>("basicSettingView", "autoLunchCB");
    EXPECT_FALSE(box->isChecked());
    box->click();
    window->close();
    ASSERT_TRUE(QFileInfo::exists(ours()));
    EXPECT_EQ(QFileInfo(ours()).permissions() & 0x0077, 0) << "0600";
    EXPECT_TRUE(LMAutoRunOption::isAppInLoginItem(env));
    EXPECT_EQ(glibArgv(ours(), false), QStringList{env.program});
    EXPECT_TRUE(validates(ours()));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(stored("Prefermence").value("AutoStart"), QVariant(true));

    // Opened again: the box shows the entry; unchecked, the entry goes.
    window = std::make_unique<LMPerformance>(s);
    window->showSelfWindow();
    box = find<QCheckBox>("basicSettingView", "autoLunchCB");
    EXPECT_TRUE(box->isChecked());
    box->click();
    window->close();
    EXPECT_FALSE(QFileInfo::exists(ours()));
    EXPECT_FALSE(LMAutoRunOption::isAppInLoginItem(env));
}

TEST_F(LoginItemTest, GLibFindsTheProgramOfTheEntry) {
    makeProgram(root + QStringLiteral("/other \"$USER\" `x` \\y"));
    ASSERT_TRUE(LMAutoRunOption::addAppAsLoginItem(env));
    EXPECT_EQ(glibArgv(ours(), true), QStringList{env.program});
    EXPECT_TRUE(validates(ours()));
}

TEST_F(LoginItemTest, MembershipAcrossUserAndSystemFolders) {
    // A system entry starts the program: it counts, and deleting shadows it.
    writeSystemEntry(env.systemFolders[1], "vendor-lumora.desktop", env.program);
    writeSystemEntry(env.systemFolders[0], "other.desktop", "/usr/bin/other");
    EXPECT_TRUE(LMAutoRunOption::isAppInLoginItem(env));
    EXPECT_TRUE(LMAutoRunOption::addAppAsLoginItem(env));
    EXPECT_FALSE(QFileInfo::exists(ours())) << "already a login item: nothing added";
    EXPECT_TRUE(LMAutoRunOption::deleteAppFromLoginItem(env));
    EXPECT_FALSE(LMAutoRunOption::isAppInLoginItem(env));
    const auto shadow =
        lumora::ui::xdg::DesktopFile::read(env.userFolder + "/vendor-lumora.desktop");
    ASSERT_TRUE(shadow);
    EXPECT_TRUE(shadow->boolValue("Hidden"));
    EXPECT_TRUE(QFileInfo::exists(env.systemFolders[1] + "/vendor-lumora.desktop"))
        << "the system's file is left alone";
    EXPECT_TRUE(QFileInfo::exists(env.systemFolders[0] + "/other.desktop"));
    EXPECT_FALSE(QFileInfo::exists(env.userFolder + "/other.desktop"));

    // An earlier system folder's hidden entry shadows a later one's of the same name.
    QDir(env.userFolder).removeRecursively();
    writeSystemEntry(env.systemFolders[0], "vendor-lumora.desktop", env.program, true);
    EXPECT_FALSE(LMAutoRunOption::isAppInLoginItem(env));

    // Our own entry over a system entry of the same name: removing ours still shadows it.
    QDir(env.systemFolders[0]).removeRecursively();
    writeSystemEntry(env.systemFolders[1], "LumoraClient.desktop", env.program);
    EXPECT_TRUE(LMAutoRunOption::addAppAsLoginItem(env));  // already in: nothing written
    QDir().mkpath(env.userFolder);
    lumora::ui::LoginItem::Options o;
    o.folder = env.userFolder;
    ASSERT_TRUE(lumora::ui::LoginItem(o).add(env.program));
    EXPECT_TRUE(LMAutoRunOption::deleteAppFromLoginItem(env));
    EXPECT_FALSE(LMAutoRunOption::isAppInLoginItem(env));
    const auto hidden = lumora::ui::xdg::DesktopFile::read(ours());
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->boolValue("Hidden"));
}

// The program runs under the simulation switch (its test's environment): the switch is read
// once per process, so it is set before the program starts.
TEST_F(LoginItemTest, TheSimulatedRunKeepsToItsRunFolder) {
    const QString run = qEnvironmentVariable("LUMORA_SIMULATION");
    ASSERT_FALSE(run.isEmpty());
    const auto e = LMAutoRunOption::environment();
    EXPECT_EQ(e.userFolder, run + "/autostart");
    for (const QString& f : e.systemFolders)
        EXPECT_TRUE(f.startsWith(run + "/")) << f.toStdString();
}

}  // namespace
