#pragma once

#include <QtGlobal>

#include <csignal>

#include <sys/resource.h>

namespace beamup::test {

// While it lives, no file of this process can grow past `bytes`: a write beyond fails as it does
// on a full disk (the file-size limit; the signal the system would send is ignored meanwhile).
// It needs no privileges, so it works wherever the tests run.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // False when the limit could not be set.
    [[nodiscard]] bool isActive() const { return _active; }

private:
    rlimit _before{};
    struct sigaction _signalBefore {};
    bool _active = false;
};

} // namespace beamup::test
