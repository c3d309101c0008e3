/*
 * Paints a square tile from the client icon and an access mark and hands it to the tray icon. Net
 * events arrive on the thread that posts them, are reduced to two numbers and sent to the main
 * thread, where onNetState() redraws both labels and the tile. The last tile is kept, so a tray
 * icon set later gets it at once.
 */
#include "LumoraClient/LMDockView.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "LumoraClient/ClientNames.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"
#include "platform/ui/art/Art.h"
#include "ui_LMDockStateView.h"

namespace {
using lumora::client::kNetEvent;

// The tile's size and the mark's share of it (lower right).
constexpr int kTileSize = 128;
constexpr int kMarkSize = 50;

struct MarkRow {
    int netType;
    const char* image;
};
constexpr MarkRow kMarks[] = {
    {3, "lu_LAN.png"}, {11, "lu_Wireless.png"}, {21, "lu_WiFi.png"},
    {31, "lu_1X.png"}, {32, "lu_3G.png"},
};

}  // namespace

QImage grayImage(const QImage& image) {
    if (image.isNull())
        return {};
    // Straight (not premultiplied) channels, so a pixel's grey does not depend on its alpha.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        // The non-const scanLine() detaches the pixel data, so the caller's image stays unchanged
        // even when the conversion shared it.
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // Red 200, green 100, blue 50 gives 60 + 59 + 5.5 = 124.5, cut to 124.
            const int g = int(0.3 * qRed(p) + 0.59 * qGreen(p) + 0.11 * qBlue(p));
            line[x] = qRgba(g, g, g, qAlpha(p));
        }
    }
    return out;
}

QString LMDockView::netTypeImageName(int netType) {
    for (const MarkRow& row : kMarks)
        if (row.netType == netType)
            return QLatin1String(row.image);
    return {};
}

LMDockView::LMDockView(lumora::NotificationCenter& center, LogSink log, QObject* parent)
    : QObject(parent), center_(center), log_(std::move(log)) {
    LUMORA_ASSERT_MAIN_THREAD();
    view_ = std::make_unique<QWidget>();
    Ui::LMDockStateView form;
    form.setupUi(view_.get());
    // The form is a local helper; the labels belong to the widget tree of view_ and live as long
    // as it does.
    lumoraImage_ = form._lumoraImage;
    netTypeImage_ = form._netTypeImage;
    center_.addObserver(this, kNetEvent, {},
                        [this](const lumora::Notification& n) { netEventNotificationName(n); });
    // As loaded: grey, no access mark.
    onNetState(0, -1);
}

LMDockView::~LMDockView() {
    center_.removeObserver(this);
}

void LMDockView::setTrayIcon(lumora::ui::TrayIcon* tray) {
    LUMORA_ASSERT_MAIN_THREAD();
    tray_ = tray;
    if (tray_ && !tile_.isNull())
        tray_->setIcon(tile_);
}

void LMDockView::netEventNotificationName(const lumora::Notification& n) {
    if (n.userInfo.isEmpty())
        return;
    // A missing key reads as 0: no mark for the type, a grey icon for the state.
    const int netType = n.userInfo.value(QStringLiteral("NetType")).toInt();
    const int state = n.userInfo.value(QStringLiteral("NetState")).toInt();
    // Called on the posting thread, so the sink must cope with calls from several threads.
    if (log_)
        log_(QStringLiteral("[LumoraClient] recv net event, netType:%1, state:%2")
                 .arg(netType)
                 .arg(state));
    // The monitor posts on its own threads; the tile is drawn on the main thread.
    lumora::runOnMain(this, [this, state, netType] { onNetState(state, netType); });
}

void LMDockView::onNetState(int state, int netType) {
    LUMORA_ASSERT_MAIN_THREAD();
    QImage icon = lumora::ui::art::image(QStringLiteral("icon.png"));
    // Without the icon nothing is touched: labels, tile and tray keep their last picture.
    if (icon.isNull())
        return;
    if (state != 2)
        icon = grayImage(icon);
    const QString markName = netTypeImageName(netType);
    const QImage mark = markName.isEmpty() ? QImage() : lumora::ui::art::image(markName);

    lumoraImage_->setPixmap(QPixmap::fromImage(icon));
    netTypeImage_->setPixmap(QPixmap::fromImage(
        lumora::ui::art::image(markName.isEmpty() ? QStringLiteral("lu_LAN.png") : markName)));
    // Depends on the loaded image, not the name, so a known type whose image is missing also hides
    // the label; the fallback picture set above then stays unseen.
    netTypeImage_->setVisible(!mark.isNull());

    QImage tile(kTileSize, kTileSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show through the icon's transparent
    // parts.
    tile.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the tile is copied and
        // handed out.
        QPainter p(&tile);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(0, 0, kTileSize, kTileSize), icon);
        // The mark starts at 128 - 50 - 2 = 76 both ways, leaving two pixels free at the right and
        // bottom edges.
        if (!mark.isNull())
            p.drawImage(
                QRect(kTileSize - kMarkSize - 2, kTileSize - kMarkSize - 2, kMarkSize, kMarkSize),
                mark);
    }
    tile_ = tile;
    if (tray_)
        tray_->setIcon(tile_);
    if (log_)
        log_(QStringLiteral("[LumoraClient] update dock view"));
}
