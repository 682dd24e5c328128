#pragma once

#include <QString>

#include <optional>

namespace beamup {

// What a recording the broadcast wrote holds, read from its MP4 boxes: the broadcast's recording
// is a fragmented MP4 whose pictures are in fragments ("moof") after an empty header, so a
// recording stopped before its first picture is a header alone. Only the boxes are read, never the
// media, so a long recording is answered as fast as a short one.
class RecordingFile {
public:
    // Whether the file holds at least one picture of its video track; none when it can't be read
    // or isn't an MP4 this can tell.
    [[nodiscard]] static std::optional<bool> hasPicture(const QString &path);
    // Whether FFmpeg wrote the recording's end: only then does it end with the index of its
    // fragments ("mfra", whose last box "mfro" gives its size). A recording whose FFmpeg was
    // killed, or whose disk filled, ends inside a fragment.
    [[nodiscard]] static bool isWhole(const QString &path);
};

} // namespace beamup
