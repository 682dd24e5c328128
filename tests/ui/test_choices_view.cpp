/*
 * Checks ChoicesView, the view over a controller's stream choices. Each test builds a
 * ControllerFixture, brings it ready, wraps its controller in a view and compares what the view
 * reports with what the controller holds. Setter rows run one setter and let queued work settle.
 * They then compare the change names recorded by Notified with the row's list. The fixture must be
 * ready before the view is built, and the view is read only after settling.
 */
#include "controller_views_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

class TestChoicesView : public QObject {
    Q_OBJECT

private slots:
    // Each setter reaches the controller, what it then holds is what the view shows, and only
    // that choice tells of a change.
    void setters_data()
    {
        // The choice name picks which setter runs below and which values are checked afterwards.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("notified");

        QTest::newRow("title") << "title" << QStringList{"title"};
        QTest::newRow("private test") << "privateTest" << QStringList{"privateTest"};
        QTest::newRow("recording") << "recordEnabled" << QStringList{"recordEnabled"};
        // A quality change is expected to announce four names in this order; QTRY_COMPARE compares
        // whole lists, so a change in the order of the view's signals fails this row.
        QTest::newRow("quality") << "quality" << QStringList{"quality", "bitrateNote", "bitrateNoteWithUpload", "qualityShown"};
    }
    void setters()
    {
        QFETCH(QString, choice);
        QFETCH(QStringList, notified);

        ControllerFixture f;
        f.ready();
        ChoicesView view(*f.controller);
        // Notified begins listening only once the view exists, so nothing the view sends while it
        // is built is counted.
        Notified told(&view);
        if (choice == "title")
            view.setTitle("Supercell near Amarillo");
        if (choice == "privateTest")
            view.setPrivateTest(true);
        if (choice == "recordEnabled")
            view.setRecordEnabled(true);
        if (choice == "quality")
            view.setQuality("p720f30");
        // Settling lets the controller's asynchronous setters finish before anything is read;
        // QTRY_COMPARE still retries for a while if notifications lag.
        ControllerFixture::settle();

        QTRY_COMPARE(told.names(), notified);
        if (choice == "title")
            QCOMPARE(view.title(), QStringLiteral("Supercell near Amarillo"));
        if (choice == "privateTest")
            QVERIFY(view.privateTest());
        if (choice == "recordEnabled")
            QVERIFY(view.recordEnabled());
        if (choice == "quality") {
            // The view hands the quality over as a map; only its name is checked, and the
            // controller must hold the same preset name.
            QCOMPARE(view.quality().toMap().value("name"), QVariant("p720f30"));
            QCOMPARE(f.controller->quality().name, QStringLiteral("p720f30"));
            // The notes are compared with the controller's own values rather than fixed sentences,
            // so their wording can change without breaking this row.
            QCOMPARE(view.bitrateNote(), f.controller->bitrateNote());
            QCOMPARE(view.bitrateNoteWithUpload(), f.controller->bitrateNoteWithUpload());
            QCOMPARE(view.qualityShown(), f.controller->qualityShown());
        }
    }

    // A test run is offered while a shown destination can go live privately; one that the
    // build doesn't offer counts for nothing.
    void privateTestOffered_data()
    {
        QTest::addColumn<bool>("canTest");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("offered");
        // Only the YouTube destination's flags vary; Twitch keeps its defaults, and the "none can"
        // row shows that they offer no private test.
        QTest::newRow("one can") << true << true << true;
        QTest::newRow("none can") << false << true << false;
        QTest::newRow("the one that can isn't in this build") << true << false << false;
    }
    void privateTestOffered()
    {
        QFETCH(bool, canTest);
        QFETCH(bool, available);
        QFETCH(bool, offered);
        ControllerFixture f;
        // builtIn returns the fake by reference, so flags set on it before ready() are in place
        // when the controller first reads them.
        FakeConnector &tube = f.builtIn("youtube", "youtube", "YouTube");
        tube.privateTest = canTest;
        tube.available = available;
        f.builtIn("twitch", "twitch", "Twitch");
        f.ready();
        ChoicesView view(*f.controller);
        QCOMPARE(view.privateTestOffered(), offered);
    }

    // The qualities as the picker lists them; a quality that isn't offered changes nothing.
    void qualities()
    {
        ControllerFixture f;
        f.ready();
        ChoicesView view(*f.controller);
        // The options come from the controller itself, so the count and the first entry are
        // compared with the same list the picker is built from.
        const QList<StreamQuality> options = f.controller->qualityOptions();
        QCOMPARE(view.qualityOptions().size(), options.size());
        QCOMPARE(view.qualityOptions().first(),
                 QVariant(QVariantMap{{"name", options.first().name},
                                      {"label", options.first().label},
                                      {"note", options.first().note}}));

        // p4k is not among the offered names, so the controller keeps the default preset it
        // started with.
        view.setQuality("p4k");
        ControllerFixture::settle();
        QCOMPARE(f.controller->quality().name, StreamQuality::defaultPreset().name);
    }
};

QTEST_GUILESS_MAIN(TestChoicesView)
#include "test_choices_view.moc"
