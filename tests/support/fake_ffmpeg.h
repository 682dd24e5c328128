#pragma once

#include <QString>

namespace beamup::test {

// Writes an executable shell script `name` into `folder` with `body` after its "#!/bin/sh" line,
// to stand in for FFmpeg where the real program can't show a case (hangs, crashes, garbage).
// Returns its path.
QString writeFakeFfmpeg(const QString &folder, const QString &body, const QString &name = QStringLiteral("ffmpeg"));

// The log lines added after entry `since`, joined with "\n".
QString logSince(qint64 since);

} // namespace beamup::test
