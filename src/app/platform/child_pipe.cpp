#include "platform/child_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace beamup {

ChildPipe::ChildPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        _read = ends[0];
        _write = ends[1];
    }
}

ChildPipe::~ChildPipe() { close(); }

ChildPipe::ChildPipe(ChildPipe &&other) noexcept
    : _read(std::exchange(other._read, -1)), _write(std::exchange(other._write, -1))
{
}

ChildPipe &ChildPipe::operator=(ChildPipe &&other) noexcept
{
    if (this != &other) {
        close();
        _read = std::exchange(other._read, -1);
        _write = std::exchange(other._write, -1);
    }
    return *this;
}

void ChildPipe::close()
{
    for (int *end : {&_read, &_write}) {
        if (*end >= 0)
            ::close(std::exchange(*end, -1));
    }
}

} // namespace beamup
