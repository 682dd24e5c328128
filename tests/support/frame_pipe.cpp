#include "frame_pipe.h"

#include <QTest>

#include <thread>

#include <unistd.h>

namespace beamup::test {

QByteArray solidFrame(QSize size, QRgb colour)
{
    const char pixel[4] = {char(qRed(colour)), char(qGreen(colour)), char(qBlue(colour)), char(0xff)};
    QByteArray frame;
    frame.reserve(qsizetype(size.width()) * size.height() * 4);
    for (int i = 0; i < size.width() * size.height(); ++i)
        frame.append(pixel, 4);
    return frame;
}

bool writeBeside(int pipe, const QByteArray &bytes, const std::function<bool()> &until)
{
    bool written = false;
    std::thread writer([&] { written = ::write(pipe, bytes.constData(), size_t(bytes.size())) == bytes.size(); });
    const bool reached = QTest::qWaitFor(until, 10000);
    writer.join();
    return written && reached;
}

} // namespace beamup::test
