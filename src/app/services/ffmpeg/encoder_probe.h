#pragma once

#include "core/clock.h"
#include "models/video_encoder.h"

#include <QCoroTask>

namespace beamup {

// The H.264 encoder of this run: the first candidate (hardware encoders first, the software
// encoder last) that passes a tiny test encode, chosen once and kept until the process ends.
class EncoderProbe {
public:
    // The chosen encoder; tests the candidates on the first call (12 s at most each). Never
    // fails: when nothing passes it is the software encoder.
    [[nodiscard]] static QCoro::Task<VideoEncoder> best(Clock &clock = Clock::system());

    // Whether a five-frame test encode with `encoder` ends well within 12 s.
    [[nodiscard]] static QCoro::Task<bool> _works(VideoEncoder encoder, Clock &clock);

    // For tests: forgets the choice.
    static void resetForTests();
};

} // namespace beamup
