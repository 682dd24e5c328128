#include "slow_ffmpeg.h"

#include "fake_ffmpeg.h"

#include "services/ffmpeg/ffmpeg_locator.h"

namespace beamup::test {

// For the object's lifetime, installs a shell wrapper in place of ffmpeg and removes it again on
// destruction. The wrapper rewrites only an argument that begins with "[0:v]fps=" and contains a
// comma: for example "[0:v]fps=30,scale=…" at pace 0.5 becomes
// "[0:v]fps=30,realtime=speed=0.5,scale=…". It then execs ffmpeg with all arguments, in their
// original order.
SlowFfmpeg::SlowFfmpeg(double pace)
{
    // The broadcast's graph begins with "[0:v]fps=N,": the wait goes in after that first filter.
    FfmpegLocator::useForTests(writeFakeFfmpeg(_folder.path(), QStringLiteral("for arg do\n"
                                                                              "  shift\n"
                                                                              "  case $arg in\n"
                                                                              "    '[0:v]fps='*,*) arg=\"${arg%%,*},realtime=speed=%1,${arg#*,}\" ;;\n"
                                                                              "  esac\n"
                                                                              "  set -- \"$@\" \"$arg\"\n"
                                                                              "done\n"
                                                                              "exec ffmpeg \"$@\"")
                                                                   .arg(pace)));
}

SlowFfmpeg::~SlowFfmpeg()
{
    // Undoes the useForTests call made by the constructor.
    FfmpegLocator::resetForTests();
}

} // namespace beamup::test
