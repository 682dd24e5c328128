// The bonding state the engine and the screens share, the link log that feeds it and the broadcast
// log, and the watch of the PC's links.
#include "core/log.h"
#include "fake_clock.h"
#include "services/bonding/bond_link_log.h"
#include "services/bonding/bonding.h"
#include "services/bonding/pc_network_watch.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// One link of a second, as the worker sends it.
QVariantMap link(const QString &name, bool up, qint64 bytes, QVariantMap more = {})
{
    // The three fixed fields are inserted last, so they overwrite any same key passed in `more`;
    // other keys such as rests, peak or share ride along unchanged for the log to read.
    more.insert(QStringLiteral("name"), name);
    more.insert(QStringLiteral("up"), up);
    more.insert(QStringLiteral("bytes"), bytes);
    return more;
}

// One second of the link log: the time on air and the links.
struct Second {
    // Whole seconds on air, turned into std::chrono::seconds when fed to the log; two entries may
    // share a value to stand for two lists within one second.
    int onAir = 0;
    QVariantList links;
};

// The messages logged under "live" since entry `from`.
QStringList liveLines(qint64 from)
{
    // Keeps only the text after the first " [live] " in each entry and drops entries without that
    // tag, so lines logged under other tags never reach the comparison.
    QStringList lines;
    const QString tag = QStringLiteral(" [live] ");
    for (const QString &line : Log::since(from)) {
        const qsizetype at = line.indexOf(tag);
        if (at >= 0)
            lines << line.mid(at + tag.size());
    }
    return lines;
}

} // namespace

// Lets QTest store QList<Second> in a data column; without it the addColumn call in linkLog_data
// cannot hold the value.
Q_DECLARE_METATYPE(QList<Second>)

class TestBondingState : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function, so each starts from a fresh log and Log::total() and
    // Log::since() see only that test's lines.
    void init() { Log::resetForTests({}, true); }

    // ---- Bonding ----

    void rateOf_data()
    {
        // Below 1000 the rate stays in whole kbps; from 1000 up it is shown in Mbps with one
        // decimal, rounding a half up: 2250 is 2.25 and shows 2.3, 9950 is 9.95 and shows 10.0.
        QTest::addColumn<int>("kbps");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0 << "0 kbps";
        QTest::newRow("999") << 999 << "999 kbps";
        QTest::newRow("1000") << 1000 << "1.0 Mbps";
        QTest::newRow("a half tenth rounds up") << 2250 << "2.3 Mbps";
        QTest::newRow("2500") << 2500 << "2.5 Mbps";
        QTest::newRow("up to the next whole") << 9950 << "10.0 Mbps";
        QTest::newRow("12345") << 12345 << "12.3 Mbps";
    }

    void rateOf()
    {
        QFETCH(int, kbps);
        QFETCH(QString, text);
        QCOMPARE(BondLink::rateOf(kbps), text);
    }

    void pcReadiness_data()
    {
        // No list yet gives no readiness; an empty list and a single link are not ready; two or
        // more links are ready and named in the order given, joined by " + ".
        QTest::addColumn<std::optional<QStringList>>("names");
        QTest::addColumn<std::optional<PcReadiness>>("readiness");
        QTest::newRow("not looked yet") << std::optional<QStringList>() << std::optional<PcReadiness>();
        QTest::newRow("no link") << std::optional(QStringList{})
                                 << std::optional(PcReadiness{false, "No internet connection."});
        QTest::newRow("one link") << std::optional(QStringList{"Wi-Fi"})
                                  << std::optional(PcReadiness{false, "Using Wi-Fi only. To add your phone, plug it in "
                                                                      "by USB and turn on USB tethering."});
        QTest::newRow("two links") << std::optional(QStringList{"Wi-Fi", "Phone (USB)"})
                                   << std::optional(PcReadiness{true, "Bonded: Wi-Fi + Phone (USB)"});
        QTest::newRow("three links") << std::optional(QStringList{"Ethernet", "Wi-Fi", "cellular"})
                                     << std::optional(PcReadiness{true, "Bonded: Ethernet + Wi-Fi + cellular"});
    }

    void pcReadiness()
    {
        QFETCH(std::optional<QStringList>, names);
        QFETCH(std::optional<PcReadiness>, readiness);
        QCOMPARE(Bonding::pcReadiness(names), readiness);
    }

    // Only a change of "configured and switched on" is told.
    void switchesTellWhenBondingTurnsOnOrOff()
    {
        // bondingActive() is supported and enabled together, and bondingActiveChanged fires only
        // when that pair flips: enabling alone leaves it false, so no signal; the later
        // setSupported(false) finds it already false.
        Bonding bonding;
        QSignalSpy active(&bonding, &Bonding::bondingActiveChanged);
        bonding.setEnabled(true);
        QCOMPARE(active.count(), 0);
        bonding.setSupported(true);
        QVERIFY(bonding.bondingActive());
        QCOMPARE(active.count(), 1);
        bonding.setEnabled(false);
        QCOMPARE(active.count(), 2);
        bonding.setSupported(false);
        QCOMPARE(active.count(), 2);
        QVERIFY(!bonding.enabled());
        QVERIFY(!bonding.supported());
    }

    void linksKeepTheirPlace()
    {
        Bonding bonding;
        QSignalSpy changed(&bonding, &Bonding::linksChanged);
        // Going from no list to an empty list is still a change, so one linksChanged fires.
        bonding.onLinks({});
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{}));
        QCOMPARE(changed.count(), 1);
        bonding.onLinks({{"A", true, 100}, {"B", true, 200}});
        // A link missing from a later second keeps its row, shown down with 0 kbps, rather than
        // being dropped.
        bonding.onLinks({{"B", true, 250}});
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{{"A", false, 0}, {"B", true, 250}}));
        // C is new, so it goes after A and B even though it comes first in the input; known links
        // keep their place.
        bonding.onLinks({{"C", true, 1}, {"B", true, 250}, {"A", true, 5}});
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{{"A", true, 5}, {"B", true, 250}, {"C", true, 1}}));
        const int before = changed.count();
        // A list equal to the one held emits nothing.
        bonding.onLinks({{"C", true, 1}, {"B", true, 250}, {"A", true, 5}});
        QCOMPARE(changed.count(), before);
    }

    void endedClearsTheBroadcastsValues()
    {
        Bonding bonding;
        bonding.onLinks({{"A", true, 100}});
        bonding.setUploadKbps(8320);
        bonding.setNotBonding(true);
        bonding.setSeparateUploads(true);
        QSignalSpy upload(&bonding, &Bonding::uploadKbpsChanged);
        QSignalSpy links(&bonding, &Bonding::linksChanged);
        // Links and upload go back to none and notBonding to false, but separateUploads stays as
        // it was.
        bonding.ended();
        QVERIFY(!bonding.links());
        QVERIFY(!bonding.uploadKbps());
        QVERIFY(!bonding.notBonding());
        QVERIFY(bonding.separateUploads());
        QCOMPARE(upload.count(), 1);
        QCOMPARE(links.count(), 1);
        // Already cleared, so neither a second ended() nor clearing the upload again emits a
        // signal.
        bonding.ended();
        bonding.setUploadKbps(std::nullopt);
        QCOMPARE(upload.count(), 1);
        QCOMPARE(links.count(), 1);
    }

    // ---- The link log ----

    void kbpsOf_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("kbps");
        // Bytes in one second become kbit/s rounded to nearest: 62 bytes is 0.496 kbit and gives
        // 0, 63 is 0.504 and gives 1, 125000 bytes is 1000 kbit.
        QTest::newRow("nothing") << qint64(0) << 0;
        QTest::newRow("just under a half") << qint64(62) << 0;
        QTest::newRow("just over a half") << qint64(63) << 1;
        QTest::newRow("2.496 kbit") << qint64(312) << 2;
        QTest::newRow("2.504 kbit") << qint64(313) << 3;
        QTest::newRow("a megabit") << qint64(125000) << 1000;
    }

    void kbpsOf()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, kbps);
        QCOMPARE(BondLinkLog::kbpsOf(bytes), kbps);
    }

    void linkLog_data()
    {
        QTest::addColumn<QList<Second>>("seconds");
        QTest::addColumn<QStringList>("lines");

        const QVariantMap stats{{"peak", 12}, {"limit", 40}, {"lossPct", 3}, {"rttMs", 45}, {"share", 25}, {"overfull", 0}};
        // phoneStats has no rttMs, so the phone's part of the summary shows no round trip in ms.
        const QVariantMap phoneStats{{"peak", 0}, {"limit", 20}, {"lossPct", 0}, {"share", 25}, {"overfull", 0}};

        // A line is logged only when the set of up links changes; second 2 matches second 1 and
        // logs nothing, and losing the last link logs "bonded over nothing".
        QTest::newRow("working links change")
            << QList<Second>{{1, {link("Wi-Fi", true, 0), link("Phone (USB)", true, 0)}},
                             {2, {link("Wi-Fi", true, 0), link("Phone (USB)", true, 0)}},
                             {3, {link("Wi-Fi", false, 0), link("Phone (USB)", true, 0)}},
                             {4, {link("Wi-Fi", false, 0), link("Phone (USB)", false, 0)}}}
            << QStringList{"bonded over Wi-Fi + Phone (USB)", "bonded over Phone (USB)", "bonded over nothing"};
        // With no link ever up, not even "bonded over nothing" is logged.
        QTest::newRow("no link ever up") << QList<Second>{{1, {link("Wi-Fi", false, 0)}}, {2, {}}} << QStringList{};
        // A rest is logged when the rests count rises; second 3 repeats the count and logs
        // nothing, and each line takes restS and restLost from that second.
        QTest::newRow("a rest is told once")
            << QList<Second>{{1, {link("Wi-Fi", true, 0, {{"rests", 0}, {"restS", 5}, {"restLost", 0}})}},
                             {2, {link("Wi-Fi", true, 0, {{"rests", 1}, {"restS", 5}, {"restLost", 34}})}},
                             {3, {link("Wi-Fi", true, 0, {{"rests", 1}, {"restS", 5}, {"restLost", 34}})}},
                             {4, {link("Wi-Fi", true, 0, {{"rests", 2}, {"restS", 10}, {"restLost", 12}})}}}
            << QStringList{"bonded over Wi-Fi", "Wi-Fi rested 5 s, lost 34%", "Wi-Fi rested 10 s, lost 12%"};
        // Wi-Fi sends 100000, 125000 and 150000 bytes, so 800, 1000 and 1200 kbps: average 1000,
        // now 1200. The phone's 0, 0 and 3000 bytes give 0, 0 and 24 kbps, so average 8. The 933
        // at 60 matches the three lists after the first summary: 1200, 800 and 800 kbps.
        QTest::newRow("summaries every 30 s on air")
            << QList<Second>{{28, {link("Wi-Fi", true, 100000, stats), link("Phone (USB)", true, 0, phoneStats)}},
                             {29, {link("Wi-Fi", true, 125000, stats), link("Phone (USB)", true, 0, phoneStats)}},
                             {30, {link("Wi-Fi", true, 150000, stats), link("Phone (USB)", true, 3000, phoneStats)}},
                             // A second list in the same whole second writes no second summary.
                             {30, {link("Wi-Fi", true, 150000, stats), link("Phone (USB)", true, 0, phoneStats)}},
                             {59, {link("Wi-Fi", true, 100000, stats)}},
                             {60, {link("Wi-Fi", true, 100000, stats)}}}
            << QStringList{"bonded over Wi-Fi + Phone (USB)",
                           "links: Wi-Fi 1000k average, 1200k now (peak 12 of 40, lost 3%, 45 ms), Phone (USB) 8k "
                           "average, 24k now (peak 0 of 20, lost 0%); second link gets 25%",
                           "bonded over Wi-Fi",
                           "links: Wi-Fi 933k average, 800k now (peak 12 of 40, lost 3%, 45 ms); second link gets 25%"};
        // One counted second at 30 is not enough for a summary, only the link line.
        QTest::newRow("no summary before two seconds are counted")
            << QList<Second>{{30, {link("Wi-Fi", true, 1000, stats)}}} << QStringList{"bonded over Wi-Fi"};
        // With no links the summary is just its prefix, without a share clause.
        QTest::newRow("a summary without links") << QList<Second>{{29, {}}, {30, {}}} << QStringList{"links: "};
        // Without share the "second link gets" clause is left out; without lossPct or rttMs the
        // bracket holds only the peak; overfull adds the packet count. A link never up still
        // appears in the summary, but no "bonded over" line is logged.
        QTest::newRow("overflow and a missing share")
            << QList<Second>{{29, {link("Wi-Fi", false, 0, {{"peak", 1}, {"limit", 2}, {"overfull", 7}})}},
                             {30, {link("Wi-Fi", false, 0, {{"peak", 1}, {"limit", 2}, {"overfull", 7}})}}}
            << QStringList{"links: Wi-Fi 0k average, 0k now (peak 1 of 2); 7 packets past every link's room"};
    }

    void linkLog()
    {
        QFETCH(QList<Second>, seconds);
        QFETCH(QStringList, lines);
        Bonding bonding;
        BondLinkLog log(bonding);
        // Taken before feeding so only the lines this row logs are compared.
        const qint64 from = Log::total();
        for (const Second &second : seconds)
            log.onSecond(second.links, std::chrono::seconds(second.onAir));
        QCOMPARE(liveLines(from), lines);
    }

    // The links the screens show come from each second, in kbit/s.
    void linkLogFeedsTheLinks()
    {
        Bonding bonding;
        BondLinkLog log(bonding);
        // 312500 bytes is 2500 kbps and 63 bytes rounds to 1, so the log passes kbit/s to Bonding,
        // not bytes.
        log.onSecond({link("Wi-Fi", true, 312500), link("cellular", false, 63)}, 1s);
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{{"Wi-Fi", true, 2500}, {"cellular", false, 1}}));
        // An empty second keeps both links in place, now down with 0.
        log.onSecond({}, 2s);
        QCOMPARE(bonding.links(), std::optional(QList<BondLink>{{"Wi-Fi", false, 0}, {"cellular", false, 0}}));
    }

    // A new broadcast starts the log afresh: the working links, the rests and the averages.
    void endedForgetsTheBroadcast()
    {
        Bonding bonding;
        BondLinkLog log(bonding);
        const QVariantMap rested{{"rests", 1}, {"restS", 5}, {"restLost", 34}, {"peak", 1}, {"limit", 2}};
        // 1000000 bytes is 8000 kbps; if these seconds were still counted after ended(), the
        // average below would not be 1000.
        log.onSecond({link("Wi-Fi", true, 1'000'000, rested)}, 28s);
        log.onSecond({link("Wi-Fi", true, 1'000'000, rested)}, 29s);
        log.ended();
        const qint64 from = Log::total();
        // The rest count is still 1, yet the rest is logged again and "bonded over Wi-Fi"
        // reappears, because ended() dropped what had been seen; the summary at 30 averages only
        // these two seconds.
        log.onSecond({link("Wi-Fi", true, 125000, rested)}, 29s);
        log.onSecond({link("Wi-Fi", true, 125000, rested)}, 30s);
        QCOMPARE(liveLines(from), (QStringList{"bonded over Wi-Fi", "Wi-Fi rested 5 s, lost 34%",
                                               "links: Wi-Fi 1000k average, 1000k now (peak 1 of 2)"}));
    }

    // ---- The network watch ----

    void watchLooksNowThenEveryFiveSeconds()
    {
        test::FakeClock clock;
        Bonding bonding;
        int looks = 0;
        // Captured by reference in the look below, so each reassignment changes what the next look
        // returns.
        Result<QList<PcNetwork>> answer = QList<PcNetwork>{{"Wi-Fi", QHostAddress("192.0.2.10"), false, "wlan0"}};
        PcNetworkWatch watch(bonding, clock, [&]() -> QCoro::Task<Result<QList<PcNetwork>>> {
            ++looks;
            co_return Result<QList<PcNetwork>>(answer);
        });
        QSignalSpy networks(&bonding, &Bonding::networksChanged);
        QVERIFY(!bonding.networks());

        // A second start() does not look again or add a timer.
        watch.start();
        watch.start();
        QCOMPARE(looks, 1);
        QCOMPARE(bonding.networks(), std::optional(QStringList{"Wi-Fi"}));
        QCOMPARE(clock.activeTimers(), 1);

        answer = QList<PcNetwork>{{"Wi-Fi", QHostAddress("192.0.2.10"), false, "wlan0"},
                                  {"Phone (USB)", QHostAddress("192.0.2.20"), true, "usb0"}};
        // The next look comes at exactly 5000 ms: 4999 ms is not enough, 1 ms more triggers it.
        clock.advance(4999ms);
        QCOMPARE(looks, 1);
        clock.advance(1ms);
        QCOMPARE(looks, 2);
        QCOMPARE(bonding.networks(), std::optional(QStringList{"Wi-Fi", "Phone (USB)"}));

        // A look that fails keeps what the last one found.
        answer = Err::of(QStringLiteral("no list"));
        clock.advance(5s);
        QCOMPARE(looks, 3);
        QCOMPARE(bonding.networks(), std::optional(QStringList{"Wi-Fi", "Phone (USB)"}));
        // Two signals so far, one per successful look; the failed look sent none.
        QCOMPARE(networks.count(), 2);

        // Every look that succeeds tells its listeners, even of the same links.
        answer = QList<PcNetwork>{};
        clock.advance(5s);
        // Both empty looks signal, which brings the count from 2 to 4.
        clock.advance(5s);
        QCOMPARE(bonding.networks(), std::optional(QStringList{}));
        QCOMPARE(networks.count(), 4);
    }
};

// Runs the tests with a QCoreApplication, no GUI needed.
QTEST_GUILESS_MAIN(TestBondingState)
#include "test_bonding_state.moc"
