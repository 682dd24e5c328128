#pragma once

#include <QByteArray>

#include <algorithm>

namespace beamup::test {

// A JSON object's text made `size` bytes long with blanks before its closing brace, as an answer
// at a client's limit, just past it or far past it. Never shorter than the object itself.
[[nodiscard]] inline QByteArray jsonOfSize(const QByteArray &object, qsizetype size)
{
    return object.chopped(1) + QByteArray(std::max<qsizetype>(0, size - object.size()), ' ') + '}';
}

} // namespace beamup::test
