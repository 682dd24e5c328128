#include "controller_views_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

class TestHomeView : public QObject {
    Q_OBJECT

private slots:
    // The sentences above the panels are empty when there are none, and clearing one tells of
    // that one alone.
    void messages()
    {
        ControllerFixture f;
        f.engine.devices = std::unexpected(AppError{"The devices could not be listed.", "timed out", false});
        HomeView view(f.make());
        QVERIFY(view.loading());
        Notified notified(&view);
        ControllerFixture::wait(f.controller->init());

        QVERIFY(!view.loading());
        QVERIFY(notified.names().contains("loading"));
        QCOMPARE(view.notice(), QStringLiteral("The devices could not be listed."));
        QCOMPARE(view.info(), QString());
        QCOMPARE(view.fatalError(), QString());

        notified.clear();
        view.clearNotice();
        QCOMPARE(view.notice(), QString());
        QCOMPARE(notified.names(), QStringList{"notice"});
    }

    // FFmpeg missing stops everything with its sentence.
    void fatalError()
    {
        ControllerFixture f;
        f.engine.prepared = std::unexpected(AppError{"Beamup needs FFmpeg.", "not found", true});
        f.ready();
        HomeView view(*f.controller);
        QCOMPARE(view.fatalError(), QStringLiteral("Beamup needs FFmpeg."));
    }

    void openUrl()
    {
        ControllerFixture f;
        f.ready();
        HomeView view(*f.controller);
        view.openUrl(QUrl("https://127.0.0.1/page"));
        ControllerFixture::settle();
        QTRY_COMPARE(f.opened, QList<QUrl>{QUrl("https://127.0.0.1/page")});
    }
};

QTEST_GUILESS_MAIN(TestHomeView)
#include "test_home_view.moc"
