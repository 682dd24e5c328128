#pragma once

#include <QByteArray>

#include <utility>

namespace beamup {

// Where a long-running child process writes its standard output or standard error: a file of this
// process's own, in memory, in place of a pipe. A pipe holds 64 KiB; a child whose pipe is full
// waits until it is read, so a program that stopped reading for a while (a window busy elsewhere,
// a Beamup stopped from its terminal) would hold a broadcast up. The file never fills: the child
// writes on, and this process reads what is new whenever it looks, freeing what it has read, so
// the file costs no more memory than what waits to be read.
class ChildOutputFile {
public:
    ChildOutputFile();
    ~ChildOutputFile();
    ChildOutputFile(const ChildOutputFile &) = delete;
    ChildOutputFile &operator=(const ChildOutputFile &) = delete;

    // False when the system gave no file.
    [[nodiscard]] bool isOpen() const { return _file >= 0 && _childEnd >= 0; }
    // The descriptor to hand the child as its output; it closes when a program is executed unless
    // handed on purpose (see `setUpFfmpegProcess`).
    [[nodiscard]] int childEnd() const { return _childEnd; }
    // Closes this process's copy of the child's end, once the child has started.
    void closeChildEnd();
    // What the child has written since the last read.
    [[nodiscard]] QByteArray readNew();
    // The memory the file holds now, in bytes: what waits to be read, in whole pages.
    [[nodiscard]] qint64 heldBytes() const;

private:
    int _file = -1;
    int _childEnd = -1;
    qint64 _read = 0;
    // Everything before this offset has been given back to the system.
    qint64 _freed = 0;
};

} // namespace beamup
