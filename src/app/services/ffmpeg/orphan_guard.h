#pragma once

#include <QString>

namespace beamup {

// The pid files of the long-running FFmpeg processes, in the private temporary folder, and the
// stop of an FFmpeg that an earlier run left behind. Nothing here raises.
class OrphanGuard {
public:
    // The file `name` in the private temporary folder.
    [[nodiscard]] static QString file(const QString &name);
    // Stores `pid` as the whole content of `file` (decimal digits, no line end).
    static void write(const QString &file, qint64 pid);
    // Removes `file` when it exists.
    static void clear(const QString &file);
    // Reads and removes `file`; when it named a running FFmpeg of this user, kills it.
    static void kill(const QString &file);
};

} // namespace beamup
