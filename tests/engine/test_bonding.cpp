// The shared bonding state the engine feeds, and the transparent graphics picture.
#include "services/engine/bonding.h"
#include "services/overlay/overlay_source.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;

class TestBonding : public QObject {
    Q_OBJECT

private slots:
    // Bonding is one shared instance whose state outlives each test function, so ended() after
    // every test clears what the next test would otherwise see.
    void cleanup() { Bonding::instance().ended(); }

    void rateOf_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<QString>("text");
        // Below 1000 the rate stays in kbps. From 1000 it turns into Mbps with one decimal, so
        // 12345 shows as 12.3 Mbps.
        QTest::newRow("0") << 0 << "0 kbps";
        QTest::newRow("999") << 999 << "999 kbps";
        QTest::newRow("1000") << 1000 << "1.0 Mbps";
        QTest::newRow("2500") << 2500 << "2.5 Mbps";
        QTest::newRow("12345") << 12345 << "12.3 Mbps";
    }

    void rateOf()
    {
        QFETCH(int, kbps);
        QFETCH(QString, text);
        QCOMPARE(BondLink::rateOf(kbps), text);
    }

    void linksKeepTheirPlace()
    {
        Bonding &bonding = Bonding::instance();
        QSignalSpy changed(&bonding, &Bonding::linksChanged);
        bonding.onLinks({});
        // An empty report still gives a value, an empty list, unlike the nullopt that ended()
        // leaves.
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{}));
        bonding.onLinks({{"A", true, 100}, {"B", true, 200}});
        bonding.onLinks({{"B", true, 250}});
        // Only B is reported, yet A keeps its first place, marked down with 0 kbps, instead of
        // leaving the list.
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{{"A", false, 0}, {"B", true, 250}}));
        bonding.onLinks({{"C", true, 1}, {"B", true, 250}, {"A", true, 5}});
        // Links keep the order they first appeared in: the report's order C, B, A changes nothing,
        // and the new C goes last.
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{{"A", true, 5}, {"B", true, 250}, {"C", true, 1}}));
        const int before = changed.count();
        bonding.onLinks({{"C", true, 1}, {"B", true, 250}, {"A", true, 5}});
        // A report equal to the current list emits no linksChanged.
        QCOMPARE(changed.count(), before);
    }

    void endedClearsTheBroadcastsValues()
    {
        Bonding &bonding = Bonding::instance();
        bonding.onLinks({{"A", true, 100}});
        bonding.setUploadKbps(8320);
        bonding.setNotBonding(true);
        bonding.setSeparateUploads(true);
        QSignalSpy upload(&bonding, &Bonding::uploadKbpsChanged);
        bonding.ended();
        QVERIFY(!bonding.links());
        QVERIFY(!bonding.uploadKbps());
        QVERIFY(!bonding.notBonding());
        QVERIFY(bonding.separateUploads());
        // The spy is made after the setters, so it counts only the one emit from ended(). Setting
        // nullopt again changes nothing and emits nothing.
        QCOMPARE(upload.count(), 1);
        bonding.setUploadKbps(std::nullopt);
        QCOMPARE(upload.count(), 1);
    }

    void blankPngIsTransparent()
    {
        const QImage image = QImage::fromData(blankPng(720, 1280), "PNG");
        QCOMPARE(image.size(), QSize(720, 1280));
        QVERIFY(image.hasAlphaChannel());
        // Samples a grid of every 37th row and 13th column of the 720×1280 picture: 35 rows by 56
        // columns, 1960 pixels.
        for (int y = 0; y < image.height(); y += 37) {
            for (int x = 0; x < image.width(); x += 13)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestBonding)
#include "test_bonding.moc"
