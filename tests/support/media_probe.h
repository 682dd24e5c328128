#pragma once

#include <QString>
#include <QStringList>

namespace beamup::test {

// What ffprobe tells of a media file.
class MediaProbe {
public:
    // The length in seconds; -1 when the file can't be read.
    [[nodiscard]] static double duration(const QString &file);
    // The kinds of its streams ("video", "audio"), each once, in the order of the file.
    [[nodiscard]] static QStringList streamTypes(const QString &file);
};

} // namespace beamup::test
