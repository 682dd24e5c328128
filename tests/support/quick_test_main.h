#pragma once

#include <QByteArray>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

namespace beamup::test {

// Runs the test object `T` in an application that draws as the program does (Material, dark,
// English as in the United States), drawn by the CPU so the test needs no graphics card.
template <typename T>
int quickTestMain(int argc, char *argv[])
{
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    T test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace beamup::test
