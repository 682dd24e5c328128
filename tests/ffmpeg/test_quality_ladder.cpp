// The quality ladder: its rungs, when it steps down and up, and that the status it gives never
// hides an encoder running below the starting bitrate.
#include "services/ffmpeg/quality_ladder.h"

#include <QTest>

using namespace beamup;

namespace {

// n ticks of one verdict: '.' calm, 'X' backed up.
QString ticks(int n, char verdict) { return QString(n, QLatin1Char(verdict)); }

// Feeds the verdicts to a ladder whose every answer is taken at once, and lists the answers as
// "tick:kbps" separated by blanks.
QString moves(QualityLadder &ladder, const QString &verdicts)
{
    QStringList answers;
    for (qsizetype i = 0; i < verdicts.size(); ++i) {
        if (const std::optional<int> kbps = ladder.tick(verdicts[i] == QLatin1Char('X'))) {
            answers << QStringLiteral("%1:%2").arg(i + 1).arg(*kbps);
            if (ladder.startEncoder() != *kbps)
                answers << QStringLiteral("(encoder started at another bitrate)");
        }
    }
    return answers.join(QLatin1Char(' '));
}

} // namespace

class TestQualityLadder : public QObject {
    Q_OBJECT

private slots:
    void rungs_data()
    {
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QList<int>>("rungs");
        QTest::newRow("8000, floor 1333") << 8000 << QList<int>{8000, 6000, 4400, 3200, 2400};
        QTest::newRow("2000, floor 500") << 2000 << QList<int>{2000, 1500, 1100, 800, 600};
        QTest::newRow("1500, last raised to the floor") << 1500 << QList<int>{1500, 1125, 825, 600, 500};
        QTest::newRow("halves round up") << 2010 << QList<int>{2010, 1508, 1106, 804, 603};
        QTest::newRow("equal rungs collapse") << 600 << QList<int>{600, 500};
        QTest::newRow("below the floor: one rung") << 400 << QList<int>{400};
    }

    void rungs()
    {
        QFETCH(int, bitrate);
        QFETCH(QList<int>, rungs);
        const QualityLadder ladder(bitrate);
        QCOMPARE(ladder.rungs(), rungs);
        QCOMPARE(ladder.rung(), 0);
        QCOMPARE(ladder.bitrate(), bitrate);
        QVERIFY(!ladder.lowered());
    }

    void steps_data()
    {
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("verdicts");
        QTest::addColumn<QString>("moves");

        QTest::newRow("first 10 ticks ignored, then two backed up")
            << 2000 << ticks(10, 'X') + "XX" << "12:1500";
        QTest::newRow("one backed-up tick is calm") << 2000 << ticks(10, 'X') + "X." << "";
        QTest::newRow("two of the last three") << 2000 << ticks(10, '.') + "X.X" << "13:1500";
        QTest::newRow("lone backed-up ticks never step down")
            << 2000 << ticks(10, '.') + QString("X..").repeated(100) << "";
        QTest::newRow("each move ignores the next 10 ticks")
            << 2000 << ticks(40, 'X') << "12:1500 24:1100 36:800";
        QTest::newRow("60 calm ticks step up") << 2000 << ticks(10, '.') + "XX" + ticks(70, '.') << "12:1500 82:2000";
        QTest::newRow("59 calm ticks do not") << 2000 << ticks(10, '.') + "XX" + ticks(69, '.') << "12:1500";
        QTest::newRow("last rung: no answer, calm still reset")
            << 2000 << ticks(48, 'X') + ticks(100, 'X') + ticks(30, '.') + "XX" + ticks(59, '.') + "."
            << "12:1500 24:1100 36:800 48:600 240:800";
        QTest::newRow("single rung never answers") << 400 << ticks(100, 'X') + ticks(200, '.') << "";
        // Up at 82; down again 32 ticks later: the next step up waits 120 calm ticks.
        QTest::newRow("fall back 32 ticks after a step up doubles the wait")
            << 2000 << ticks(10, '.') + "XX" + ticks(70, '.') + ticks(30, '.') + "XX" + ticks(129, '.') + "."
            << "12:1500 82:2000 114:1500 244:2000";
        QTest::newRow("fall back at tick 60 still counts")
            << 2000 << ticks(10, '.') + "XX" + ticks(70, '.') + ticks(58, '.') + "XX" + ticks(129, '.') + "."
            << "12:1500 82:2000 142:1500 272:2000";
        QTest::newRow("fall back at tick 61 leaves the wait at 60")
            << 2000 << ticks(10, '.') + "XX" + ticks(70, '.') + ticks(59, '.') + "XX" + ticks(70, '.')
            << "12:1500 82:2000 143:1500 213:2000";
        // Doubled to 120 at 114, down again to rung 2 at 126; up to rung 1 after 120 calm ticks
        // (the wait stays), up to rung 0 after 120 more (the wait goes back to 60); a late fall
        // back then needs only 60 calm ticks again.
        QTest::newRow("back at the top the wait is 60 again")
            << 2000
            << ticks(10, '.') + "XX" + ticks(70, '.') + ticks(30, '.') + "XX" + ticks(10, '.') + "XX"
                   + ticks(130, '.') + ticks(130, '.') + ticks(70, '.') + "XX" + ticks(70, '.')
            << "12:1500 82:2000 114:1500 126:1100 256:1500 386:2000 458:1500 528:2000";
        // Bouncing between rungs 1 and 2: each quick fall back doubles the wait, up to 600.
        QTest::newRow("the wait never exceeds 600")
            << 8000
            << ticks(10, '.') + "XX" + ticks(10, '.') + "XX" + ticks(70, '.') // up after 60
                   + ticks(10, '.') + "XX" + ticks(130, '.') // 120
                   + ticks(10, '.') + "XX" + ticks(250, '.') // 240
                   + ticks(10, '.') + "XX" + ticks(490, '.') // 480
                   + ticks(10, '.') + "XX" + ticks(610, '.') // 600
                   + ticks(10, '.') + "XX" + ticks(609, '.') + "." // still 600
            << "12:6000 24:4400 94:6000 106:4400 236:6000 248:4400 498:6000 510:4400 1000:6000 1012:4400 "
               "1622:6000 1634:4400 2244:6000";
    }

    void steps()
    {
        QFETCH(int, bitrate);
        QFETCH(QString, verdicts);
        QFETCH(QString, moves);
        QualityLadder ladder(bitrate);
        QCOMPARE(::moves(ladder, verdicts), moves);
    }

    // The engine may refuse a restart (the process is too young, another restart is under way,
    // no process runs). The ladder keeps asking, and its status never reads "not lowered" while
    // the encoder runs below the starting bitrate.
    void refusedRestarts_data()
    {
        QTest::addColumn<QString>("verdicts");
        // Ticks at which the encoder is restarted for another reason (a stalled camera, a dropped
        // upload, a reconnect); a quality restart is refused for 8 ticks after every start.
        QTest::addColumn<QList<int>>("otherRestarts");
        QTest::addColumn<int>("finalKbps");

        QTest::newRow("step up refused right after a reconnect")
            << ticks(10, '.') + "XX" + ticks(80, '.') << QList<int>{78} << 2000;
        QTest::newRow("step down refused right after a restart")
            << ticks(10, '.') + "XX" + ticks(10, 'X') << QList<int>{8} << 1500;
        QTest::newRow("restarts all along")
            << ticks(20, 'X') + ticks(300, '.') << QList<int>{5, 12, 19, 80, 82, 84, 86, 88, 90, 92, 94} << 2000;
        QTest::newRow("up and down with restarts")
            << ticks(10, '.') + "XX" + ticks(70, '.') + ticks(30, '.') + "XX" + ticks(200, '.')
            << QList<int>{11, 80, 110, 113} << 2000;
    }

    void refusedRestarts()
    {
        QFETCH(QString, verdicts);
        QFETCH(QList<int>, otherRestarts);
        QFETCH(int, finalKbps);

        QualityLadder ladder(2000);
        int encoderKbps = ladder.startEncoder();
        int sinceStart = 0;
        for (qsizetype i = 0; i < verdicts.size(); ++i) {
            ++sinceStart;
            if (const std::optional<int> kbps = ladder.tick(verdicts[i] == QLatin1Char('X'));
                kbps && sinceStart >= 8) {
                encoderKbps = ladder.startEncoder();
                QCOMPARE(encoderKbps, *kbps);
                sinceStart = 0;
            }
            if (otherRestarts.contains(i + 1)) {
                encoderKbps = ladder.startEncoder();
                sinceStart = 0;
            }
            if (!ladder.lowered())
                QCOMPARE(encoderKbps, 2000);
        }
        QCOMPARE(encoderKbps, finalKbps);
        QCOMPARE(ladder.bitrate(), finalKbps);
    }

    void refusedStepUpIsAskedAgain()
    {
        QualityLadder ladder(2000);
        QCOMPARE(moves(ladder, ticks(10, '.') + "XX" + ticks(69, '.')), QStringLiteral("12:1500"));
        QCOMPARE(ladder.tick(false), std::optional<int>(2000));
        // Refused: the ladder stands at the top, the encoder does not.
        QCOMPARE(ladder.rung(), 0);
        QVERIFY(ladder.lowered());
        QCOMPARE(ladder.tick(false), std::optional<int>(2000));
        QCOMPARE(ladder.startEncoder(), 2000);
        QVERIFY(!ladder.lowered());
        QCOMPARE(ladder.tick(false), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestQualityLadder)
#include "test_quality_ladder.moc"
