// lumora-art <folder> [name...]: draws the image table, or the named entries, into <folder>
// (the build's staged Resources).
// lumora-art --theme-icons <theme folder> <icon name>: the application icon at every size of
// the desktop's icon theme (<theme folder>/<N>x<N>/apps/<icon name>.png).
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>

#include "platform/ui/art/Art.h"

int main(int argc, char** argv) {
    const bool themeIcons = argc > 1 && qstrcmp(argv[1], "--theme-icons") == 0;
    if (argc < 2 || (themeIcons && argc != 4)) {
        std::fprintf(stderr,
                     "usage: lumora-art <folder> [name...]\n"
                     "       lumora-art --theme-icons <theme folder> <icon name>\n");
        return 2;
    }
    // Drawing needs no screen; text in future images needs the font database of a GUI app.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (themeIcons) {
        QStringList failed;
        if (!lumora::ui::art::writeThemeIcons(QString::fromLocal8Bit(argv[2]),
                                              QString::fromLocal8Bit(argv[3]), &failed)) {
            std::fprintf(stderr, "lumora-art: cannot write %s\n",
                         failed.join(", ").toUtf8().constData());
            return 1;
        }
        return 0;
    }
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
