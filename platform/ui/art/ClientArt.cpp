// The client's images: the access buttons, the service and link tiles, the status flags, the
// signal strip and the window's background.
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <functional>

#include "platform/ui/art/Art.h"

namespace lumora::ui::art {

namespace {

using Draw = std::function<void(QPainter&, const QSize&)>;

// A rounded tile in `color` with a lighter top, on the whole image.
void tile(QPainter& p, const QRectF& r, QColor color) {
    // The hint stays on after the tile is drawn. access() and flag() don't set it themselves, so
    // their symbols get smooth edges only because tile() runs first.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Each radius is 22% of its own side, so the 60 x 44 tile of an access button gets corners of
    // 13.2 x 9.68 and a 22 x 22 flag gets 4.84 both ways.
    shape.addRoundedRect(r, r.width() * 0.22, r.height() * 0.22);
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, color.lighter(125));
    g.setColorAt(1, color.darker(112));
    // fillPath() takes its brush as an argument and leaves the painter's own brush alone. Boxes
    // drawn later with drawRect(), as in btn_adsl.png and lan.png, therefore stay hollow as long
    // as the painter arrives without a brush.
    p.fillPath(shape, g);
}

// The width is in the painter's current units: pixels under access() and flag(), fractions of the
// image under disc(), which scales the painter first.
QPen whitePen(qreal width) {
    return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Radio waves from a point, opening upwards.
void waves(QPainter& p, QPointF c, qreal step, int n, qreal width) {
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, width * 0.9, width * 0.9);
    p.setBrush(Qt::NoBrush);
    // This pen is still set on return, and the btn_wireless.png row draws its mast with it. A
    // caller that needs another pen must set it after waves().
    p.setPen(whitePen(width));
    for (int i = 1; i <= n; ++i) {
        const qreal r = step * i;
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 45 and sweeping 90 degrees gives the quarter circle around twelve o'clock.
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
}

// The size is in pixels, not points, so the text doesn't change with the screen's resolution.
// setPixelSize() takes a whole number above zero, hence the rounding; a size below 0.5 would round
// to zero. The pen is left white.
void label(QPainter& p, const QRectF& r, const QString& text, qreal size) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(qRound(size));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

// The access buttons: 64 x 48, the symbol on the left half (the signal bars go at (28, 10)).
Draw access(QColor color, std::function<void(QPainter&, const QRectF&)> symbol) {
    // Colour and symbol are captured by value because the returned function outlives this call and
    // the temporary lambda passed to it.
    return [color, symbol](QPainter& p, const QSize& s) {
        const QRectF r(2, 2, s.width() - 4, s.height() - 4);
        tile(p, r, color);
        // The symbol goes on top of the tile, so it must come second. For a 64 x 48 button its
        // area is (4, 6) to (28, 42) with the centre at (16, 24), which leaves the columns from 28
        // on for the signal bars.
        symbol(p, QRectF(4, 6, 24, s.height() - 12));
    };
}

// Service and link tiles: a coloured disc with a white symbol, on a unit square.
Draw disc(QColor color, std::function<void(QPainter&)> symbol) {
    return [color, symbol](QPainter& p, const QSize& s) {
        p.setRenderHint(QPainter::Antialiasing);
        // From here on one unit is the whole image, so the same symbol serves the 32 and the 48
        // pixel tiles. The scale is not undone, so anything drawn on this painter afterwards is
        // scaled too.
        p.scale(s.width(), s.height());
        // The gradient is in unit coordinates as well, with its light centre up and to the left of
        // the disc's middle.
        QRadialGradient g(QPointF(0.35, 0.3), 0.8);
        g.setColorAt(0, color.lighter(130));
        g.setColorAt(1, color.darker(110));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0.04, 0.04, 0.92, 0.92));
        // The pen scales with the image: 0.06 is 1.92 pixels at 32 and 2.88 at 48. Symbols start
        // with this pen and no brush, so closed shapes are outlines unless a symbol sets a brush.
        p.setPen(whitePen(0.06));
        p.setBrush(Qt::NoBrush);
        symbol(p);
    };
}

void envelope(QPainter& p) {
    p.drawRect(QRectF(0.25, 0.33, 0.5, 0.34));
    // The flap starts and ends on the top corners of the rectangle and dips to 0.52, just below
    // the middle.
    p.drawPolyline(QPolygonF({QPointF(0.25, 0.33), QPointF(0.5, 0.52), QPointF(0.75, 0.33)}));
}
void bubble(QPainter& p) {
    p.drawRoundedRect(QRectF(0.24, 0.28, 0.52, 0.34), 0.1, 0.1);
    // Both ends of the tail sit at 0.62, the bubble's lower edge (0.28 + 0.34).
    p.drawPolyline(QPolygonF({QPointF(0.36, 0.62), QPointF(0.32, 0.74), QPointF(0.46, 0.62)}));
}
void person(QPainter& p) {
    p.drawEllipse(QPointF(0.5, 0.38), 0.1, 0.1);
    // Only the upper half of the ellipse is drawn, so the shoulders end at its middle, 0.52 + 0.18
    // = 0.7.
    p.drawArc(QRectF(0.3, 0.52, 0.4, 0.36), 0, 180 * 16);
}
void people(QPainter& p) {
    p.drawEllipse(QPointF(0.4, 0.4), 0.08, 0.08);
    p.drawEllipse(QPointF(0.62, 0.42), 0.07, 0.07);
    // The two shoulder arcs differ in size but share a base line: 0.54 + 0.15 and 0.56 + 0.13 are
    // both 0.69.
    p.drawArc(QRectF(0.24, 0.54, 0.32, 0.3), 0, 180 * 16);
    p.drawArc(QRectF(0.5, 0.56, 0.26, 0.26), 0, 180 * 16);
}
void camera(QPainter& p) {
    p.drawRoundedRect(QRectF(0.25, 0.36, 0.5, 0.32), 0.05, 0.05);
    p.drawEllipse(QPointF(0.5, 0.52), 0.09, 0.09);
    // Three strokes form the hump, beginning and ending on the body's top edge at 0.36.
    p.drawLine(QPointF(0.4, 0.36), QPointF(0.44, 0.3));
    p.drawLine(QPointF(0.44, 0.3), QPointF(0.56, 0.3));
    p.drawLine(QPointF(0.56, 0.3), QPointF(0.6, 0.36));
}
void cart(QPainter& p) {
    // One stroke runs from the handle down to the base, up the far side and back along the rim;
    // the wheels are separate circles below it.
    p.drawPolyline(QPolygonF({QPointF(0.24, 0.3), QPointF(0.32, 0.3), QPointF(0.38, 0.6),
                              QPointF(0.7, 0.6), QPointF(0.75, 0.4), QPointF(0.35, 0.4)}));
    p.drawEllipse(QPointF(0.42, 0.7), 0.04, 0.04);
    p.drawEllipse(QPointF(0.66, 0.7), 0.04, 0.04);
}
void stack(QPainter& p) {
    // The lines lie at 0.36, 0.5 and 0.64, evenly about the middle.
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(0.3, 0.36 + i * 0.14), QPointF(0.7, 0.36 + i * 0.14));
}
void gear(QPainter& p) {
    p.drawEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
    for (int i = 0; i < 8; ++i) {
        // Eight teeth, one every 45 degrees, run outwards from radius 0.18 to 0.26. For i = 0 that
        // is the line from (0.68, 0.5) to (0.76, 0.5). The hub's radius of 0.14 plus half the pen
        // reaches 0.17, and the round caps of the teeth close the rest.
        const qreal a = i * M_PI / 4;
        p.drawLine(QPointF(0.5 + 0.18 * qCos(a), 0.5 + 0.18 * qSin(a)),
                   QPointF(0.5 + 0.26 * qCos(a), 0.5 + 0.26 * qSin(a)));
    }
}
void key(QPainter& p) {
    p.drawEllipse(QPointF(0.38, 0.5), 0.1, 0.1);
    // The shaft starts at 0.48, the right edge of the ring (0.38 + 0.1).
    p.drawLine(QPointF(0.48, 0.5), QPointF(0.74, 0.5));
    p.drawLine(QPointF(0.66, 0.5), QPointF(0.66, 0.6));
    p.drawLine(QPointF(0.74, 0.5), QPointF(0.74, 0.6));
}
void house(QPainter& p) {
    p.drawPolyline(QPolygonF({QPointF(0.26, 0.5), QPointF(0.5, 0.28), QPointF(0.74, 0.5)}));
    p.drawRect(QRectF(0.34, 0.48, 0.32, 0.24));
}
void phone(QPainter& p) {
    p.drawRoundedRect(QRectF(0.37, 0.24, 0.26, 0.52), 0.05, 0.05);
    p.drawLine(QPointF(0.46, 0.68), QPointF(0.54, 0.68));
}
void play(QPainter& p) {
    // The pen from disc() is still on, so the filled triangle grows by half a pen width and gets
    // rounded corners.
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(0.4, 0.3), QPointF(0.7, 0.5), QPointF(0.4, 0.7)}));
}
void note(QPainter& p) {
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0.42, 0.66), 0.07, 0.055);
    p.drawEllipse(QPointF(0.64, 0.6), 0.07, 0.055);
    p.setBrush(Qt::NoBrush);
    // The stems stand on the right edges of the two heads: 0.42 + 0.07 = 0.49 and 0.64 + 0.07 =
    // 0.71.
    p.drawPolyline(QPolygonF(
        {QPointF(0.49, 0.66), QPointF(0.49, 0.3), QPointF(0.71, 0.25), QPointF(0.71, 0.6)}));
}
void globe(QPainter& p) {
    p.drawEllipse(QPointF(0.5, 0.5), 0.24, 0.24);
    // Same height as the outline but narrower, which reads as a meridian; the line below is the
    // equator, 0.24 to either side of the centre.
    p.drawEllipse(QPointF(0.5, 0.5), 0.1, 0.24);
    p.drawLine(QPointF(0.26, 0.5), QPointF(0.74, 0.5));
}
void headset(QPainter& p) {
    // The band ends at (0.28, 0.5) and (0.72, 0.5), inside the two ear pieces, so no gap shows.
    p.drawArc(QRectF(0.28, 0.28, 0.44, 0.44), 0, 180 * 16);
    p.drawRoundedRect(QRectF(0.26, 0.48, 0.1, 0.16), 0.03, 0.03);
    p.drawRoundedRect(QRectF(0.64, 0.48, 0.1, 0.16), 0.03, 0.03);
}

// The status flags of the toolbar: 24 x 24.
Draw flag(QColor color, std::function<void(QPainter&, const QRectF&)> symbol) {
    return [color, symbol](QPainter& p, const QSize& s) {
        const QRectF r(1, 1, s.width() - 2, s.height() - 2);
        tile(p, r, color);
        // Unlike access(), the symbol gets the whole tile: for a 24 x 24 flag that is (1, 1) to
        // (23, 23), with the centre at (12, 12).
        symbol(p, r);
    };
}

void textSymbol(QPainter& p, const QRectF& r, const QString& text, qreal size) {
    label(p, r, text, size);
}

// The signal strip: six frames of 30 x 20, frame n with n of its five bars filled. Filled bars
// are kSignalOn and empty ones kSignalOff, so a picture of a button tells its count.
constexpr QRgb kSignalOn = 0xFF2E7D32;
constexpr QRgb kSignalOff = 0xFFB0BEC5;

void drawSignalStrip(QPainter& p, const QSize& s) {
    // The table's 180 pixels give 30 a frame. The bars' offsets and heights below are fixed, so
    // another image size needs them changed too.
    const int w = s.width() / 6;
    for (int frame = 0; frame < 6; ++frame) {
        for (int bar = 0; bar < 5; ++bar) {
            const int h = 4 + bar * 4;  // 4, 8, 12, 16, 20
            // Bars are 4 wide with gaps of 2 and stand on the bottom edge. Frame 3, bar 2 starts
            // at x = 90 + 1 + 12 = 103, is 12 high and is filled, since 2 < 3. Frame 0 has no
            // filled bar and frame 5 has all five.
            const QRect r(frame * w + 1 + bar * 6, s.height() - h, 4, h);
            // Whole-pixel rectangles in opaque colours, without antialiasing, keep the pixels
            // exactly at the two constants, so they can be compared for equality.
            p.fillRect(r, QColor::fromRgba(bar < frame ? kSignalOn : kSignalOff));
        }
    }
}

// A tile that repeats without seams: a flat pale blue with a faint dot in each corner cell.
void drawBackground(QPainter& p, const QSize& s) {
    p.fillRect(QRect(QPoint(0, 0), s), QColor(0xF2, 0xF6, 0xFB));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE1, 0xEA, 0xF4));
    // At 64 pixels the dots fall on 8, 24, 40 and 56; the next copy's first dot is at 72, again 16
    // further. This holds only while both sides are multiples of 16.
    for (int y = 8; y < s.height(); y += 16)
        for (int x = 8; x < s.width(); x += 16)
            p.drawEllipse(QPointF(x, y), 1.0, 1.0);
}

// Rows share these colours, so a change shows in several images. The button and the flag of one
// kind of access use the same one, for instance kOrange for both 3G images and kTeal for both ADSL
// images.
const QColor kBlue(0x1E, 0x88, 0xE5), kTeal(0x00, 0x89, 0x7B), kOrange(0xF5, 0x7C, 0x00),
    kPurple(0x6A, 0x1B, 0x9A), kGreen(0x43, 0xA0, 0x47), kRed(0xE5, 0x39, 0x35),
    kIndigo(0x39, 0x49, 0xAB), kBrown(0x6D, 0x4C, 0x41), kPink(0xD8, 0x1B, 0x60),
    kGrey(0x60, 0x7D, 0x8B), kCyan(0x00, 0xAC, 0xC1);

}  // namespace

std::vector<Entry> clientEntries() {
    const QSize button(64, 48), small(32, 32), app(48, 48), status(24, 24);
    return {
        {QStringLiteral("signal.png"), QSize(180, 20), drawSignalStrip},
        {QStringLiteral("背景1.png"), QSize(64, 64), drawBackground},
        {QStringLiteral("btn_wifi.png"), button,
         access(kBlue,
                [](QPainter& p, const QRectF& r) {
                    // The source is at (16, 38) and the radii are 7, 14 and 21, so the outermost
                    // arc peaks at y = 17.
                    waves(p, QPointF(r.center().x(), r.bottom() - 4), 7, 3, 3);
                })},
        {QStringLiteral("btn_3g.png"), button,
         access(kOrange,
                [](QPainter& p, const QRectF& r) { label(p, r, QStringLiteral("3G"), 15); })},
        {QStringLiteral("btn_1x.png"), button,
         access(kPurple,
                [](QPainter& p, const QRectF& r) { label(p, r, QStringLiteral("1X"), 15); })},
        {QStringLiteral("btn_adsl.png"), button,
         access(kTeal,
                [](QPainter& p, const QRectF& r) {
                    p.setPen(whitePen(3));
                    const QPointF c = r.center();
                    // Around the centre (16, 24) the box spans (8, 18) to (24, 30), and the cable
                    // runs from its lower edge down to 42.
                    p.drawRect(QRectF(c.x() - 8, c.y() - 6, 16, 12));
                    p.drawLine(QPointF(c.x(), c.y() + 6), QPointF(c.x(), r.bottom()));
                    p.drawLine(QPointF(c.x() - 4, c.y() - 2), QPointF(c.x() - 4, c.y() + 2));
                    p.drawLine(QPointF(c.x() + 4, c.y() - 2), QPointF(c.x() + 4, c.y() + 2));
                })},
        {QStringLiteral("btn_wireless.png"), button,
         access(kIndigo,
                [](QPainter& p, const QRectF& r) {
                    waves(p, QPointF(r.center().x(), r.center().y() + 2), 6, 2, 2.5);
                    p.drawLine(QPointF(r.center().x(), r.center().y() + 2),
                               QPointF(r.center().x(), r.bottom()));
                })},
        {QStringLiteral("btn_auto.png"), button,
         access(kGreen,
                [](QPainter& p, const QRectF& r) {
                    p.setPen(whitePen(3));
                    const QRectF c(r.center().x() - 9, r.center().y() - 9, 18, 18);
                    // The arc runs from 30 to 310 degrees and leaves an 80 degree gap on the
                    // right. It starts near (23.8, 19.5), and the two strokes below meet at (24,
                    // 19) to form the arrow head there.
                    p.drawArc(c, 30 * 16, 280 * 16);
                    p.drawLine(QPointF(c.right() - 1, c.top() + 4),
                               QPointF(c.right() + 2, c.top() - 1));
                    p.drawLine(QPointF(c.right() - 1, c.top() + 4),
                               QPointF(c.right() - 6, c.top() + 3));
                })},
        {QStringLiteral("svc_sms.png"), small, disc(kGreen, bubble)},
        {QStringLiteral("svc_contacts.png"), small, disc(kTeal, person)},
        {QStringLiteral("svc_mail.png"), small, disc(kBlue, envelope)},
        {QStringLiteral("svc_photo.png"), small, disc(kPink, camera)},
        {QStringLiteral("svc_buywifi.png"), small, disc(kOrange, cart)},
        {QStringLiteral("svc_msgmgr.png"), small, disc(kIndigo, stack)},
        {QStringLiteral("svc_setting.png"), small, disc(kGrey, gear)},
        {QStringLiteral("svc_login.png"), small, disc(kBrown, key)},
        {QStringLiteral("app_community.png"), app, disc(kCyan, house)},
        {QStringLiteral("app_friends.png"), app, disc(kPurple, people)},
        {QStringLiteral("app_directory.png"), app, disc(kGreen, phone)},
        {QStringLiteral("app_video.png"), app, disc(kRed, play)},
        {QStringLiteral("app_music.png"), app, disc(kPink, note)},
        {QStringLiteral("app_portal.png"), app, disc(kBlue, globe)},
        {QStringLiteral("app_service.png"), app, disc(kTeal, headset)},
        {QStringLiteral("icon_flag_adsl.png"), status,
         flag(kTeal,
              [](QPainter& p, const QRectF& r) { textSymbol(p, r, QStringLiteral("AD"), 9); })},
        {QStringLiteral("icon_flag_wireless.png"), status,
         flag(kIndigo,
              [](QPainter& p, const QRectF& r) {
                  waves(p, QPointF(r.center().x(), r.bottom() - 4), 4, 2, 1.6);
              })},
        {QStringLiteral("icon_flag_wlan.png"), status,
         flag(kBlue,
              [](QPainter& p, const QRectF& r) {
                  // Three arcs of 4, 8 and 12 pixels from (12, 19) peak at y = 7, still inside the
                  // tile.
                  waves(p, QPointF(r.center().x(), r.bottom() - 4), 4, 3, 1.6);
              })},
        {QStringLiteral("icon_flag_1x.png"), status,
         flag(kPurple,
              [](QPainter& p, const QRectF& r) { textSymbol(p, r, QStringLiteral("1X"), 10); })},
        {QStringLiteral("icon_flag_3g.png"), status,
         flag(kOrange,
              [](QPainter& p, const QRectF& r) { textSymbol(p, r, QStringLiteral("3G"), 10); })},
        {QStringLiteral("icon_signal.png"), status,
         flag(kGrey,
              [](QPainter& p, const QRectF& r) { textSymbol(p, r, QStringLiteral("?"), 13); })},
        {QStringLiteral("lan.png"), status,
         flag(kGreen,
              [](QPainter& p, const QRectF& r) {
                  p.setPen(whitePen(1.8));
                  p.drawRect(QRectF(r.center().x() - 5, r.center().y() - 4, 10, 8));
                  p.drawLine(QPointF(r.center().x(), r.center().y() + 4),
                             QPointF(r.center().x(), r.bottom() - 2));
              })},
        {QStringLiteral("appView_normal.png"), status,
         flag(kBlue,
              [](QPainter& p, const QRectF& r) {
                  p.setPen(Qt::NoPen);
                  p.setBrush(Qt::white);
                  // i % 2 picks the column and i / 2 the row. The squares start at 6 or 13 and are
                  // 5 wide, so i = 3 lands at (13, 13) and the group keeps 5 pixels to each tile
                  // edge.
                  for (int i = 0; i < 4; ++i)
                      p.drawRect(
                          QRectF(r.left() + 5 + (i % 2) * 7, r.top() + 5 + (i / 2) * 7, 5, 5));
              })},
        {QStringLiteral("netView_normal.png"), status,
         flag(kTeal,
              [](QPainter& p, const QRectF& r) {
                  waves(p, QPointF(r.center().x(), r.bottom() - 4), 4, 3, 1.6);
              })},
        {QStringLiteral("rate_down.png"), QSize(16, 16),
         [](QPainter& p, const QSize& s) {
             p.setRenderHint(QPainter::Antialiasing);
             p.setPen(Qt::NoPen);
             p.setBrush(kGreen);
             // The coordinates are fixed for 16 x 16 and ignore the size passed in, so a new size
             // in the row would not scale the arrow.
             p.drawPolygon(QPolygonF({QPointF(1, 7), QPointF(15, 7), QPointF(8, 15)}));
             p.drawRect(QRectF(5, 1, 6, 7));
             Q_UNUSED(s);
         }},
        {QStringLiteral("rate_up.png"), QSize(16, 16),
         [](QPainter& p, const QSize& s) {
             p.setRenderHint(QPainter::Antialiasing);
             p.setPen(Qt::NoPen);
             p.setBrush(kOrange);
             p.drawPolygon(QPolygonF({QPointF(1, 9), QPointF(15, 9), QPointF(8, 1)}));
             // The arrow of rate_down.png mirrored about y = 8. The shaft starts one pixel inside
             // the head, whose base is at 9, so the two join.
             p.drawRect(QRectF(5, 8, 6, 7));
             Q_UNUSED(s);
         }},
    };
}

}  // namespace lumora::ui::art
