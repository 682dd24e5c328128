/*
 * Starts a private Xvfb server when the object is made and reads from its output the display
 * number it chose. useForThisProcess can then point DISPLAY and the Qt platform at it, and the
 * destructor stops the server.
 */
#include "xvfb_display.h"

namespace beamup::test {

XvfbDisplay::XvfbDisplay()
{
    // Xvfb picks a free display number itself and writes it to the given descriptor.
    _xvfb.setProgram(QStringLiteral("Xvfb"));
    _xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    _xvfb.start();
    // A failed start, or no output within ten seconds, leaves _name empty, and useForThisProcess
    // then returns false.
    if (!_xvfb.waitForStarted() || !_xvfb.waitForReadyRead(10'000))
        return;
    _name = QStringLiteral(":") + QString::fromUtf8(_xvfb.readLine()).trimmed();
}

bool XvfbDisplay::useForThisProcess() const
{
    if (_name.isEmpty())
        return false;
    qputenv("DISPLAY", _name.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Asks the server to stop and waits up to five seconds, then kills it and waits up to one more
// second.
XvfbDisplay::~XvfbDisplay()
{
    if (_xvfb.state() == QProcess::NotRunning)
        return;
    _xvfb.terminate();
    if (!_xvfb.waitForFinished(5000))
        _xvfb.kill();
    _xvfb.waitForFinished(1000);
}

} // namespace beamup::test
