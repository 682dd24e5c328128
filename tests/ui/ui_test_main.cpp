// Runs one file of Qt Quick tests against the screens, drawn off screen.

#include "ui_test_rig.h"

#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

class UiTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { beamup::test::UiTestRig::prepareApplication(); }
    void qmlEngineAvailable(QQmlEngine *engine) { beamup::test::UiTestRig::registerWith(engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(beamup_ui, UiTestSetup)

#include "ui_test_main.moc"
