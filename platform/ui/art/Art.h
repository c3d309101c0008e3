#pragma once
// The suite's images, all our own: a table of name, size and a QPainter drawing. The build
// runs `lumora-art <Resources folder>` to draw every entry into the staged Resources as a PNG;
// windows load them from there with image(). To add an image, add a row to the table in
// Art.cpp (its test draws every row and compares the staged files).
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

class QPainter;

namespace lumora::ui::art {

struct Entry {
    QString name;  // the file name in Resources ("AppIcon.png")
    QSize size;    // pixels
    std::function<void(QPainter&, const QSize&)> draw;  // onto a transparent image
};

const std::vector<Entry>& table();
// The client's rows (ClientArt.cpp), part of table().
std::vector<Entry> clientEntries();
const Entry* find(const QString& name);
// The entry drawn now.
QImage render(const Entry& entry);
// Resources/<name> as staged by the build; drawn from the table when the file is missing.
// A null image for a name that is neither.
QImage image(const QString& name);
// Draws every entry into `folder`, or only the entries named in `only` when it is not empty;
// false (and the failing names in `failed`) when one cannot be written or is not in the table.
bool writeAll(const QString& folder, QStringList* failed = nullptr, const QStringList& only = {});

// The sizes at which the desktop's icon theme gets the application icon.
inline constexpr int kThemeIconSizes[] = {16, 32, 48, 64, 128, 256};
// The application icon drawn at each of those sizes into an icon theme's folder:
// <themeFolder>/<N>x<N>/apps/<iconName>.png. False (and the failing paths) when one cannot be
// written.
bool writeThemeIcons(const QString& themeFolder, const QString& iconName,
                     QStringList* failed = nullptr);

}  // namespace lumora::ui::art
