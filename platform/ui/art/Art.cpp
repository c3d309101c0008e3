#include "platform/ui/art/Art.h"

#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "platform/core/AppPaths.h"

namespace lumora::ui::art {

namespace {

// The application icon: a blue rounded square with a white signal mark (a source point and
// three arcs opening towards the upper right). Drawn on a unit square scaled to the size.
void drawAppIcon(QPainter& p, const QSize& size) {
    p.setRenderHint(QPainter::Antialiasing);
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
        const QRectF box(source.x() - r, source.y() - r, 2 * r, 2 * r);
        // Qt's angles: sixteenths of a degree, counter-clockwise from three o'clock.
        p.drawArc(box, 8 * 16, 74 * 16);
    }
}

}  // namespace

const std::vector<Entry>& table() {
    static const std::vector<Entry> t = {
        {QStringLiteral("AppIcon.png"), QSize(256, 256), drawAppIcon},
    };
    return t;
}

const Entry* find(const QString& name) {
    for (const Entry& e : table())
        if (e.name == name)
            return &e;
    return nullptr;
}

QImage render(const Entry& entry) {
    QImage img(entry.size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    entry.draw(p, entry.size);
    p.end();
    return img;
}

QImage image(const QString& name) {
    const QString staged = QString::fromStdString(lumora::resourcePath(name.toStdString()));
    QImage img;
    if (QFile::exists(staged) && img.load(staged))
        return img;
    if (const Entry* e = find(name))
        return render(*e);
    return {};
}

bool writeAll(const QString& folder, QStringList* failed) {
    QDir().mkpath(folder);
    bool ok = true;
    for (const Entry& e : table()) {
        if (!render(e).save(folder + QLatin1Char('/') + e.name, "PNG")) {
            ok = false;
            if (failed)
                *failed << e.name;
        }
    }
    return ok;
}

}  // namespace lumora::ui::art
