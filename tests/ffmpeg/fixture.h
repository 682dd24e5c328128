#pragma once

#include <QString>

namespace beamup::test {

// The text of tests/ffmpeg/fixtures/<name>.
QString fixture(const QString &name);
// The path of tests/ffmpeg/fixtures/<name>.
QString fixturePath(const QString &name);

} // namespace beamup::test
