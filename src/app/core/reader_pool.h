#pragma once

#include <QThreadPool>

namespace beamup {

// The threads that read answers from outside, such as a camera's. They are apart from Qt's
// global pool, which draws the broadcast graphics and writes the settings, so that a slow answer
// never holds those up. The pool belongs to the application object: as the program ends, the
// application object's end waits for the readings under way.
class ReaderPool {
public:
    [[nodiscard]] static QThreadPool &pool();
};

} // namespace beamup
