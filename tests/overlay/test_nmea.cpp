/*
 * Table-driven checks of `Nmea::parse` and `Nmea::isGps` on RMC sentences. `parse_data` builds
 * each row from one of two sources: the reference line `kMunich`, edited in place, or a body
 * wrapped by `sentence()`. Each row pairs that line with an expected reading (none, no fix or a
 * fix) and the expected `isGps` answer. `parse` runs both functions on the line and requires the
 * same variant alternative, with fix fields agreeing within 1e-6 through `near()`. On a mismatch,
 * `describe()` prints both readings.
 */
#include "services/overlay/nmea.h"

#include <QTest>

#include <cmath>

using namespace beamup;
using namespace Qt::StringLiterals;

using OptionalReading = std::optional<NmeaReading>;

// A reading as a table cell (QtTest can't hold the variant itself).
struct Expected {
    // Empty means the line is expected to be rejected outright, unlike `NmeaNoFix`, which is a
    // read sentence without a position.
    OptionalReading reading;
};
// Needed so `QTest::addColumn<Expected>` and `QFETCH(Expected, ...)` compile.
Q_DECLARE_METATYPE(Expected)

namespace {

// "$" + body + "*" + its checksum, as a receiver sends it.
QString sentence(const QString &body)
{
    // XOR of every UTF-16 unit of the body, in hex, left-padded to two digits and upper-cased;
    // e.g. body "AB" gives 0x41^0x42 = 3, so "$AB*03".
    int sum = 0;
    for (const QChar c : body)
        sum ^= c.unicode();
    return u'$' + body + u'*' + QString::number(sum, 16).rightJustified(2, u'0').toUpper();
}

Expected fix(double lat, double lon, std::optional<double> speed, std::optional<double> heading)
{
    return {NmeaReading(NmeaFix{GeoFix{lat, lon, speed, heading}})};
}

const Expected kNoFix{NmeaReading(NmeaNoFix{})};
const Expected kNone{};
// Rows below edit this line with `replace(u"*6A"_s, ...)`, so its checksum text must stay exactly
// "*6A".
const QString kMunich = u"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A"_s;

bool near(std::optional<double> a, std::optional<double> b)
{
    // Two empties match, a value against an empty doesn't; `!a` short-circuits before any
    // dereference.
    return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < 1e-6);
}

QString describe(const OptionalReading &reading)
{
    if (!reading)
        return u"none"_s;
    if (std::holds_alternative<NmeaNoFix>(*reading))
        return u"no fix"_s;
    // Only the `NmeaFix` alternative remains after the two checks above.
    const GeoFix &f = std::get<NmeaFix>(*reading).fix;
    // Ten significant digits so that differences near the 1e-6 tolerance show in the failure
    // message.
    const auto opt = [](std::optional<double> v) { return v ? QString::number(*v, 'g', 10) : u"none"_s; };
    return u"fix %1 %2 speed %3 heading %4"_s.arg(f.lat, 0, 'g', 10).arg(f.lon, 0, 'g', 10).arg(opt(f.speed), opt(f.heading));
}

} // namespace

class TestNmea : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Expected>("expected");
        QTest::addColumn<bool>("gps");

        // "4807.038" is degrees then minutes: 48 + 7.038/60 = 48.1173; "01131.000" gives 11 +
        // 31/60; the speed field 22.4 is expected scaled by 0.514444, about 11.52.
        const Expected munich = fix(48.1173, 11.516666667, 22.4 * 0.514444, 84.4);
        QTest::newRow("munich") << kMunich << munich << true;
        QTest::newRow("lower-case checksum") << QString(kMunich).replace(u"*6A"_s, u"*6a"_s) << munich << true;
        QTest::newRow("wrong checksum") << QString(kMunich).replace(u"*6A"_s, u"*6B"_s) << kNone << false;
        QTest::newRow("CR LF and blanks") << u"  "_s + kMunich + u" \r\n"_s << munich << true;
        QTest::newRow("characters after the checksum") << kMunich + u"junk"_s << munich << true;
        // Drops the last checksum digit, leaving "*6".
        QTest::newRow("one checksum digit") << kMunich.chopped(1) << kNone << false;
        QTest::newRow("checksum not hex") << QString(kMunich).replace(u"*6A"_s, u"*+A"_s) << kNone << false;
        QTest::newRow("no dollar") << kMunich.mid(1) << kNone << false;
        QTest::newRow("no star") << kMunich.left(kMunich.indexOf(u'*')) << kNone << false;
        // The body itself holds "*x"; the row expects the checksum after the last '*' to cover it,
        // and the fields still to read as the reference position.
        QTest::newRow("body with a star, cut at the last")
            << sentence(u"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*x"_s) << munich << true;
        QTest::newRow("south and west")
            << sentence(u"GPRMC,1,A,3957.1234,S,10512.5678,W,,,"_s) << fix(-39.952057, -105.209463, {}, {}) << true;
        // The hemisphere letters are expected to be read by position only: 'E' in the latitude
        // slot and 'N' in the longitude slot both leave the values positive.
        QTest::newRow("hemispheres not matched to fields")
            << sentence(u"GPRMC,1,A,3957.1234,E,10512.5678,N,,,"_s) << fix(39.952057, 105.209463, {}, {}) << true;
        QTest::newRow("status V, empty fields") << sentence(u"GPRMC,,V,,,,,,,,,N"_s) << kNoFix << true;
        QTest::newRow("status a") << sentence(u"GPRMC,1,a,4807.038,N,01131.000,E,22.4,84.4,"_s) << kNoFix << true;
        QTest::newRow("empty latitude") << sentence(u"GPRMC,1,A,,N,01131.000,E,22.4,84.4,"_s) << kNoFix << true;
        QTest::newRow("lower-case hemisphere") << sentence(u"GPRMC,1,A,4807.038,n,01131.000,E,22.4,84.4,"_s) << kNoFix << true;
        // With speed 0.40 the row expects speed 0 and the course dropped, while 0.98 below keeps
        // both.
        QTest::newRow("slow: speed 0, no heading")
            << sentence(u"GPRMC,1,A,4807.038,N,01131.000,E,0.40,84.4,"_s) << fix(48.1173, 11.516666667, 0.0, {}) << true;
        QTest::newRow("just moving") << sentence(u"GPRMC,1,A,4807.038,N,01131.000,E,0.98,84.4,"_s)
                                     << fix(48.1173, 11.516666667, 0.98 * 0.514444, 84.4) << true;
        QTest::newRow("moving, course empty") << sentence(u"GPRMC,1,A,4807.038,N,01131.000,E,10,,"_s)
                                              << fix(48.1173, 11.516666667, 5.14444, {}) << true;
        QTest::newRow("empty speed") << sentence(u"GPRMC,1,A,4807.038,N,01131.000,E,,84.4,"_s)
                                     << fix(48.1173, 11.516666667, {}, {}) << true;
        // `parse` gives nothing here, yet `isGps` is still true: the two judge the line
        // separately.
        QTest::newRow("8 fields") << sentence(u"GPRMC,1,A,4807.038,N,01131.000,E,22.4"_s) << kNone << true;
        QTest::newRow("GNRMC") << sentence(u"GNRMC,1,V,,,,,,,"_s) << kNoFix << true;
        QTest::newRow("BDRMC") << sentence(u"BDRMC,1,V,,,,,,,"_s) << kNoFix << true;
        // Parsed as a sentence, but `isGps` rejects the unknown talker.
        QTest::newRow("other talker still read") << sentence(u"XXRMC,1,V,,,,,,,"_s) << kNoFix << false;
        QTest::newRow("six-character address") << sentence(u"XGPRMC,1,V,,,,,,,"_s) << kNone << false;
        QTest::newRow("GGA") << sentence(u"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"_s)
                             << kNone << true;
        // Numbers are plain finite decimals: nothing else may reach a position.
        QTest::newRow("speed nan") << sentence(u"GPRMC,1,A,4807.038,N,01131.000,E,nan,84.4,"_s)
                                   << fix(48.1173, 11.516666667, {}, {}) << true;
        QTest::newRow("course inf") << sentence(u"GPRMC,1,A,4807.038,N,01131.000,E,22.4,inf,"_s)
                                    << fix(48.1173, 11.516666667, 22.4 * 0.514444, {}) << true;
        QTest::newRow("latitude nan") << sentence(u"GPRMC,1,A,nan,N,01131.000,E,22.4,84.4,"_s) << kNoFix << true;
        QTest::newRow("exponent") << sentence(u"GPRMC,1,A,4.807038e3,N,01131.000,E,22.4,84.4,"_s) << kNoFix << true;
        QTest::newRow("hex") << sentence(u"GPRMC,1,A,0x12C0,N,01131.000,E,22.4,84.4,"_s) << kNoFix << true;
        QTest::newRow("huge") << sentence(u"GPRMC,1,A,"_s + QString(400, u'9') + u",N,01131.000,E,22.4,84.4,"_s) << kNoFix
                              << true;
        // Positions on the globe only: minutes below 60, latitude within 90 degrees, longitude
        // within 180.
        QTest::newRow("the poles and the date line") << sentence(u"GPRMC,1,A,9000.0000,S,18000.0000,W,,,"_s)
                                                     << fix(-90, -180, {}, {}) << true;
        // 60 minutes is expected out of range; 59.999 is the most allowed.
        QTest::newRow("minutes of 60") << sentence(u"GPRMC,1,A,4860.000,N,01131.000,E,,,"_s) << kNoFix << true;
        QTest::newRow("longitude minutes of 60") << sentence(u"GPRMC,1,A,4807.038,N,01160,E,,,"_s) << kNoFix << true;
        QTest::newRow("latitude past a pole") << sentence(u"GPRMC,1,A,9000.0001,N,01131.000,E,,,"_s) << kNoFix << true;
        // 185 degrees of longitude exceeds 180.
        QTest::newRow("longitude past the date line") << sentence(u"GPRMC,1,A,9000.0000,S,18512.5678,W,,,"_s) << kNoFix
                                                      << true;
        // 120 degrees in the latitude slot exceeds 90.
        QTest::newRow("latitude of a longitude") << sentence(u"GPRMC,1,A,12000.000,E,04807.038,N,,,"_s) << kNoFix << true;
        QTest::newRow("1.9e22 degrees") << sentence(u"GPRMC,1,A,1899999999999999999999000.0,N,01131.000,E,,,"_s)
                                        << kNoFix << true;
    }
    void parse()
    {
        QFETCH(QString, line);
        QFETCH(Expected, expected);
        const OptionalReading &want = expected.reading;
        QFETCH(bool, gps);

        // Both functions get the same unmodified line.
        const OptionalReading got = Nmea::parse(line);
        QCOMPARE(Nmea::isGps(line), gps);
        // The index comparison runs first, so the lambda's `std::get` calls only see two fixes.
        const bool same = got.has_value() == want.has_value()
            && (!got || got->index() == want->index())
            && (!got || std::holds_alternative<NmeaNoFix>(*got)
                || [&] {
                       const GeoFix &a = std::get<NmeaFix>(*got).fix;
                       const GeoFix &b = std::get<NmeaFix>(*want).fix;
                       return near(a.lat, b.lat) && near(a.lon, b.lon) && near(a.speed, b.speed) && near(a.heading, b.heading);
                   }());
        // The `qPrintable` buffer lives until the end of this statement, which covers the macro's
        // use.
        QVERIFY2(same, qPrintable(describe(got) + u" != "_s + describe(want)));
    }
};

// Runs with a `QCoreApplication`, since nothing here draws.
QTEST_GUILESS_MAIN(TestNmea)
#include "test_nmea.moc"
