// The Qt tray icon on a real X server (Xvfb) and a private session bus, with a panel's
// status-notifier watcher (python3-dbusmock and sni_watcher.py) that starts only after the icon
// was asked to show, as when an autostarted client beats the panel: the icon reaches the panel
// then, with its badge.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>

#include "platform/ui/TrayIcon.h"
#include "platform/ui/testing/UiTest.h"

extern char** environ;

namespace {

using lumora::ui::test::spinUntil;

QVariant property(const QString& service, const QString& path, const QString& iface,
                  const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({iface, name});
    // The item is this process's own: its answer needs the main loop that asks.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(get);
    if (!spinUntil([&] { return pending.isFinished(); }))
        return {};
    const QDBusMessage r = pending.reply();
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return r.arguments().first().value<QDBusVariant>().variant();
}

QStringList registeredItems() {
    return property(QStringLiteral("org.kde.StatusNotifierWatcher"),
                    QStringLiteral("/StatusNotifierWatcher"),
                    QStringLiteral("org.kde.StatusNotifierWatcher"),
                    QStringLiteral("RegisteredStatusNotifierItems"))
        .toStringList();
}

// The largest picture of the item's "IconPixmap" (ARGB32, bytes in network order), as a panel
// reads it; null when there is none.
QImage panelPixmap(const QString& item) {
    const QVariant v =
        property(item, QStringLiteral("/StatusNotifierItem"),
                 QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap"));
    QImage best;
    if (!v.canConvert<QDBusArgument>())
        return best;
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        if (w <= best.width() || bytes.size() != qsizetype(w) * h * 4)
            continue;
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + (y * w + x) * 4;
                img.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        best = img;
    }
    arg.endArray();
    return best;
}

// The badge's red label in the top right corner of a blue icon.
bool showsBadge(const QImage& img) {
    if (img.isNull())
        return false;
    for (int y = 0; y < img.height() / 3; ++y)
        for (int x = img.width() * 2 / 3; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qRed(p) > 180 && qBlue(p) < 100)
                return true;
        }
    return false;
}

}  // namespace

TEST(TrayHost, APanelThatComesLaterGetsTheIconWithItsBadge) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run";
    auto tray = lumora::ui::TrayIcon::create();
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(0x20, 0x40, 0xC0));
    tray->setIcon(icon);
    tray->setBadge(QStringLiteral("3"));
    tray->show();
    EXPECT_FALSE(tray->isAvailable());

    const char* src = std::getenv("LUMORA_SOURCE_DIR");
    const std::string templ = std::string(src ? src : ".") + "/platform/ui/tests/sni_watcher.py";
    const char* argv[] = {"/usr/bin/python3", "-m",         "dbusmock",    "--session", "-l",
                          "/dev/null",        "--template", templ.c_str(), nullptr};
    pid_t panel = 0;
    ASSERT_EQ(::posix_spawn(&panel, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    const std::shared_ptr<void> stop(nullptr, [&](void*) {
        ::kill(panel, SIGTERM);
        ::waitpid(panel, nullptr, 0);
    });

    ASSERT_TRUE(spinUntil([&] { return !registeredItems().isEmpty(); }));
    EXPECT_TRUE(tray->isAvailable());
    const QString item = registeredItems().first();
    EXPECT_TRUE(spinUntil([&] { return showsBadge(panelPixmap(item)); }));
    tray->setBadge(QString());
    EXPECT_TRUE(spinUntil([&] {
        const QImage shown = panelPixmap(item);
        return !shown.isNull() && !showsBadge(shown);
    }));
}
