#include "platform/ui/TrayIcon.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/ui/Prompter.h"

namespace lumora::ui {

namespace {

TrayIcon::Factory& factory() {
    static TrayIcon::Factory f;
    return f;
}

class QtTrayIcon final : public TrayIcon {
  public:
    QtTrayIcon() {
        QObject::connect(&tray_, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason r) {
                             if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                                 Q_EMIT clicked();
                         });
    }
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void setMenu(QMenu* menu) override { tray_.setContextMenu(menu); }
    void show() override {
        if (isAvailable())
            tray_.show();
    }
    void hide() override { tray_.hide(); }

  protected:
    void refresh() override {
        const QIcon icon(QPixmap::fromImage(TrayIcon::icon()));
        tray_.setIcon(icon);
        tray_.setToolTip(toolTip());
        // Where there is no tray the window icon is the one place the badge shows.
        QApplication::setWindowIcon(icon);
    }

  private:
    QSystemTrayIcon tray_;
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
