#pragma once

#include <QByteArrayView>

#include <cstddef>

namespace beamup::fuzz {

// An input's bytes at the very end of pages of their own, followed by a page that may not be
// touched: a reader that reads a byte past the input, in its own code or in a library's (which
// the sanitizers don't watch), stops the driver there with a signal.
class GuardedInput {
public:
    explicit GuardedInput(QByteArrayView input);
    ~GuardedInput();
    GuardedInput(const GuardedInput &) = delete;
    GuardedInput &operator=(const GuardedInput &) = delete;

    [[nodiscard]] QByteArrayView view() const { return _view; }

private:
    char *_pages = nullptr;
    size_t _length = 0;
    QByteArrayView _view;
};

} // namespace beamup::fuzz
