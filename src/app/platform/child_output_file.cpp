#include "platform/child_output_file.h"

#include <QByteArray>

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace beamup {

namespace {

constexpr qint64 kChunk = 64 * 1024;

} // namespace

ChildOutputFile::ChildOutputFile()
{
    _file = ::memfd_create("beamup-child-output", MFD_CLOEXEC);
    if (_file < 0)
        return;
    // The child's end is a second opening of the file, with an offset of its own: the child
    // writes at its end while this process reads from where it left off.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(_file);
    _childEnd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
}

ChildOutputFile::~ChildOutputFile()
{
    closeChildEnd();
    if (_file >= 0)
        ::close(_file);
}

void ChildOutputFile::closeChildEnd()
{
    if (_childEnd >= 0)
        ::close(std::exchange(_childEnd, -1));
}

QByteArray ChildOutputFile::readNew()
{
    QByteArray bytes;
    if (_file < 0)
        return bytes;
    for (;;) {
        const qsizetype had = bytes.size();
        bytes.resize(had + kChunk);
        const ssize_t got = ::pread(_file, bytes.data() + had, size_t(kChunk), _read);
        if (got < 0 && errno == EINTR) {
            bytes.resize(had);
            continue;
        }
        bytes.resize(had + qMax<ssize_t>(got, 0));
        if (got <= 0)
            break;
        _read += got;
    }
    // Whole pages read are given back; the file keeps its size and the child its offset.
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 readPages = _read / page * page;
    if (readPages > _freed
        && ::fallocate(_file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, _freed, readPages - _freed) == 0)
        _freed = readPages;
    return bytes;
}

qint64 ChildOutputFile::heldBytes() const
{
    struct stat info{};
    return _file >= 0 && ::fstat(_file, &info) == 0 ? qint64(info.st_blocks) * 512 : 0;
}

} // namespace beamup
