#pragma once

#include <QTemporaryDir>

namespace beamup::test {

// While it lives, the program's FFmpeg is the real one whose broadcast gets through its pictures
// at `pace` times real time at most, as on a computer too busy for the camera: every picture of
// the broadcast's graph waits its turn (FFmpeg's realtime filter, right after the graph's first
// filter), and with it everything the encoder does after. Other FFmpeg runs are untouched.
class SlowFfmpeg {
public:
    explicit SlowFfmpeg(double pace);
    ~SlowFfmpeg();
    SlowFfmpeg(const SlowFfmpeg &) = delete;
    SlowFfmpeg &operator=(const SlowFfmpeg &) = delete;

private:
    QTemporaryDir _folder;
};

} // namespace beamup::test
