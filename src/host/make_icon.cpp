// Writes the program's icon file (the window's icon, and the Windows program's) from the
// application's logo:
//   beamup_make_icon <logo.png> <icon.ico>
#include "platform/app_icon.h"

#include <QFile>
#include <QImage>

#include <cstdio>

using namespace beamup;

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <logo.png> <icon.ico>\n", argv[0]);
        return 2;
    }
    const QImage logo(QString::fromLocal8Bit(argv[1]));
    if (logo.isNull()) {
        std::fprintf(stderr, "%s: can't read %s\n", argv[0], argv[1]);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(AppIcon::icoFile(AppIcon::images(logo))) < 0 || !out.flush()) {
        std::fprintf(stderr, "%s: can't write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
