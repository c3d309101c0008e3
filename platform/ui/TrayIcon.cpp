#include "platform/ui/TrayIcon.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdlib>

#include "platform/ui/Prompter.h"

namespace lumora::ui {

namespace {

TrayIcon::Factory& factory() {
    static TrayIcon::Factory f;
    return f;
}

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Whether a status-notifier host (the panel's tray) is on the session bus now.
bool statusNotifierHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(kWatcher).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({kWatcher, QStringLiteral("IsStatusNotifierHostRegistered")});
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// Whether an X11 tray manager (the XEmbed protocol of older panels) owns the screen's tray
// selection; always false off X11.
bool xembedTray() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    // The tray of the first screen: desktops with one X screen (all of today's) have only it.
    const QByteArray name = QByteArrayLiteral("_NET_SYSTEM_TRAY_S0");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
}

// Qt decides once per process, at the first tray icon it makes, whether the desktop has a
// status-notifier host, and never asks again: a panel that starts after the client would get
// no icon all session. So the icon is made only once a host (or an X11 tray) is known to be
// there, watched for on the session bus from the start; Qt's own check then finds it too.
class QtTrayIcon final : public TrayIcon {
    Q_OBJECT
  public:
    QtTrayIcon()
        : watcher_(kWatcher, QDBusConnection::sessionBus(),
                   QDBusServiceWatcher::WatchForRegistration |
                       QDBusServiceWatcher::WatchForUnregistration) {
        connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, &QtTrayIcon::recheck);
        connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &QtTrayIcon::recheck);
        QDBusConnection::sessionBus().connect(kWatcher, kWatcherPath, kWatcher,
                                              QStringLiteral("StatusNotifierHostRegistered"), this,
                                              SLOT(recheck()));
        available_ = statusNotifierHost() || xembedTray();
    }
    bool isAvailable() const override { return available_; }
    void setMenu(QMenu* menu) override {
        menu_ = menu;
        if (tray_)
            tray_->setContextMenu(menu);
    }
    void show() override {
        wanted_ = true;
        if (available_)
            tray()->show();
    }
    void hide() override {
        wanted_ = false;
        if (tray_)
            tray_->hide();
    }

  public Q_SLOTS:
    void recheck() {
        available_ = statusNotifierHost() || xembedTray();
        if (available_ && wanted_)
            tray()->show();
    }

  protected:
    void refresh() override {
        const QIcon icon(QPixmap::fromImage(TrayIcon::icon()));
        if (tray_) {
            tray_->setIcon(icon);
            tray_->setToolTip(toolTip());
        }
        // Where there is no tray the window icon is the one place the badge shows.
        QApplication::setWindowIcon(icon);
    }

  private:
    QSystemTrayIcon* tray() {
        if (!tray_) {
            tray_ = std::make_unique<QSystemTrayIcon>();
            QObject::connect(
                tray_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) {
                    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                        Q_EMIT clicked();
                });
            tray_->setContextMenu(menu_);
            tray_->setIcon(QIcon(QPixmap::fromImage(TrayIcon::icon())));
            tray_->setToolTip(toolTip());
        }
        return tray_.get();
    }

    QDBusServiceWatcher watcher_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QMenu> menu_;
    bool available_ = false;
    bool wanted_ = false;
};

}  // namespace

QImage paintBadge(const QImage& icon, const QString& badge) {
    if (badge.isEmpty() || icon.isNull())
        return icon;
    QImage out = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = out.height() * 0.4;
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPixelSize(qMax(6, qRound(h * 0.7)));
    p.setFont(font);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(badge);
    const qreal w = qMin<qreal>(out.width(), qMax(h, textWidth + h * 0.5));
    const QRectF r(out.width() - w, 0, w, h);
    QPainterPath path;
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), h / 2, h / 2);
    p.fillPath(path, QColor(0xE5, 0x39, 0x35));
    p.setPen(QPen(Qt::white, qMax<qreal>(1.0, h / 16)));
    p.drawPath(path);
    p.drawText(r, Qt::AlignCenter, badge);
    p.end();
    return out;
}

std::unique_ptr<TrayIcon> TrayIcon::create() {
    LUMORA_ASSERT_MAIN_THREAD();
    if (factory())
        return factory()();
    return std::make_unique<QtTrayIcon>();
}

void TrayIcon::installFactory(Factory f) {
    factory() = std::move(f);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setIcon(const QImage& icon) {
    icon_ = icon;
    refresh();
}

void TrayIcon::setBadge(const QString& badge) {
    if (badge == badge_)
        return;
    badge_ = badge;
    refresh();
}

void TrayIcon::setToolTip(const QString& text) {
    toolTip_ = text;
    refresh();
}

}  // namespace lumora::ui

#include "TrayIcon.moc"
