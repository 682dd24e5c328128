/*
 * Builds the message shown when a store can't save: a fixed opening with `what`, then the reason
 * for `refusal`. A missing, denied or full folder is named by the folder of `path`, a denied file
 * by `path` itself.
 */
#include "services/store/cannot_save.h"

#include <QFileInfo>

namespace beamup {

QString cannotSave(const QString &what, AtomicFile::Refusal refusal, const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString start = QStringLiteral("Beamup can't save ") + what + QStringLiteral(", because ");
    switch (refusal) {
    case AtomicFile::Refusal::folderMissing:
        return start + QStringLiteral("their folder is missing and can't be made: ") + folder;
    case AtomicFile::Refusal::folderDenied:
        return start + QStringLiteral("you don't have permission to change their folder: ") + folder;
    case AtomicFile::Refusal::fileDenied:
        return start + QStringLiteral("you don't have permission to change their file: ") + path;
    case AtomicFile::Refusal::diskFull:
        return start + QStringLiteral("the disk is full: ") + folder;
    // This refusal falls out of the switch into the generic message, which names the file.
    case AtomicFile::Refusal::other:
        break;
    }
    return start + QStringLiteral("their file can't be written: ") + path;
}

} // namespace beamup
