#pragma once

#include <QProcess>
#include <QString>

namespace beamup::test {

// An X display of our own: an Xvfb started with the object and stopped with it, so what is drawn
// on it goes through the graphics API as on a user's screen. Usable before the application
// object exists (the platform is chosen when it is made).
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // The display's name (":<n>"); empty when Xvfb could not be started.
    [[nodiscard]] QString name() const { return _name; }
    // Has the application object made after this draw on the display, through the X platform;
    // false, and nothing changed, when there is no display.
    bool useForThisProcess() const;

private:
    QProcess _xvfb;
    QString _name;
};

} // namespace beamup::test
