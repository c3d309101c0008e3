/*
 * Keeps a tool button's icon in step with a bar count that other threads may set. A new count is
 * stored in the shared cell, then the inbox runs refresh(), which rebuilds the icon only when the
 * count differs from shown_. Replacing the base image or the strip resets shown_ to -1, which no
 * clamped count equals, so the refresh() that follows has to redraw.
 */
#include "LumoraClient/LMSignalButton.h"

#include <QPainter>
#include <algorithm>

#include "platform/ui/art/Art.h"

void SignalButtonCell::setSignal(int bars) {
    signal_.store(std::clamp(bars, 0, 5));
    inbox_.post([this] {
        if (button_)
            button_->refresh();
    });
}

LMSignalButton::LMSignalButton(QWidget* parent)
    : QToolButton(parent),
      cell_(std::make_shared<SignalButtonCell>()),
      strip_(lumora::ui::art::image(QStringLiteral("signal.png"))) {
    cell_->button_ = this;
}

LMSignalButton::~LMSignalButton() {
    // The cell may outlive the button in the monitor's hands; its redraws go nowhere now.
    cell_->inbox_.close();
    cell_->button_ = nullptr;
}

void LMSignalButton::setBaseImage(const QImage& image) {
    base_ = image;
    shown_ = -1;
    refresh();
}

void LMSignalButton::setStrip(const QImage& strip) {
    strip_ = strip;
    shown_ = -1;
    refresh();
}

QImage LMSignalButton::composedImage() const {
    if (base_.isNull())
        return {};
    QImage out(base_.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QPoint(0, 0), base_);
    if (!strip_.isNull()) {
        // Integer division: a strip 120 pixels wide gives w = 20, so 3 bars copy the frame
        // starting at x = 60.
        const int w = strip_.width() / 6;
        const int h = strip_.height();
        p.drawImage(QRect(28, 10, w, h), strip_, QRect(Signal() * w, 0, w, h));
    }
    p.end();
    return out;
}

void LMSignalButton::refresh() {
    const int bars = Signal();
    if (bars == shown_)
        return;
    shown_ = bars;
    const QImage img = composedImage();
    if (!img.isNull())
        setIcon(QIcon(QPixmap::fromImage(img)));
}
