// URL opening, the tray icon's badge, the image table and the quit handlers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>

#include "platform/core/AppPaths.h"
#include "platform/foundation/MainThread.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/OtherUser.h"
#include "platform/testing/TempDir.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Windows.h"
#include "platform/ui/art/Art.h"

using namespace lumora::ui;

TEST(UrlOpenerTest, OnlyWebAddressesAndExistingLocalFiles) {
    lumora::test::TempDir dir;
    const QString file = QString::fromStdString(dir.write("help dir/help #1.htm", "<p>help</p>"));
    struct Row {
        QString text;
        bool allowed;
    } rows[] = {
        {QStringLiteral("http://www.example.com/a?b=c"), true},
        {QStringLiteral("HTTPS://example.com"), true},
        {file, true},
        {QUrl::fromLocalFile(file).toString(), true},
        {QStringLiteral("file:///no/such/file.htm"), false},
        {QStringLiteral("help.htm"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ftp://example.com/x"), false},
        {QStringLiteral("mailto:a@example.com"), false},
        {QStringLiteral("http:///nohost"), false},
        {QStringLiteral("file://otherhost/etc/passwd"), false},
        {QStringLiteral(""), false},
    };
    ScriptedUrlOpener opener;
    ScopedUrlOpener scoped(opener);
    for (const Row& r : rows)
        EXPECT_EQ(UrlOpener::current().open(r.text), r.allowed) << r.text.toStdString();
    ASSERT_EQ(opener.opened().size(), 4);
    EXPECT_EQ(opener.opened()[2].toLocalFile(), file);
    EXPECT_EQ(opener.refused().size(), 8);
}

// The opener gets the address as exactly one argument, whatever blanks, quotes or shell
// characters it carries.
TEST(UrlOpenerTest, DesktopOpenerPassesOneArgument) {
    lumora::test::TempDir dir;
    const std::string out = dir.file("args");
    const std::string script = dir.write(
        "opener", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + out +
                      ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
    ::chmod(script.c_str(), 0700);
    DesktopUrlOpener opener(QString::fromStdString(script));
    const QUrl url(QStringLiteral("https://example.com/a b;touch x$(id)\"'`?q=1&r=2"));
    ASSERT_TRUE(opener.open(url));
    ASSERT_TRUE(
        lumora::test::eventually([&] { return QFile::exists(QString::fromStdString(out)); }));
    QFile f(QString::fromStdString(out));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("1"));
    EXPECT_EQ(QUrl(lines[1]), url);
    EXPECT_FALSE(opener.open(QUrl(QStringLiteral("file:///no/such"))));
}

// The client blocks its quit signals in every thread (it reads them from a descriptor); the
// opener, and the browser it starts, must not inherit that, or the session's end would not
// end them.
TEST(UrlOpenerTest, TheOpenerStartsWithNoSignalBlocked) {
    lumora::test::TempDir dir;
    const std::string out = dir.file("sigblk");
    const std::string script =
        dir.write("opener", "#!/bin/sh\ngrep SigBlk /proc/$$/status > '" + out + ".tmp' && mv '" +
                                out + ".tmp' '" + out + "'\n");
    ::chmod(script.c_str(), 0700);
    sigset_t quit, before;
    sigemptyset(&quit);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&quit, sig);
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    DesktopUrlOpener opener(QString::fromStdString(script));
    const bool started = opener.open(QUrl(QStringLiteral("https://example.com/")));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(
        lumora::test::eventually([&] { return QFile::exists(QString::fromStdString(out)); }));
    QFile f(QString::fromStdString(out));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().simplified(), QByteArray("SigBlk: 0000000000000000"));
}

// What the opener says about the address reaches the caller on the main thread: an opener
// that found nothing to open it with (xdg-open's status 3 or 4), or none at all, is told once;
// an opener that opened it is not.
TEST(UrlOpenerTest, TheDesktopOpenersFailureIsToldOnce) {
    lumora::test::TempDir dir;
    const auto opener = [&](const char* name, int status) {
        const std::string path =
            dir.write(name, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0700);
        return QString::fromStdString(path);
    };
    struct Row {
        const char* name;
        QString program;
        bool started;
        bool told;
    } rows[] = {
        {"opened", opener("opens", 0), true, false},
        {"no program for the address", opener("finds-none", 3), true, true},
        {"the program failed", opener("fails", 4), true, true},
        {"no opener at all", QStringLiteral("no-such-opener-here"), false, true},
    };
    QObject context;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DesktopUrlOpener o(r.program);
        QStringList told;
        EXPECT_EQ(o.openOrTell(QUrl(QStringLiteral("https://example.com/")), &context,
                               [&](const QString& why) {
                                   EXPECT_TRUE(lumora::isMainThread());
                                   told << why;
                               }),
                  r.started);
        if (r.told) {
            EXPECT_TRUE(lumora::test::eventually([&] {
                QCoreApplication::processEvents();
                return !told.isEmpty();
            }));
        }
        // The opener's end has been seen (or there is none) before "not told" counts.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(told.size(), r.told ? 1 : 0) << told.join(u'|').toStdString();
    }
}

// The real xdg-open, as the user who runs the client, on a machine without a browser: it
// finds nothing for a web address or for the help page, and the caller hears of it.
TEST(UrlOpenerTest, XdgOpenWithoutABrowserIsToldAsTheUser) {
    if (const auto why = lumora::test::otherUserUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "xdg-open is not installed (package xdg-utils)";
    for (const char* browser : {"x-www-browser", "www-browser", "firefox", "chromium"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(browser)).isEmpty())
            GTEST_SKIP() << "this machine has a browser (" << browser << ")";
    lumora::test::TempDir dir;
    const auto user = lumora::test::otherUser(0);
    const std::string help = dir.write("help.htm", "<p>help</p>");
    // The PATH of a user's session: the test's own may name folders the uid cannot search.
    std::string line = "#!/bin/sh\nPATH=/usr/local/bin:/usr/bin:/bin\nexport PATH\nexec";
    for (const std::string& a : lumora::test::asUser(user, {"xdg-open"}))
        line += " '" + a + "'";
    const std::string wrapper = dir.write("xdg-open-as-user", line + " \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    lumora::test::giveTo(dir.path(), user);
    DesktopUrlOpener o(QString::fromStdString(wrapper));
    QObject context;
    for (const QUrl& url : {QUrl(QStringLiteral("https://example.com/help")),
                            QUrl::fromLocalFile(QString::fromStdString(help))}) {
        SCOPED_TRACE(url.toString().toStdString());
        QString told;
        ASSERT_TRUE(o.openOrTell(url, &context, [&](const QString& why) { told = why; }));
        EXPECT_TRUE(lumora::test::eventually([&] {
            QCoreApplication::processEvents();
            return !told.isEmpty();
        }));
        EXPECT_TRUE(told.startsWith(QStringLiteral("the opener"))) << told.toStdString();
    }
}

TEST(TrayIconTest, BadgeIsPaintedTopRightAndClicksArrive) {
    QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(0, 0, 255));
    EXPECT_EQ(paintBadge(icon, QString()), icon);
    const QImage badged = paintBadge(icon, QStringLiteral("99+"));
    EXPECT_EQ(badged.size(), icon.size());
    const QColor corner = badged.pixelColor(60, 12);
    EXPECT_GT(corner.red(), 150) << "badge missing in the corner";
    EXPECT_EQ(badged.pixelColor(4, 60), QColor(0, 0, 255));  // the rest untouched

    TrayIcon::installFactory([] { return std::make_unique<ScriptedTrayIcon>(false); });
    auto tray = TrayIcon::create();
    TrayIcon::installFactory({});
    auto* scripted = dynamic_cast<ScriptedTrayIcon*>(tray.get());
    ASSERT_NE(scripted, nullptr);
    EXPECT_FALSE(tray->isAvailable());
    tray->setIcon(icon);
    tray->setBadge(QStringLiteral("3"));
    // The picture shows the badge (what a screenshot of the tray saves); the icon as given
    // stays apart.
    EXPECT_EQ(tray->icon(), paintBadge(icon, QStringLiteral("3")));
    EXPECT_NE(tray->icon(), icon);
    EXPECT_EQ(tray->plainIcon(), icon);
    QMenu menu;
    tray->setMenu(&menu);
    EXPECT_EQ(scripted->menu(), &menu);
    QSignalSpy clicks(tray.get(), &TrayIcon::clicked);
    scripted->click();
    EXPECT_EQ(clicks.count(), 1);

    // The Qt backend without a tray (offscreen) still puts the badge into the window icon.
    auto qt = TrayIcon::create();
    EXPECT_FALSE(qt->isAvailable());
    qt->setIcon(icon);
    qt->setBadge(QStringLiteral("5"));
    qt->show();
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

// Every image is drawn at its size with something in it, and the build staged the same
// pixels into Resources.
TEST(ArtTest, TableIsDrawnAndStaged) {
    ASSERT_FALSE(art::table().empty());
    for (const art::Entry& e : art::table()) {
        const QImage img = art::render(e);
        EXPECT_EQ(img.size(), e.size) << e.name.toStdString();
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                opaque += qAlpha(img.pixel(x, y)) > 0;
        EXPECT_GT(opaque, img.width() * img.height() / 4) << e.name.toStdString();
        const QString staged = QString::fromStdString(lumora::resourcePath(e.name.toStdString()));
        QImage onDisk;
        ASSERT_TRUE(onDisk.load(staged)) << staged.toStdString();
        EXPECT_EQ(onDisk.convertToFormat(QImage::Format_ARGB32),
                  img.convertToFormat(QImage::Format_ARGB32))
            << e.name.toStdString() << " is stale in Resources";
    }
    EXPECT_FALSE(art::image(QStringLiteral("AppIcon.png")).isNull());
    EXPECT_TRUE(art::image(QStringLiteral("nothing.png")).isNull());
}

TEST(WindowsTest, QuitHandlersRunOnceNewestFirst) {
    std::string order;
    onQuit([&] { order += "a"; });
    onQuit([&] {
        order += "b";
        onQuit([&] { order += "c"; });
    });
    runQuitHandlers();
    runQuitHandlers();
    EXPECT_EQ(order, "bca");
}
