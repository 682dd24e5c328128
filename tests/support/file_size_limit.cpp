#include "file_size_limit.h"

namespace beamup::test {

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &_before) != 0)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &_signalBefore) != 0)
        return;
    rlimit limited = _before;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    _active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    if (!_active)
        ::sigaction(SIGXFSZ, &_signalBefore, nullptr);
}

FileSizeLimit::~FileSizeLimit()
{
    if (!_active)
        return;
    ::setrlimit(RLIMIT_FSIZE, &_before);
    ::sigaction(SIGXFSZ, &_signalBefore, nullptr);
}

} // namespace beamup::test
