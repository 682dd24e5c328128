// Runs with TZ=America/Chicago (see CMakeLists.txt), so local times are the same everywhere.
#include "services/overlay/overlay_text.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace beamup;
using namespace std::chrono_literals;

using OptText = std::optional<QString>;
using OptFix = std::optional<GeoFix>;

namespace {

QDateTime at(int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 1, 5), QTime(hour, minute, second));
}

WeatherAlert alert(const QString &event, const QString &area = {}, std::optional<QDateTime> ends = {})
{
    return WeatherAlert{.event = event, .ends = ends, .areaDesc = area};
}

OverlayStyle placeStyle(LocationDetail location, const QString &own = {})
{
    OverlayStyle style;
    style.location = location;
    style.customLocation = own;
    return style;
}

const GeoFix kNorman{.lat = 35.2226, .lon = -97.4395};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestOverlayText : public QObject {
    Q_OBJECT

private slots:
    void clock_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<bool>("h24");
        QTest::addColumn<bool>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight") << at(0, 0, 0) << false << false << "12:00 AM";
        QTest::newRow("midnight, seconds") << at(0, 0, 0) << false << true << "12:00:00 AM";
        QTest::newRow("midnight, 24 h") << at(0, 0, 0) << true << false << "00:00";
        QTest::newRow("midnight, 24 h, seconds") << at(0, 0, 0) << true << true << "00:00:00";
        QTest::newRow("noon") << at(12, 0, 0) << false << false << "12:00 PM";
        QTest::newRow("half past noon") << at(12, 30, 0) << false << false << "12:30 PM";
        QTest::newRow("before noon") << at(11, 59, 0) << false << false << "11:59 AM";
        QTest::newRow("afternoon") << at(15, 7, 9) << false << true << "3:07:09 PM";
        QTest::newRow("24 h") << at(9, 5, 0) << true << false << "09:05";
        QTest::newRow("24 h, seconds") << at(21, 47, 3) << true << true << "21:47:03";
    }
    void clock()
    {
        QFETCH(QDateTime, time);
        QFETCH(bool, h24);
        QFETCH(bool, seconds);
        QTEST(OverlayText::clock(time, h24, seconds), "text");
    }

    void dates_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("text");
        QTest::newRow("monday") << QDate(2026, 1, 5) << "Mon, Jan 5";
        QTest::newRow("sunday") << QDate(2026, 5, 31) << "Sun, May 31";
        QTest::newRow("december") << QDate(2025, 12, 24) << "Wed, Dec 24";
    }
    void dates()
    {
        QFETCH(QDate, day);
        QTEST(OverlayText::date(QDateTime(day, QTime(10, 0))), "text");
    }

    void zone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("long name") << "Central Daylight Time" << "CDT";
        QTest::newRow("blanks around and between") << "  central \t standard   time " << "CST";
        QTest::newRow("one word") << "UTC" << "UTC";
        QTest::newRow("one word in lower case") << "utc" << "utc";
        QTest::newRow("blank") << "   " << "";
    }
    void zone()
    {
        QFETCH(QString, name);
        QTEST(OverlayText::zone(name), "text");
    }

    void systemZone()
    {
        QCOMPARE(OverlayText::zone(OverlayText::systemZoneName(QDateTime(QDate(2026, 7, 1), QTime(12, 0)))), "CDT");
        QCOMPARE(OverlayText::zone(OverlayText::systemZoneName(QDateTime(QDate(2026, 1, 5), QTime(12, 0)))), "CST");
        QCOMPARE(OverlayText::systemZoneName(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC)), "UTC");
    }

    void timer_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "0:00";
        QTest::newRow("fraction dropped") << qint64(5999) << "0:05";
        QTest::newRow("under an hour") << qint64(3599000) << "59:59";
        QTest::newRow("an hour") << qint64(3600000) << "1:00:00";
        QTest::newRow("a day and more") << qint64(90061000) << "25:01:01";
        QTest::newRow("negative") << qint64(-4000) << "0:00";
    }
    void timer()
    {
        QFETCH(qint64, ms);
        QTEST(OverlayText::timer(std::chrono::milliseconds(ms)), "text");
    }

    void coordinates_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QString>("text");
        QTest::newRow("Norman") << 35.2226 << -97.4395 << "35.2226° N, 97.4395° W";
        QTest::newRow("zero") << 0.0 << 0.0 << "0.0000° N, 0.0000° E";
        QTest::newRow("negative zero") << -0.0 << -0.0 << "0.0000° N, 0.0000° E";
        QTest::newRow("just south") << -0.00004 << 151.2 << "0.0000° S, 151.2000° E";
    }
    void coordinates()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QTEST(OverlayText::coordinates(lat, lon), "text");
    }

    void speed_data()
    {
        QTest::addColumn<OptFix>("fix");
        QTest::addColumn<SpeedUnit>("unit");
        QTest::addColumn<OptText>("text");
        const auto moving = [](std::optional<double> speed, std::optional<double> heading) {
            return OptFix(GeoFix{.lat = 35, .lon = -97, .speed = speed, .heading = heading});
        };
        QTest::newRow("no fix") << OptFix() << SpeedUnit::mph << OptText();
        QTest::newRow("no speed") << moving({}, 90) << SpeedUnit::mph << OptText();
        QTest::newRow("negative speed") << moving(-1, 90) << SpeedUnit::mph << OptText();
        QTest::newRow("NaN speed") << moving(kNaN, 90) << SpeedUnit::mph << OptText();
        QTest::newRow("standing still") << moving(1.29, 90) << SpeedUnit::mph << OptText("0 mph");
        QTest::newRow("just moving") << moving(1.3, 90) << SpeedUnit::mph << OptText("3 mph E");
        QTest::newRow("north-east") << moving(27.7, 45) << SpeedUnit::mph << OptText("62 mph NE");
        QTest::newRow("km/h south") << moving(100 / 3.6, 180) << SpeedUnit::kmh << OptText("100 km/h S");
        QTest::newRow("359 degrees") << moving(10, 359) << SpeedUnit::mph << OptText("22 mph N");
        QTest::newRow("22.4 degrees") << moving(10, 22.4) << SpeedUnit::mph << OptText("22 mph N");
        QTest::newRow("22.5 degrees") << moving(10, 22.5) << SpeedUnit::mph << OptText("22 mph NE");
        QTest::newRow("112.4 degrees") << moving(10, 112.4) << SpeedUnit::mph << OptText("22 mph E");
        QTest::newRow("337.5 degrees") << moving(10, 337.5) << SpeedUnit::mph << OptText("22 mph N");
        QTest::newRow("720 degrees") << moving(10, 720) << SpeedUnit::mph << OptText("22 mph N");
        QTest::newRow("no heading") << moving(10, {}) << SpeedUnit::mph << OptText("22 mph");
        QTest::newRow("negative heading") << moving(10, -1) << SpeedUnit::mph << OptText("22 mph");
        QTest::newRow("NaN heading") << moving(10, kNaN) << SpeedUnit::mph << OptText("22 mph");
        QTest::newRow("infinite speed") << moving(std::numeric_limits<double>::infinity(), 0) << SpeedUnit::mph
                                        << OptText();
    }
    void speed()
    {
        QFETCH(OptFix, fix);
        QFETCH(SpeedUnit, unit);
        QTEST(OverlayText::speed(fix, unit), "text");
    }

    void place_data()
    {
        QTest::addColumn<OverlayStyle>("style");
        QTest::addColumn<OptFix>("fix");
        QTest::addColumn<OptText>("town");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<OptText>("place");
        const QString coords = QStringLiteral("35.2226° N, 97.4395° W");
        const OptText norman("Norman, OK");
        QTest::newRow("off") << placeStyle(LocationDetail::off) << OptFix(kNorman) << norman << QStringList()
                             << OptText();
        QTest::newRow("town") << placeStyle(LocationDetail::town) << OptFix(kNorman) << norman
                              << QStringList{"Near Norman, OK"} << OptText("Near Norman, OK");
        QTest::newRow("town not known yet") << placeStyle(LocationDetail::town) << OptFix(kNorman) << OptText()
                                            << QStringList{coords} << OptText(coords);
        QTest::newRow("town without anything") << placeStyle(LocationDetail::town) << OptFix() << OptText()
                                               << QStringList() << OptText();
        QTest::newRow("coordinates") << placeStyle(LocationDetail::coordinates) << OptFix(kNorman) << norman
                                     << QStringList{coords} << OptText(coords);
        QTest::newRow("coordinates without fix") << placeStyle(LocationDetail::coordinates) << OptFix() << norman
                                                 << QStringList() << OptText();
        QTest::newRow("coordinates not finite")
            << placeStyle(LocationDetail::coordinates) << OptFix(GeoFix{.lat = kNaN, .lon = 2}) << OptText()
            << QStringList() << OptText();
        QTest::newRow("both") << placeStyle(LocationDetail::both) << OptFix(kNorman) << norman
                              << QStringList{"Near Norman, OK", coords}
                              << OptText("Near Norman, OK  (" + coords + ")");
        QTest::newRow("both, coordinates only") << placeStyle(LocationDetail::both) << OptFix(kNorman) << OptText()
                                                << QStringList{coords} << OptText(coords);
        QTest::newRow("both, town only") << placeStyle(LocationDetail::both) << OptFix() << norman
                                         << QStringList{"Near Norman, OK"} << OptText("Near Norman, OK");
        QTest::newRow("own words") << placeStyle(LocationDetail::custom, "  On I-35  ") << OptFix(kNorman) << norman
                                   << QStringList{"On I-35"} << OptText("On I-35");
        QTest::newRow("own words blank") << placeStyle(LocationDetail::custom, "   ") << OptFix(kNorman) << norman
                                         << QStringList() << OptText();
    }
    void place()
    {
        QFETCH(OverlayStyle, style);
        QFETCH(OptFix, fix);
        QFETCH(OptText, town);
        const OverlayData data{.now = at(12, 0, 0), .fix = fix, .place = town};
        QTEST(OverlayText::placeParts(style, data), "parts");
        QTEST(OverlayText::place(style, data), "place");
    }

    void alertLine_data()
    {
        QTest::addColumn<WeatherAlert>("alert");
        QTest::addColumn<bool>("h24");
        QTest::addColumn<QString>("text");
        // 21:45 UTC is 3:45 PM in Chicago in winter.
        const QDateTime ends(QDate(2026, 1, 5), QTime(21, 45), Qt::UTC);
        const QString ninety = QString(44, QLatin1Char('a')) + QLatin1Char(' ') + QString(45, QLatin1Char('b'));
        QTest::newRow("whole") << alert("Tornado Warning", " Cleveland, OK; McClain, OK ", ends) << false
                               << "TORNADO WARNING until 3:45 PM for Cleveland, OK; McClain, OK";
        QTest::newRow("24 h") << alert("Tornado Warning", "Cleveland, OK", ends) << true
                              << "TORNADO WARNING until 15:45 for Cleveland, OK";
        QTest::newRow("no end") << alert("Flood Watch", "Cleveland, OK") << false << "FLOOD WATCH for Cleveland, OK";
        QTest::newRow("no area") << alert("Flood Watch", "  ", ends) << false << "FLOOD WATCH until 3:45 PM";
        QTest::newRow("area of 90") << alert("Heat Advisory", ninety) << false << "HEAT ADVISORY for " + ninety;
        QTest::newRow("area of 91") << alert("Heat Advisory", QString(91, QLatin1Char('c'))) << false
                                    << "HEAT ADVISORY for " + QString(87, QLatin1Char('c')) + "…";
        QTest::newRow("cut ending in blanks")
            << alert("Heat Advisory", QString(85, QLatin1Char('d')) + "   " + QString(10, QLatin1Char('e'))) << false
            << "HEAT ADVISORY for " + QString(85, QLatin1Char('d')) + "…";
        // 91 characters, each outside the basic plane: cut on characters, not halves of one.
        const QString storms = QString::fromUcs4(std::u32string(91, U'\U0001F32A').c_str());
        QTest::newRow("cut on characters") << alert("Heat Advisory", storms) << false
                                           << "HEAT ADVISORY for " + storms.left(174) + "…";
    }
    void alertLine()
    {
        QFETCH(WeatherAlert, alert);
        QFETCH(bool, h24);
        QTEST(OverlayText::alertLine(alert, h24), "text");
    }

    void ticker_data()
    {
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << false << "   " << "";
        QTest::newRow("message only") << false << "  Live from I-35 " << "Live from I-35";
        QTest::newRow("line breaks") << false << "Live\r\nfrom\t\tI-35\n" << "Live from I-35";
        QTest::newRow("alerts and message")
            << true << "Stay safe" << "TORNADO WARNING for Cleveland, OK     •     FLOOD WATCH     •     Stay safe";
        QTest::newRow("alerts only") << true << "" << "TORNADO WARNING for Cleveland, OK     •     FLOOD WATCH";
    }
    void ticker()
    {
        QFETCH(bool, alerts);
        QFETCH(QString, message);
        OverlayStyle style;
        style.showAlerts = alerts;
        style.tickerMessage = message;
        const OverlayData data{.now = at(12, 0, 0),
                               .alerts = {alert("Tornado Warning", "Cleveland,\nOK"), alert("Flood Watch")}};
        QTEST(OverlayText::ticker(style, data), "text");
    }

    void wanted_data()
    {
        QTest::addColumn<AlertLevel>("level");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("warnings") << AlertLevel::warnings
                                  << QStringList{"Tornado Warning", "Flash Flood Emergency", "Flood Warning"};
        QTest::newRow("watches") << AlertLevel::watches
                                 << QStringList{"Tornado Warning", "Flash Flood Emergency", "Tornado Watch",
                                                "Flood Warning", "Winter Storm Watch"};
        QTest::newRow("everything") << AlertLevel::all
                                    << QStringList{"Tornado Warning", "Flash Flood Emergency", "Tornado Watch",
                                                   "Flood Warning", "Winter Storm Watch", "Heat Advisory"};
    }
    void wanted()
    {
        QFETCH(AlertLevel, level);
        const QDateTime later(QDate(2026, 1, 5), QTime(23, 0), Qt::UTC);
        const QList<WeatherAlert> received{
            alert("Winter Storm Watch", "A"),    alert("Heat Advisory", "A"),      alert("Flood Warning", "A"),
            alert("Tornado Watch", "A"),         alert("Tornado Warning", "A"),    alert("Tornado Warning", "A", later),
            alert("Flash Flood Emergency", "A"),
        };
        QStringList events;
        const QList<WeatherAlert> shown = OverlayText::wanted(received, level);
        for (const WeatherAlert &a : shown)
            events << a.event;
        QTEST(events, "events");
        QVERIFY(!shown.front().ends); // of the two tornado warnings, the first stays
        QCOMPARE(received.size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestOverlayText)
#include "test_overlay_text.moc"
