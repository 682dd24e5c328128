#pragma once

#include <QString>

namespace beamup {

// The pid files of the long-running FFmpeg processes, in the private temporary folder, and the
// stop of an FFmpeg that a run of the application left behind when it ended.
//
// A pid file belongs to the running copy of the application that holds a lock on it (flock), from
// the first process it names there until it clears it. The system lets go of the lock when that
// copy ends in any way, a crash included, so a file nobody holds names a leftover. A file another
// running copy holds names that copy's process: it is neither stopped, replaced nor removed here,
// and a copy started second names its own processes only in files nobody else holds. Nothing here
// raises; everything runs on the main thread.
class OrphanGuard {
public:
    // The file `name` in the private temporary folder.
    [[nodiscard]] static QString file(const QString &name);
    // Stores `pid` as the whole content of `file` (decimal digits, no line end), unless another
    // running copy holds the file. A file a copy that ended still holds nothing of is taken over,
    // and the FFmpeg it named stopped first, as `kill` does.
    static void write(const QString &file, qint64 pid);
    // Removes `file` when this copy holds it.
    static void clear(const QString &file);
    // Reads and removes `file` unless a running copy holds it; when it named a running FFmpeg of
    // this user, kills it.
    static void kill(const QString &file);
};

} // namespace beamup
