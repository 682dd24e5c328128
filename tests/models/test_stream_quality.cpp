/*
 * Checks the StreamQuality preset table and its helpers: lookup by exact id, per-platform bitrate
 * ceilings, how a preset's bitrate is lowered to the smallest ceiling among the chosen
 * destinations, and the Mbps texts for one stream and for the total upload. Each data function
 * lists inputs and expected outputs as rows, and its paired slot reads them with QFETCH and checks
 * them with QCOMPARE or QTEST.
 */
#include "models/stream_quality.h"

#include <QTest>

using namespace beamup;

using OptText = std::optional<QString>;

class TestStreamQuality : public QObject {
    Q_OBJECT

private slots:
    void table()
    {
        QStringList names;
        // Builds one "name height fps kbps" line per preset so the whole table, in its order from
        // highest to lowest, is checked in a single comparison.
        for (const StreamQuality &q : StreamQuality::all())
            names << q.name + QLatin1Char(' ') + QString::number(q.height) + QLatin1Char(' ') + QString::number(q.fps)
                    + QLatin1Char(' ') + QString::number(q.kbps);
        QCOMPARE(names, (QStringList{"p1080f60 1080 60 9000", "p1080f30 1080 30 8000", "p720f60 720 60 6000",
                                     "p720f30 720 30 4000", "p480f30 480 30 2000"}));
        // The default is the second row, 1080p at 30 fps, not the highest preset.
        QCOMPARE(StreamQuality::defaultPreset(), StreamQuality::p1080f30());
        // Called with no arguments, offeredFor() offers the full table.
        QCOMPARE(StreamQuality::offeredFor(), StreamQuality::all());
    }

    void byId_data()
    {
        QTest::addColumn<OptText>("name");
        QTest::addColumn<OptText>("found");
        QTest::newRow("default") << OptText("p1080f30") << OptText("p1080f30");
        QTest::newRow("lowest") << OptText("p480f30") << OptText("p480f30");
        // Lookup is exact: a differently cased id, an empty string, no value at all or a display
        // label all find nothing.
        QTest::newRow("capitals") << OptText("P1080F30") << OptText();
        QTest::newRow("empty") << OptText("") << OptText();
        QTest::newRow("absent") << OptText() << OptText();
        QTest::newRow("label") << OptText("1080p, 30 fps") << OptText();
    }
    void byId()
    {
        QFETCH(OptText, name);
        QFETCH(OptText, found);
        const auto preset = StreamQuality::byId(name);
        // Compares by name, so a preset that isn't found and an expected absence both reduce to an
        // empty optional.
        QCOMPARE(preset ? OptText(preset->name) : OptText(), found);
    }

    void ceilings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<int>>("ceiling");
        // Only the listed lowercase kinds have a ceiling; youtube, custom and a capitalised kind
        // get none.
        QTest::newRow("twitch") << "twitch" << std::optional(6000);
        QTest::newRow("kick") << "kick" << std::optional(8000);
        QTest::newRow("instagram") << "instagram" << std::optional(6000);
        QTest::newRow("facebook") << "facebook" << std::optional(9000);
        QTest::newRow("tiktok") << "tiktok" << std::optional(6000);
        QTest::newRow("youtube") << "youtube" << std::optional<int>();
        QTest::newRow("custom") << "custom" << std::optional<int>();
        QTest::newRow("case matters") << "Twitch" << std::optional<int>();
    }
    void ceilings()
    {
        QFETCH(QString, kind);
        // QTEST compares the returned optional with the "ceiling" column of the current row.
        QTEST(StreamQuality::ceilingKbps(kind), "ceiling");
    }

    void bitrateFor_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<OptText>("limitedBy");
        QTest::newRow("youtube only") << "p1080f60" << QStringList{"youtube"} << 9000 << OptText();
        // The rate is the preset's kbps lowered to the smallest ceiling among the kinds, and
        // limitedBy names a kind only when that ceiling is strictly below the preset's rate:
        // facebook's 9000 equals p1080f60's 9000, so nothing limits it.
        QTest::newRow("equal ceiling does not limit") << "p1080f60" << QStringList{"youtube", "facebook"} << 9000 << OptText();
        QTest::newRow("twitch limits") << "p1080f60" << QStringList{"youtube", "facebook", "twitch"} << 6000 << OptText("twitch");
        // At 8000 kbps against instagram 6000 and twitch 6000, the first kind holding the lowest
        // ceiling is the one named.
        QTest::newRow("first of equal ceilings") << "p1080f30" << QStringList{"instagram", "twitch"} << 6000 << OptText("instagram");
        // kick's 8000 would already cut 9000, but tiktok's 6000 is lower, so tiktok is named even
        // though it comes later.
        QTest::newRow("lower ceiling later wins") << "p1080f60" << QStringList{"kick", "tiktok"} << 6000 << OptText("tiktok");
        QTest::newRow("kick at its ceiling") << "p1080f30" << QStringList{"kick"} << 8000 << OptText();
        // 2000 kbps is under every ceiling in the table, so no destination limits it; an empty
        // list likewise keeps the preset's own rate.
        QTest::newRow("480p never limited") << "p480f30" << QStringList{"twitch", "kick", "tiktok"} << 2000 << OptText();
        QTest::newRow("no destinations") << "p720f60" << QStringList{} << 6000 << OptText();
    }
    void bitrateFor()
    {
        QFETCH(QString, preset);
        QFETCH(QStringList, kinds);
        QFETCH(int, kbps);
        QFETCH(OptText, limitedBy);
        // byId is dereferenced without a check; every preset id used in the rows exists in the
        // table.
        QCOMPARE(StreamQuality::bitrateFor(*StreamQuality::byId(preset), kinds),
                 (StreamQuality::Bitrate{.kbps = kbps, .limitedBy = limitedBy}));
    }

    void mbps_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<QString>("text");
        QTest::newRow("8000") << 8000 << "8 Mbps";
        QTest::newRow("6000") << 6000 << "6 Mbps";
        QTest::newRow("4500") << 4500 << "4.5 Mbps";
        // Whole thousands print with no decimal; other values keep one decimal, 4250 rounding up
        // to 4.3 and 4960 to 5.0, which keeps its decimal because the input was not a whole
        // thousand.
        QTest::newRow("half rounds up") << 4250 << "4.3 Mbps";
        QTest::newRow("just under") << 4240 << "4.2 Mbps";
        QTest::newRow("rounds to whole keeps decimal") << 4960 << "5.0 Mbps";
        QTest::newRow("under one") << 700 << "0.7 Mbps";
    }
    void mbps()
    {
        QFETCH(int, kbps);
        QTEST(StreamQuality::mbps(kbps), "text");
    }

    void uploadNeeded_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // The rows fit the total of kbps times count plus 20%, rounded up to a half Mbps: 2 × 8000
        // × 1.2 = 19200 kbps gives 19.5, and 3 × 6000 × 1.2 = 21600 gives 22.
        QTest::newRow("one at 8000") << 8000 << 1 << "10 Mbps";
        QTest::newRow("two at 8000") << 8000 << 2 << "19.5 Mbps";
        QTest::newRow("three at 6000") << 6000 << 3 << "22 Mbps";
        // A count of zero is treated as one destination.
        QTest::newRow("none counts as one") << 8000 << 0 << "10 Mbps";
        QTest::newRow("exact multiple") << 2500 << 1 << "3 Mbps";
        QTest::newRow("ten at 9000") << 9000 << 10 << "108 Mbps";
    }
    void uploadNeeded()
    {
        QFETCH(int, kbps);
        QFETCH(int, count);
        QTEST(StreamQuality::uploadNeeded(kbps, count), "text");
    }
};

QTEST_GUILESS_MAIN(TestStreamQuality)
#include "test_stream_quality.moc"
