#pragma once

#include <utility>

namespace beamup {

// A one-way pipe between two child processes: one writes into it, the other reads from it. Both
// ends are closed when a program is executed unless handed to a child on purpose (see
// `setUpFfmpegProcess`), so no other child holds the pipe open. Once both children run, this
// process lets its own ends go; from then on the reader sees the end of the stream when the writer
// ends, and the writer's next write fails when the reader ends.
class ChildPipe {
public:
    ChildPipe();
    ~ChildPipe();
    ChildPipe(ChildPipe &&other) noexcept;
    ChildPipe &operator=(ChildPipe &&other) noexcept;
    ChildPipe(const ChildPipe &) = delete;
    ChildPipe &operator=(const ChildPipe &) = delete;

    // False when the system gave no pipe.
    [[nodiscard]] bool isOpen() const { return _read >= 0 && _write >= 0; }
    [[nodiscard]] int readEnd() const { return _read; }
    [[nodiscard]] int writeEnd() const { return _write; }
    // Closes this process's ends.
    void close();
    // Hands the read end over to the caller, who reads what a child writes and closes it.
    [[nodiscard]] int takeReadEnd() { return std::exchange(_read, -1); }

private:
    int _read = -1;
    int _write = -1;
};

} // namespace beamup
