// Renders the screens to PNG files for people to review. Each QML file of the shots folder is one
// scene with fake data; it says how many pictures it has (`shots`) and sets itself up for each
// with `show(index)`, which answers the picture's name.
//
//   beamup_screens [output folder] [shots folder]

#include "ui_test_rig.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

namespace {

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    beamup::test::UiTestRig::prepareApplication();
    const QStringList args = app.arguments();
    const QDir out(args.size() > 1 ? args.at(1) : QStringLiteral("screens"));
    const QDir shots(args.size() > 2 ? args.at(2) : QStringLiteral(BEAMUP_SHOTS_DIR));
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(out.absolutePath()));
        return 1;
    }

    int failures = 0;
    for (const QString &file : shots.entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name)) {
        QQuickView view;
        beamup::test::UiTestRig::registerWith(view.engine());
        view.setColor(Qt::black);
        view.setSource(QUrl::fromLocalFile(shots.filePath(file)));
        if (view.status() != QQuickView::Ready) {
            for (const auto &error : view.errors())
                std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
            ++failures;
            continue;
        }
        QQuickItem *scene = view.rootObject();
        view.resize(qMax(1, int(scene->width())), qMax(1, int(scene->height())));
        view.show();
        const int count = scene->property("shots").toInt();
        for (int i = 0; i < count; ++i) {
            QVariant name;
            QMetaObject::invokeMethod(scene, "show", Q_RETURN_ARG(QVariant, name), Q_ARG(QVariant, i));
            view.resize(qMax(1, int(scene->width())), qMax(1, int(scene->height())));
            settle(600);
            const QString path = out.filePath(QFileInfo(file).baseName() + QLatin1Char('-') + name.toString()
                                              + QStringLiteral(".png"));
            if (!view.grabWindow().save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
                continue;
            }
            std::printf("%s\n", qPrintable(path));
        }
    }
    return failures == 0 ? 0 : 1;
}
