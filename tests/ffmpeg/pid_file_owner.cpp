// Another copy of the application, for the orphan guard's test: it names a process in a pid file
// as the application does, says "ready" on its standard output, and then runs until its standard
// input closes or it is killed. It ends without removing the file, as a copy that crashes does.
//
// Usage: pid_file_owner <pid file> <pid>
#include "platform/app_folders.h"
#include "services/ffmpeg/orphan_guard.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

using namespace beamup;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool isNumber = false;
    const qint64 pid = arguments.value(2).toLongLong(&isNumber);
    if (arguments.size() != 3 || !isNumber) {
        std::fprintf(stderr, "usage: pid_file_owner <pid file> <pid>\n");
        return 2;
    }
    // Its log goes beside the file, not into the user's folder.
    const QString folder = QFileInfo(arguments.at(1)).absolutePath();
    AppFolders::useForTests(folder, folder);
    OrphanGuard::write(arguments.at(1), pid);
    std::printf("ready\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
