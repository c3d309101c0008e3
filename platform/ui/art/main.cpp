// lumora-art <folder>: draws the image table into <folder> (the build's staged Resources).
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>

#include "platform/ui/art/Art.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora-art <folder>\n");
        return 2;
    }
    // Drawing needs no screen; text in future images needs the font database of a GUI app.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList failed;
    if (!lumora::ui::art::writeAll(QString::fromLocal8Bit(argv[1]), &failed)) {
        std::fprintf(stderr, "lumora-art: cannot write %s\n",
                     failed.join(", ").toUtf8().constData());
        return 1;
    }
    return 0;
}
