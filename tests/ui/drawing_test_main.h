#pragma once

#include "drawing_api.h"
#include "xvfb_display.h"

#include "ui/window/screen_style.h"

#include <QGuiApplication>
#include <QLocale>
#include <QTest>

#include <cstdio>

namespace beamup::test {

// The main of a window test that draws as the program does: on a display of its own, through
// the drawing API chosen for the run (the test is made with it), in the program's style and in
// US English.
template <typename Test>
int runDrawingTest(int argc, char **argv)
{
    const XvfbDisplay display;
    if (!display.useForThisProcess()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    const QSGRendererInterface::GraphicsApi api = useDrawingApi();
    QGuiApplication app(argc, argv);
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Test test(api);
    return QTest::qExec(&test, argc, argv);
}

} // namespace beamup::test
