// Raw RGBA frames written into a pipe, as FFmpeg writes them for the preview.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

#include <functional>

namespace beamup::test {

// One frame of `size`, every pixel `colour`, opaque.
[[nodiscard]] QByteArray solidFrame(QSize size, QRgb colour);

// Writes `bytes` whole into `pipe` beside the event loop, which may have to read part of them
// first, and runs the loop until `until` holds (at most 10 s). False when either failed.
[[nodiscard]] bool writeBeside(int pipe, const QByteArray &bytes, const std::function<bool()> &until);

} // namespace beamup::test
