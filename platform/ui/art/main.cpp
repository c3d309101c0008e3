// lumora-art <folder> [name...]: draws the image table, or the named entries, into <folder>
// (the build's staged Resources).
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>

#include "platform/ui/art/Art.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumora-art <folder> [name...]\n");
        return 2;
    }
    // Drawing needs no screen; text in future images needs the font database of a GUI app.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    QStringList failed;
    if (!lumora::ui::art::writeAll(QString::fromLocal8Bit(argv[1]), &failed, only)) {
        std::fprintf(stderr, "lumora-art: cannot write %s\n",
                     failed.join(", ").toUtf8().constData());
        return 1;
    }
    return 0;
}
