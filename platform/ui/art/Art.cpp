/*
 * Draws the suite's icons with QPainter instead of loading them from image files. Each drawing
 * function works on a unit square, with y growing downwards, and is listed in table() under a file
 * name with its pixel size. find() looks up a row and render() runs its function on a transparent
 * image. image() prefers a staged file of the same name and draws only when that cannot be loaded,
 * while writeAll() and writeThemeIcons() save the drawings as PNG files.
 */
#include "platform/ui/art/Art.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "platform/core/AppPaths.h"

namespace lumora::ui::art {

namespace {

// The application icon: a blue rounded square with a white signal mark (a source point and
// three arcs opening towards the upper right). Drawn on a unit square scaled to the size.
void drawAppIcon(QPainter& p, const QSize& size) {
    p.setRenderHint(QPainter::Antialiasing);
    // From here on every length is a fraction of the icon, pen widths included: the 0.012 outline
    // is about 3 px at 256 px, and the 0.07 arcs are about 1 px at 16 px.
    p.scale(size.width(), size.height());

    const QRectF tile(0.04, 0.04, 0.92, 0.92);
    QPainterPath shape;
    shape.addRoundedRect(tile, 0.2, 0.2);

    QLinearGradient body(0, tile.top(), 0, tile.bottom());
    body.setColorAt(0.0, QColor(0x4F, 0xC3, 0xF7));
    body.setColorAt(0.55, QColor(0x1E, 0x88, 0xE5));
    body.setColorAt(1.0, QColor(0x0D, 0x47, 0xA1));
    p.fillPath(shape, body);

    // A soft light from the upper left.
    QRadialGradient light(QPointF(0.3, 0.2), 0.75);
    // Laid over the body with the same shape, so the light cannot spill past the rounded corners;
    // it fades from alpha 70 to nothing.
    light.setColorAt(0.0, QColor(255, 255, 255, 70));
    light.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(shape, light);

    p.setPen(QPen(QColor(0x0B, 0x3C, 0x8C), 0.012));
    p.drawPath(shape);

    const QPointF source(0.3, 0.7);
    const QColor white(255, 255, 255);
    p.setBrush(white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(source, 0.075, 0.075);

    QPen arc(white, 0.07, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    for (const qreal r : {0.19, 0.32, 0.45}) {
        // The box is the full circle around the source point. An arc from 8 degrees spanning 74
        // ends at 82, so it is centred on 45 degrees, the upper right.
        const QRectF box(source.x() - r, source.y() - r, 2 * r, 2 * r);
        // Qt's angles: sixteenths of a degree, counter-clockwise from three o'clock.
        p.drawArc(box, 8 * 16, 74 * 16);
    }
}

// ---- The message manager's toolbar: one colour per task on a unit square. ----

void unitCanvas(QPainter& p, const QSize& size) {
    // Call it once per drawing: scale() multiplies into the current transform, so a second call
    // would shrink or blow up all that follows.
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size.width(), size.height());
}

// A soft disc of the glyph's colour behind it, so each button reads as one shape.
void backdrop(QPainter& p, const QColor& c) {
    QColor soft = c;
    soft.setAlpha(34);
    // The soft brush must not leak out: drawTrayArrow() and drawDelete() next stroke open paths
    // without setting a brush, and drawPath() would fill them with it.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(soft);
    p.drawEllipse(QPointF(0.5, 0.5), 0.47, 0.47);
    p.restore();
}

// The width is in unit coordinates: the default 0.07 comes to about 4.5 px on a 64 px icon. Round
// caps and joins keep the ends of open strokes soft.
QPen unitPen(const QColor& c, qreal width = 0.07) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A tray with an arrow into it (import) or out of it (export).
void drawTrayArrow(QPainter& p, const QSize& size, bool into, const QColor& c) {
    unitCanvas(p, size);
    backdrop(p, c);
    p.setPen(unitPen(QColor(0x45, 0x5A, 0x64)));
    QPainterPath tray;
    tray.moveTo(0.14, 0.6);
    tray.lineTo(0.14, 0.86);
    tray.lineTo(0.86, 0.86);
    tray.lineTo(0.86, 0.6);
    p.drawPath(tray);
    p.setPen(unitPen(c, 0.09));
    const qreal top = 0.12, bottom = 0.66;
    p.drawLine(QPointF(0.5, top), QPointF(0.5, bottom));
    // The shaft is the same both ways; only the end that carries the head changes. Into the tray
    // the tip is at 0.66 and the wings end at 0.48, above it, so the arrow points down. Out of it
    // the tip is at 0.12 and the wings end at 0.30, so it points up.
    const qreal tip = into ? bottom : top;
    const qreal wing = into ? -0.18 : 0.18;
    p.drawLine(QPointF(0.5, tip), QPointF(0.32, tip + wing));
    p.drawLine(QPointF(0.5, tip), QPointF(0.68, tip + wing));
}

void drawImport(QPainter& p, const QSize& size) {
    drawTrayArrow(p, size, true, QColor(0x2E, 0x7D, 0x32));
}

void drawExport(QPainter& p, const QSize& size) {
    drawTrayArrow(p, size, false, QColor(0x15, 0x65, 0xC0));
}

// A bin with a lid.
void drawDelete(QPainter& p, const QSize& size) {
    unitCanvas(p, size);
    const QColor red(0xC6, 0x28, 0x28);
    backdrop(p, red);
    p.setPen(unitPen(red));
    p.drawLine(QPointF(0.18, 0.24), QPointF(0.82, 0.24));
    p.drawLine(QPointF(0.4, 0.14), QPointF(0.6, 0.14));
    QPainterPath bin;
    // Left open at the top, under the lid line; the sides lean in from 0.26 to 0.32 and from 0.74
    // to 0.68.
    bin.moveTo(0.26, 0.32);
    bin.lineTo(0.32, 0.88);
    bin.lineTo(0.68, 0.88);
    bin.lineTo(0.74, 0.32);
    p.drawPath(bin);
    p.setPen(unitPen(red, 0.05));
    for (const qreal x : {0.42, 0.58})
        p.drawLine(QPointF(x, 0.42), QPointF(x, 0.78));
}

// A circular arrow turning counter-clockwise, its head at the upper right.
void drawRefresh(QPainter& p, const QSize& size) {
    unitCanvas(p, size);
    const QColor teal(0x00, 0x83, 0x8F);
    backdrop(p, teal);
    const QPointF centre(0.5, 0.52);
    const qreal r = 0.3;
    p.setPen(unitPen(teal, 0.09));
    // Starts at the top and runs 290 degrees over the left and the bottom: 90 + 290 = 380, which
    // is 20 degrees. The gap of 70 degrees is left for the head.
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 90 * 16, 290 * 16);
    // The arc ends at 20 degrees; the head points along it.
    const qreal end = qDegreesToRadians(20.0);
    // The sine is subtracted because y grows downwards while Qt's angles run counter-clockwise.
    // With 20 degrees the arc's end is near (0.78, 0.42). The unit vector "along" is the direction
    // of travel there, up and slightly left, and "out" points away from the centre.
    const QPointF tail(centre.x() + r * std::cos(end), centre.y() - r * std::sin(end));
    const QPointF along(-std::sin(end), -std::cos(end));
    const QPointF out(std::cos(end), -std::sin(end));
    QPainterPath head;
    // The tip lies 0.16 ahead of the arc's end and the base 0.04 behind it, so the head covers the
    // round cap of the stroke.
    head.moveTo(tail + along * 0.16);
    head.lineTo(tail + out * 0.13 - along * 0.04);
    head.lineTo(tail - out * 0.13 - along * 0.04);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(teal);
    p.drawPath(head);
}

// A magnifying glass.
void drawSearch(QPainter& p, const QSize& size) {
    unitCanvas(p, size);
    const QColor ink(0x37, 0x47, 0x4F);
    backdrop(p, ink);
    p.setPen(unitPen(ink, 0.08));
    p.setBrush(QColor(0xE3, 0xF2, 0xFD));
    p.drawEllipse(QPointF(0.42, 0.42), 0.24, 0.24);
    p.setPen(unitPen(ink, 0.13));
    // The handle starts within the lens's rim stroke: on the diagonal the circle reaches 0.42 +
    // 0.24 * 0.71, about 0.59, so no gap shows at 0.6.
    p.drawLine(QPointF(0.6, 0.6), QPointF(0.84, 0.84));
}

// An envelope.
void drawSms(QPainter& p, const QSize& size) {
    unitCanvas(p, size);
    backdrop(p, QColor(0xEF, 0x6C, 0x00));
    const QRectF body(0.1, 0.24, 0.8, 0.54);
    p.setPen(unitPen(QColor(0xEF, 0x6C, 0x00), 0.06));
    p.setBrush(QColor(0xFF, 0xF3, 0xE0));
    p.drawRoundedRect(body, 0.06, 0.06);
    p.setBrush(Qt::NoBrush);
    QPainterPath flap;
    flap.moveTo(body.topLeft() + QPointF(0.03, 0.03));
    flap.lineTo(0.5, 0.54);
    flap.lineTo(body.topRight() + QPointF(-0.03, 0.03));
    p.drawPath(flap);
}

// A bell.
void drawSystem(QPainter& p, const QSize& size) {
    unitCanvas(p, size);
    const QColor gold(0xF9, 0xA8, 0x25);
    backdrop(p, gold);
    p.setPen(unitPen(QColor(0x8D, 0x6E, 0x00), 0.05));
    p.setBrush(gold);
    QPainterPath bell;
    bell.moveTo(0.2, 0.72);
    // The two curves mirror each other about x = 0.5, so a change to one control point needs its
    // partner changed too: 0.3 pairs with 0.7, and 0.26 with 0.74.
    bell.cubicTo(0.3, 0.62, 0.26, 0.22, 0.5, 0.2);
    bell.cubicTo(0.74, 0.22, 0.7, 0.62, 0.8, 0.72);
    bell.closeSubpath();
    p.drawPath(bell);
    // The clapper's top edge, 0.8 - 0.08, meets the bell's rim at 0.72.
    p.drawEllipse(QPointF(0.5, 0.8), 0.08, 0.08);
    p.drawEllipse(QPointF(0.5, 0.16), 0.04, 0.04);
}

// A sheet with a bar chart (the package's usage).
void drawPackage(QPainter& p, const QSize& size) {
    unitCanvas(p, size);
    backdrop(p, QColor(0x8E, 0x24, 0xAA));
    p.setPen(unitPen(QColor(0x6A, 0x1B, 0x9A), 0.05));
    p.setBrush(QColor(0xF3, 0xE5, 0xF5));
    p.drawRoundedRect(QRectF(0.18, 0.1, 0.64, 0.8), 0.06, 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8E, 0x24, 0xAA));
    // The bars stand on the line y = 0.8, so each starts at 0.8 minus its height: the last one,
    // 0.5 high, runs from 0.3 down. A step of 0.12 with a width of 0.08 leaves gaps of 0.04.
    const qreal heights[] = {0.2, 0.38, 0.28, 0.5};
    for (int i = 0; i < 4; ++i)
        p.fillRect(QRectF(0.27 + i * 0.12, 0.8 - heights[i], 0.08, heights[i]), p.brush());
}

// The installer's step marks: a filled disc, blue with a white centre for the current step
// ("on"), plain grey for the others ("off").
void drawStep(QPainter& p, const QSize& size, bool on) {
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size.width(), size.height());
    // The gradient's centre sits up and to the left of the disc's, which makes the disc look like
    // a lit ball.
    QRadialGradient body(QPointF(0.38, 0.32), 0.7);
    body.setColorAt(0.0, on ? QColor(0x64, 0xB5, 0xF6) : QColor(0xE0, 0xE0, 0xE0));
    body.setColorAt(1.0, on ? QColor(0x15, 0x65, 0xC0) : QColor(0x9E, 0x9E, 0x9E));
    p.setPen(QPen(on ? QColor(0x0D, 0x47, 0xA1) : QColor(0x75, 0x75, 0x75), 0.05));
    p.setBrush(body);
    p.drawEllipse(QRectF(0.05, 0.05, 0.9, 0.9));
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(QPointF(0.5, 0.5), 0.17, 0.17);
    }
}

// ---- The dock tile's access marks: a disc in the access's colour with a white glyph. ----

void accessDisc(QPainter& p, const QSize& size, const QColor& c) {
    // Sets up the unit canvas itself, so the glyph functions that call it must not scale again. It
    // leaves its white pen and gradient brush on the painter; each caller sets its own before
    // drawing.
    unitCanvas(p, size);
    QRadialGradient body(QPointF(0.4, 0.34), 0.7);
    body.setColorAt(0.0, c.lighter(135));
    body.setColorAt(1.0, c);
    p.setPen(QPen(QColor(255, 255, 255), 0.06));
    p.setBrush(body);
    // The inset leaves room for the white ring: half of its 0.06 width lies outside the ellipse,
    // so it reaches to 0.01 from the edge and is not cut off.
    p.drawEllipse(QRectF(0.04, 0.04, 0.92, 0.92));
}

// A wired socket.
void drawAccessLan(QPainter& p, const QSize& size) {
    accessDisc(p, size, QColor(0x2E, 0x7D, 0x32));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    QPainterPath socket;
    socket.moveTo(0.28, 0.34);
    socket.lineTo(0.72, 0.34);
    socket.lineTo(0.72, 0.62);
    socket.lineTo(0.6, 0.62);
    socket.lineTo(0.6, 0.7);
    socket.lineTo(0.4, 0.7);
    socket.lineTo(0.4, 0.62);
    socket.lineTo(0.28, 0.62);
    socket.closeSubpath();
    p.drawPath(socket);
    // The contacts take the disc's colour, so they look like holes in the white socket. They span
    // 0.34 to 0.66, which leaves 0.06 on either side.
    p.setBrush(QColor(0x2E, 0x7D, 0x32));
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(0.34 + i * 0.09, 0.38, 0.05, 0.1));
}

// An antenna mast with waves on both sides (campus or home wireless).
void drawAccessWireless(QPainter& p, const QSize& size) {
    accessDisc(p, size, QColor(0x6A, 0x1B, 0x9A));
    const QColor white(255, 255, 255);
    p.setPen(unitPen(white, 0.07));
    p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.78));
    p.drawLine(QPointF(0.38, 0.78), QPointF(0.62, 0.78));
    p.setBrush(Qt::NoBrush);
    for (const qreal r : {0.13, 0.25}) {
        const QRectF box(0.5 - r, 0.42 - r, 2 * r, 2 * r);
        // Each arc spans 100 degrees: 130 to 230 is centred on the left, -50 to 50 on the right.
        p.drawArc(box, 130 * 16, 100 * 16);
        p.drawArc(box, -50 * 16, 100 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(white);
    p.drawEllipse(QPointF(0.5, 0.42), 0.06, 0.06);
}

// A fan of arcs over a dot (a hotspot).
void drawAccessWifi(QPainter& p, const QSize& size) {
    accessDisc(p, size, QColor(0x15, 0x65, 0xC0));
    const QColor white(255, 255, 255);
    const QPointF source(0.5, 0.7);
    p.setPen(unitPen(white, 0.08));
    p.setBrush(Qt::NoBrush);
    for (const qreal r : {0.16, 0.3, 0.44}) {
        const QRectF box(source.x() - r, source.y() - r, 2 * r, 2 * r);
        // From 45 to 135 degrees, centred straight above the dot.
        p.drawArc(box, 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(white);
    p.drawEllipse(source, 0.065, 0.065);
}

// The dial-up's generation as text.
void drawAccessText(QPainter& p, const QSize& size, const QColor& c, const QString& text) {
    accessDisc(p, size, c);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // QFont takes whole pixel sizes, so text cannot be set directly at a fraction of the unit
    // square. Its outline is taken at 100 px and scaled down as a path; the exact size does not
    // matter, as the scale is worked out from the outline's box.
    font.setPixelSize(100);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    // Fits the text by its tighter side: at most 0.56 wide, or 0.56 / 1.2, about 0.47, high. A box
    // of 140 by 70 gives max(140, 84), so the scale is 0.004. The text must have an outline, since
    // an empty box would divide by zero.
    const qreal scale = 0.56 / std::max(box.width(), box.height() * 1.2);
    // Read these from the last to the first: the outline's centre is moved to the origin, scaled
    // there, then put in the middle of the disc. In another order the text would land off centre.
    p.translate(0.5, 0.5);
    p.scale(scale, scale);
    p.translate(-box.center());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawPath(path);
}

}  // namespace

// Built on the first call and constant from then on, so references and pointers to its rows stay
// valid while the process runs.
const std::vector<Entry>& table() {
    static const std::vector<Entry> t = {
        {QStringLiteral("AppIcon.png"), QSize(256, 256), drawAppIcon},
        {QStringLiteral("MMImport.png"), QSize(64, 64), drawImport},
        {QStringLiteral("MMExport.png"), QSize(64, 64), drawExport},
        {QStringLiteral("MMDelete.png"), QSize(64, 64), drawDelete},
        {QStringLiteral("MMRefresh.png"), QSize(64, 64), drawRefresh},
        {QStringLiteral("MMSearch.png"), QSize(64, 64), drawSearch},
        {QStringLiteral("MMSms.png"), QSize(64, 64), drawSms},
        {QStringLiteral("MMSystem.png"), QSize(64, 64), drawSystem},
        {QStringLiteral("MMPackage.png"), QSize(64, 64), drawPackage},
        {QStringLiteral("on.png"), QSize(24, 24),
         [](QPainter& p, const QSize& s) { drawStep(p, s, true); }},
        {QStringLiteral("off.png"), QSize(24, 24),
         [](QPainter& p, const QSize& s) { drawStep(p, s, false); }},
        {QStringLiteral("icon.png"), QSize(128, 128), drawAppIcon},
        {QStringLiteral("lu_LAN.png"), QSize(48, 48), drawAccessLan},
        {QStringLiteral("lu_Wireless.png"), QSize(48, 48), drawAccessWireless},
        {QStringLiteral("lu_WiFi.png"), QSize(48, 48), drawAccessWifi},
        {QStringLiteral("lu_1X.png"), QSize(48, 48),
         [](QPainter& p, const QSize& s) {
             drawAccessText(p, s, QColor(0xEF, 0x6C, 0x00), QStringLiteral("1X"));
         }},
        {QStringLiteral("lu_3G.png"), QSize(48, 48),
         [](QPainter& p, const QSize& s) {
             drawAccessText(p, s, QColor(0xC6, 0x28, 0x28), QStringLiteral("3G"));
         }},
    };
    // The client's rows go after the ones above, so if a name occurs in both, find() returns the
    // row from here.
    static const std::vector<Entry> all = [] {
        std::vector<Entry> rows = t;
        for (Entry& e : clientEntries())
            rows.push_back(std::move(e));
        return rows;
    }();
    return all;
}

// Compares the whole name, extension and case included; null when no row has it. The caller does
// not own the result.
const Entry* find(const QString& name) {
    for (const Entry& e : table())
        if (e.name == name)
            return &e;
    return nullptr;
}

QImage render(const Entry& entry) {
    QImage img(entry.size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before drawing; whatever the
    // glyph leaves uncovered stays transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    entry.draw(p, entry.size);
    p.end();
    return img;
}

// A staged file that exists but does not load falls through to the drawing. A name found in
// neither place gives a null image.
QImage image(const QString& name) {
    const QString staged = QString::fromStdString(lumora::resourcePath(name.toStdString()));
    QImage img;
    if (QFile::exists(staged) && img.load(staged))
        return img;
    if (const Entry* e = find(name))
        return render(*e);
    return {};
}

// An empty "only" writes the whole table. A failure does not stop the rest: with "on.png" and
// "x.png" asked for, and no row for the second, "on.png" is still written, "x.png" goes into
// "failed", and the result is false. A folder that cannot be made shows up as failed saves.
bool writeAll(const QString& folder, QStringList* failed, const QStringList& only) {
    QDir().mkpath(folder);
    bool ok = true;
    for (const QString& name : only) {
        if (!find(name)) {
            ok = false;
            if (failed)
                *failed << name;
        }
    }
    for (const Entry& e : table()) {
        if (!only.isEmpty() && !only.contains(e.name))
            continue;
        if (!render(e).save(folder + QLatin1Char('/') + e.name, "PNG")) {
            ok = false;
            if (failed)
                *failed << e.name;
        }
    }
    return ok;
}

// Writes one file per size, such as "16x16/apps/name.png" below the theme folder, and goes on
// after a failure. Here "failed" receives full paths, where writeAll() gives bare names.
bool writeThemeIcons(const QString& themeFolder, const QString& iconName, QStringList* failed) {
    bool ok = true;
    for (const int n : kThemeIconSizes) {
        // Drawn at the size itself rather than scaled down from the largest: the arcs stay
        // whole at 16 px.
        const Entry icon{iconName, QSize(n, n), drawAppIcon};
        const QString folder = themeFolder + QStringLiteral("/%1x%1/apps").arg(n);
        const QString path = folder + QLatin1Char('/') + iconName + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !render(icon).save(path, "PNG")) {
            ok = false;
            if (failed)
                *failed << path;
        }
    }
    return ok;
}

}  // namespace lumora::ui::art
