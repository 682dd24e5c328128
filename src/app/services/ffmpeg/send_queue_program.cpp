/*
 * Runs the send-queue program that sits beside the running application when it is executable
 * there, else the one at the build-time path.
 */
#include "services/ffmpeg/send_queue_program.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace beamup {

QString SendQueueProgram::path()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/beamup-sendqueue");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(BEAMUP_SENDQUEUE_PROGRAM);
}

} // namespace beamup
