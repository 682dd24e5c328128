#pragma once

#include "ui/window/screen_style.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickWindow>
#include <QTest>

namespace beamup::test {

// Runs the test object `T` in an application that draws as the program does (its style, dark,
// English as in the United States), drawn by the CPU so the test needs no graphics card.
template <typename T>
int quickTestMain(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    T test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace beamup::test
