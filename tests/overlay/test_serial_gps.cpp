#include "services/overlay/serial_gps.h"

#include "scripted_serial_ports.h"

#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using test::ScriptedSerialPorts;
using Time = ScriptedSerialPorts::Time;
using Outcome = SerialOpening::Outcome;

namespace {

QString checksummed(const QString &body)
{
    int sum = 0;
    for (const QChar c : body)
        sum ^= c.unicode();
    return u'$' + body + u'*' + QString::number(sum, 16).rightJustified(2, u'0').toUpper();
}

const QString kFix = checksummed(u"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"_s);
const QString kNoFix = checksummed(u"GPRMC,123519,V,,,,,,,230394,,,N"_s);
const QString kGga = checksummed(u"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"_s);
const QString kOtherTalker = checksummed(u"PSRF,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"_s);

// A receiver that sends `sentence` from `from` until `until`.
std::function<QString(Time)> sends(QString sentence, Time from = 0ms, Time until = Time::max())
{
    return [=](Time t) { return t >= from && t < until ? sentence : QString(); };
}

std::function<Outcome(Time)> opens(Outcome outcome, Time until = Time::max())
{
    return [=](Time t) { return t < until ? outcome : Outcome::opened; };
}

QString kindOf(const GpsEvent &event)
{
    static const char *const kNames[] = {"fix", "searching", "busy", "lost", "no access"};
    return QString::fromLatin1(kNames[event.index()]);
}

// The transcript without its repeated "fix" lines: each run of them shown once.
QStringList squeezed(const QStringList &transcript)
{
    QStringList out;
    bool inFixes = false;
    for (const QString &line : transcript) {
        const bool isFix = line.endsWith(u" fix"_s);
        if (!(isFix && inFixes))
            out.append(isFix ? line + u" …"_s : line);
        inFixes = isFix;
    }
    return out;
}

} // namespace

using Script = std::function<void(ScriptedSerialPorts &)>;
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(GpsSearch)
Q_DECLARE_METATYPE(Time)

class TestSerialGps : public QObject {
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("CR LF") << QList<QByteArray>{"$A*00\r\n$B*00\r\n"} << QStringList{u"$A*00"_s, u"$B*00"_s};
        QTest::newRow("LF") << QList<QByteArray>{"$A*00\n$B*00\n"} << QStringList{u"$A*00"_s, u"$B*00"_s};
        QTest::newRow("CR") << QList<QByteArray>{"$A*00\r$B*00\r"} << QStringList{u"$A*00"_s, u"$B*00"_s};
        QTest::newRow("split across reads") << QList<QByteArray>{"$A*", "00\r", "\n$B", "*00\n$C"}
                                            << QStringList{u"$A*00"_s, u"$B*00"_s};
        QTest::newRow("empty lines skipped") << QList<QByteArray>{"\r\n\r\n\n$A\r\r\n"} << QStringList{u"$A"_s};
        QTest::newRow("Latin-1 bytes") << QList<QByteArray>{"\xe9\xff\x01\n"} << QStringList{u"é\u00ff\u0001"_s};
        QTest::newRow("250 characters cut to 200")
            << QList<QByteArray>{QByteArray(150, 'a'), QByteArray(100, 'b') + "\n$A\n"}
            << QStringList{QString(150, u'a') + QString(50, u'b'), u"$A"_s};
    }
    void lines()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, lines);
        SerialGps::_Lines splitter;
        QStringList got;
        for (const QByteArray &chunk : chunks)
            got += splitter.add(chunk);
        QCOMPARE(got, lines);
    }

    void portsSortByNumber()
    {
        auto ports = std::make_shared<ScriptedSerialPorts>();
        for (const QString &name : {u"COM10"_s, u"COM3"_s, u"COM9"_s, u"ttyUSB0"_s, u"ttyACM0"_s, u"gps"_s})
            ports->add(name, {});
        QStringList names;
        for (const SerialPortInfo &info : QCoro::waitFor(SerialGps(ports).ports()))
            names.append(info.port);
        QCOMPARE(names, (QStringList{u"gps"_s, u"ttyACM0"_s, u"ttyUSB0"_s, u"COM3"_s, u"COM9"_s, u"COM10"_s}));
    }

    // The search probes every port but Bluetooth links at each baud rate in turn while it
    // hears noise, gives a silent port up at once, and skips ports it can't open.
    void search_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<GpsSearch>("found");
        QTest::addColumn<QStringList>("transcript");

        QTest::newRow("found at 38400 after noise") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"\\Device\\Serial0"_s, .baud = 38400, .sentence = sends(kFix)});
        }) << GpsSearch{u"COM3"_s, {}, {}}
                                                    << QStringList{u"0.0 open COM3 4800"_s, u"2.5 close"_s,
                                                                   u"2.5 open COM3 9600"_s, u"5.0 close"_s,
                                                                   u"5.0 open COM3 38400"_s, u"6.0 close"_s};
        QTest::newRow("silent port given up after one probe") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"\\Device\\Serial0"_s});
            p.add(u"COM4"_s, {.device = u"\\Device\\Serial1"_s, .sentence = sends(kFix)});
        }) << GpsSearch{u"COM4"_s, {}, {}}
                                                              << QStringList{u"0.0 open COM3 4800"_s, u"2.5 close"_s,
                                                                             u"2.5 open COM4 4800"_s, u"3.0 close"_s};
        QTest::newRow("busy, no access and missing ports skipped") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"\\Device\\Serial0"_s, .opening = opens(Outcome::busy)});
            p.add(u"COM4"_s, {.device = u"\\Device\\Serial1"_s, .opening = opens(Outcome::failed)});
            p.add(u"COM5"_s, {.device = u"\\Device\\Serial2"_s, .opening = opens(Outcome::noAccess)});
            p.add(u"COM6"_s, {.device = u"\\Device\\Serial3"_s, .opening = opens(Outcome::busy)});
        }) << GpsSearch{{}, {u"COM3"_s, u"COM6"_s}, {u"COM5"_s}}
                                                                   << QStringList{u"0.0 busy COM3 4800"_s, u"0.0 failed COM4 4800"_s,
                                                                                  u"0.0 no access COM5 4800"_s, u"0.0 busy COM6 4800"_s};
        QTest::newRow("a receiver of other sentences counts") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .sentence = sends(kGga)});
        }) << GpsSearch{u"COM3"_s, {}, {}} << QStringList{u"0.0 open COM3 4800"_s, u"0.0 close"_s};
        QTest::newRow("a talker that is no satellite receiver is noise") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .sentence = sends(kOtherTalker)});
        }) << GpsSearch{} << QStringList{u"0.0 open COM3 4800"_s, u"2.5 close"_s, u"2.5 open COM3 9600"_s, u"5.0 close"_s,
                                         u"5.0 open COM3 38400"_s, u"7.5 close"_s, u"7.5 open COM3 115200"_s,
                                         u"10.0 close"_s, u"10.0 open COM3 19200"_s, u"12.5 close"_s,
                                         u"12.5 open COM3 57600"_s, u"15.0 close"_s};
        QTest::newRow("a port pulled out mid-probe") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .present = [](Time t) { return t < 1200ms; }});
            p.add(u"COM4"_s, {.device = u"x"_s, .sentence = sends(kNoFix)});
        }) << GpsSearch{u"COM4"_s, {}, {}}
                                                     << QStringList{u"0.0 open COM3 4800"_s, u"1.5 close"_s,
                                                                    u"1.5 open COM4 4800"_s, u"2.0 close"_s};
    }
    void search()
    {
        QFETCH(Script, script);
        QFETCH(GpsSearch, found);
        QFETCH(QStringList, transcript);

        ScriptedSerialPorts ports;
        script(ports);
        QStringList candidates;
        for (const SerialPortInfo &info : ports.list())
            candidates.append(info.port);
        QCOMPARE(SerialGps::_findSync(ports, candidates), found);
        QCOMPARE(ports.transcript(), transcript);
    }

    // Without a port to probe the search ends at once and opens nothing.
    void searchWithoutCandidates()
    {
        auto ports = std::make_shared<ScriptedSerialPorts>();
        ports->add(u"COM4"_s, {.device = u"\\Device\\BthModem0"_s, .sentence = sends(kFix)});
        ports->add(u"rfcomm0"_s, {.device = u"/dev/rfcomm0"_s, .sentence = sends(kFix)});
        QCOMPARE(QCoro::waitFor(SerialGps(ports).find()), GpsSearch{});
        QCOMPARE(ports->transcript(), QStringList());
    }

    // The reader tells every fix and each other status once per change, reopens after 1 s when
    // the receiver falls silent (moving on to the next baud rate only when it never heard a
    // valid sentence at this opening) and retries every 3 s a port it can't open.
    void reader_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<Time>("horizon");
        QTest::addColumn<QStringList>("transcript");

        QTest::newRow("searching once, then fixes") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .sentence = [](Time t) { return t < 3s ? kNoFix : kFix; }});
        }) << Time(5s) << QStringList{u"0.0 open COM3 4800"_s, u"0.0 searching"_s, u"3.0 fix …"_s, u"5.0 close"_s};
        QTest::newRow("other sentences keep it alive, silently") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .sentence = sends(kGga)});
        }) << Time(10s) << QStringList{u"0.0 open COM3 4800"_s, u"10.0 close"_s};
        // Heard at this opening: reopened at the same rate. Not heard: the next rate, and "lost"
        // isn't told again.
        QTest::newRow("falls silent") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .sentence = sends(kFix, 0ms, 2s)});
        }) << Time(14s) << QStringList{u"0.0 open COM3 4800"_s, u"0.0 fix …"_s, u"5.5 lost"_s, u"5.5 close"_s,
                                        u"6.5 open COM3 4800"_s, u"11.0 close"_s, u"12.0 open COM3 9600"_s,
                                        u"14.0 close"_s};
        QTest::newRow("at a wrong rate") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .baud = 9600, .sentence = sends(kFix)});
        }) << Time(8s) << QStringList{u"0.0 open COM3 4800"_s, u"4.5 lost"_s, u"4.5 close"_s, u"5.5 open COM3 9600"_s,
                                       u"6.0 fix …"_s, u"8.0 close"_s};
        QTest::newRow("pulled out: lost once, retried every 3 s") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .sentence = sends(kFix), .present = [](Time t) { return t < 2500ms || t >= 12s; }});
        }) << Time(14s)
                                                                  << QStringList{u"0.0 open COM3 4800"_s, u"0.0 fix …"_s, u"2.5 close"_s,
                                                                                 u"3.5 failed COM3 4800"_s, u"3.5 lost"_s, u"6.5 failed COM3 4800"_s,
                                                                                 u"9.5 failed COM3 4800"_s, u"12.5 open COM3 4800"_s, u"13.0 fix …"_s,
                                                                                 u"14.0 close"_s};
        QTest::newRow("busy once, retried every 3 s") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .opening = opens(Outcome::busy, 7s), .sentence = sends(kFix)});
        }) << Time(10s) << QStringList{u"0.0 busy COM3 4800"_s, u"0.0 busy"_s, u"3.0 busy COM3 4800"_s,
                                       u"6.0 busy COM3 4800"_s, u"9.0 open COM3 4800"_s, u"9.0 fix …"_s, u"10.0 close"_s};
        QTest::newRow("no access told once") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .opening = opens(Outcome::noAccess)});
        }) << Time(4s) << QStringList{u"0.0 no access COM3 4800"_s, u"0.0 no access"_s, u"3.0 no access COM3 4800"_s};
        QTest::newRow("a port that isn't there: lost") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .opening = opens(Outcome::failed)});
        }) << Time(4s) << QStringList{u"0.0 failed COM3 4800"_s, u"0.0 lost"_s, u"3.0 failed COM3 4800"_s};
        QTest::newRow("stopped in a pause: at the next check") << Script([](ScriptedSerialPorts &p) {
            p.add(u"COM3"_s, {.device = u"x"_s, .opening = opens(Outcome::failed)});
        }) << Time(1050ms) << QStringList{u"0.0 failed COM3 4800"_s, u"0.0 lost"_s};
    }
    void reader()
    {
        QFETCH(Script, script);
        QFETCH(Time, horizon);
        QFETCH(QStringList, transcript);

        ScriptedSerialPorts ports;
        script(ports);
        std::atomic_bool stop = false;
        ports.stopAt(horizon, &stop);
        SerialGps::_readLoop(ports, u"COM3"_s, stop, [&](const GpsEvent &event) { ports.note(kindOf(event)); });
        QCOMPARE(squeezed(ports.transcript()), transcript);
        QVERIFY(ports.elapsed() <= horizon + 700ms);
    }
};

QTEST_GUILESS_MAIN(TestSerialGps)
#include "test_serial_gps.moc"
