#include "services/overlay/weather_service.h"

#include "core/log.h"
#include "services/net/http_client.h"

#include "fake_clock.h"
#include "json_of_size.h"
#include "task_await.h"
#include "weather_peer.h"

#include <QJsonArray>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using test::LocalHttpResponse;

namespace {

const QString kNorman = u"35.2226,-97.4395"_s;
// The clock of these tests stands on 4 May 2026, 21:00 local time.
const QString kPast = u"2026-05-02T16:45:00-05:00"_s;
const QString kFuture = u"2026-05-07T16:45:00-05:00"_s;

QJsonObject alert(const QString &event, QJsonObject more = {})
{
    more.insert(u"event"_s, event);
    return more;
}

QStringList weatherLog(qint64 mark) { return Log::since(mark).filter(u"[weather]"_s); }

} // namespace

using AlertList = QList<WeatherAlert>;
using OptionalAlerts = std::optional<QList<WeatherAlert>>;
using OptionalText = std::optional<QString>;

Q_DECLARE_METATYPE(std::optional<LocalHttpResponse>)
Q_DECLARE_METATYPE(OptionalAlerts)
Q_DECLARE_METATYPE(OptionalText)

class TestWeatherService : public QObject {
    Q_OBJECT

    test::FakeClock _clock;
    HttpClient _http{_clock, 60s};
    std::unique_ptr<test::WeatherPeer> _peerHolder;
    std::unique_ptr<WeatherService> _serviceHolder;
    test::WeatherPeer &_peer() { return *_peerHolder; }
    WeatherService &_service() { return *_serviceHolder; }

private slots:
    void init()
    {
        Log::resetForTests(nullptr, true);
        _peerHolder = std::make_unique<test::WeatherPeer>();
        _serviceHolder = std::make_unique<WeatherService>(_http, _clock, _peerHolder->baseUrl());
    }

    void ranksAndColours_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("watch");
        QTest::addColumn<int>("rank");
        QTest::addColumn<qint64>("color"); // -1: none

        QTest::newRow("tornado emergency") << u"Tornado Emergency"_s << true << false << 0 << qint64(0xFF8B008B);
        QTest::newRow("tornado warning") << u"Tornado Warning"_s << true << false << 1 << qint64(0xFFFF0000);
        QTest::newRow("flash flood emergency") << u"Flash Flood Emergency"_s << true << false << 4 << qint64(0xFF8B0000);
        QTest::newRow("tornado watch") << u"Tornado Watch"_s << false << true << 6 << qint64(0xFFFFFF00);
        QTest::newRow("severe thunderstorm watch") << u"Severe Thunderstorm Watch"_s << false << true << 7 << qint64(0xFFDB7093);
        QTest::newRow("winter storm warning") << u"Winter Storm Warning"_s << true << false << 8 << qint64(0xFFFF69B4);
        QTest::newRow("blizzard warning") << u"Blizzard Warning"_s << true << false << 8 << qint64(0xFFFF4500);
        QTest::newRow("flood warning") << u"Flood Warning"_s << true << false << 8 << qint64(0xFF00C800);
        QTest::newRow("winter storm watch") << u"Winter Storm Watch"_s << false << true << 9 << qint64(-1);
        QTest::newRow("watch alone") << u"Watch"_s << false << true << 9 << qint64(-1);
        QTest::newRow("heat advisory") << u"Heat Advisory"_s << false << false << 10 << qint64(0xFFFF7F50);
        QTest::newRow("case matters") << u"Tornado warning"_s << false << false << 10 << qint64(-1);
    }
    void ranksAndColours()
    {
        QFETCH(QString, event);
        QFETCH(bool, warning);
        QFETCH(bool, watch);
        QFETCH(int, rank);
        QFETCH(qint64, color);

        const WeatherAlert alert{.event = event, .ends = std::nullopt, .areaDesc = {}};
        QCOMPARE(alert.isWarning(), warning);
        QCOMPARE(alert.isWatch(), watch);
        QCOMPARE(alert.rank(), rank);
        QCOMPARE(alert.nwsColor(), color < 0 ? std::nullopt : std::optional<quint32>(quint32(color)));
    }

    void point_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QString>("text");

        QTest::newRow("norman") << 35.22261 << -97.43949 << kNorman;
        QTest::newRow("zero") << 0.0 << 0.0 << u"0.0000,0.0000"_s;
        QTest::newRow("tiny negative") << -0.00001 << 0.0 << u"-0.0000,0.0000"_s;
        QTest::newRow("padded") << 35.0 << -97.5 << u"35.0000,-97.5000"_s;
    }
    void point()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(QString, text);
        QCOMPARE(WeatherService::point(lat, lon), text);
    }

    // The answer's features, filtered and read, as the service fetches them from the stand-in.
    void alerts_data()
    {
        QTest::addColumn<QList<QJsonObject>>("features");
        QTest::addColumn<AlertList>("expected");

        const QDateTime future = QDateTime::fromString(kFuture, Qt::ISODate).toUTC();
        QTest::newRow("actual alert") << QList<QJsonObject>{alert(u"Tornado Warning"_s, {{u"status"_s, u"Actual"_s},
                                                                                         {u"messageType"_s, u"Alert"_s},
                                                                                         {u"ends"_s, kFuture},
                                                                                         {u"areaDesc"_s, u"Cleveland, OK"_s}})}
                                      << AlertList{{u"Tornado Warning"_s, future, u"Cleveland, OK"_s}};
        QTest::newRow("status test dropped, none kept")
            << QList<QJsonObject>{alert(u"A"_s, {{u"status"_s, u"Test"_s}}), alert(u"B"_s),
                                  alert(u"C"_s, {{u"status"_s, QJsonValue::Null}}), alert(u"D"_s, {{u"status"_s, u"Exercise"_s}})}
            << AlertList{{u"B"_s, {}, {}}, {u"C"_s, {}, {}}};
        QTest::newRow("update kept, cancel dropped")
            << QList<QJsonObject>{alert(u"A"_s, {{u"messageType"_s, u"Update"_s}}), alert(u"B"_s, {{u"messageType"_s, u"Cancel"_s}})}
            << AlertList{{u"A"_s, {}, {}}};
        QTest::newRow("ends null, expires later")
            << QList<QJsonObject>{alert(u"A"_s, {{u"ends"_s, QJsonValue::Null}, {u"expires"_s, kFuture}})}
            << AlertList{{u"A"_s, future, {}}};
        QTest::newRow("ended, though it expires later")
            << QList<QJsonObject>{alert(u"A"_s, {{u"ends"_s, kPast}, {u"expires"_s, kFuture}})} << AlertList{};
        QTest::newRow("expired") << QList<QJsonObject>{alert(u"A"_s, {{u"expires"_s, kPast}})} << AlertList{};
        QTest::newRow("end that doesn't read") << QList<QJsonObject>{alert(u"A"_s, {{u"ends"_s, u"soon"_s}}),
                                                                     alert(u"B"_s, {{u"ends"_s, 42}})}
                                               << AlertList{{u"A"_s, {}, {}}, {u"B"_s, {}, {}}};
        QTest::newRow("end without offset is UTC")
            << QList<QJsonObject>{alert(u"A"_s, {{u"ends"_s, u"2026-05-07T21:45:00"_s}})}
            << AlertList{{u"A"_s, QDateTime(QDate(2026, 5, 7), QTime(21, 45), Qt::UTC), {}}};
        QTest::newRow("empty or missing event")
            << QList<QJsonObject>{alert(u""_s), QJsonObject{{u"areaDesc"_s, u"x"_s}}, alert(u"A"_s)} << AlertList{{u"A"_s, {}, {}}};
        QTest::newRow("area not text") << QList<QJsonObject>{alert(u"A"_s, {{u"areaDesc"_s, 3}})} << AlertList{{u"A"_s, {}, {}}};
        QTest::newRow("non-ASCII area, duplicates kept")
            << QList<QJsonObject>{alert(u"Flood Warning"_s, {{u"areaDesc"_s, u"Doña Ana, NM"_s}}),
                                  alert(u"Flood Warning"_s, {{u"areaDesc"_s, u"Doña Ana, NM"_s}})}
            << AlertList{{u"Flood Warning"_s, {}, u"Doña Ana, NM"_s}, {u"Flood Warning"_s, {}, u"Doña Ana, NM"_s}};
        QTest::newRow("nothing in force") << QList<QJsonObject>{} << AlertList{};
        QList<QJsonObject> many{alert(u"Drill"_s, {{u"status"_s, u"Test"_s}})};
        AlertList first;
        for (int i = 0; i < WeatherService::kMostAlerts + 10; ++i) {
            many << alert(u"Alert %1"_s.arg(i));
            if (i < WeatherService::kMostAlerts)
                first << WeatherAlert{u"Alert %1"_s.arg(i), {}, {}};
        }
        QTest::newRow("more than any place has: the first kept") << many << first;
    }
    void alerts()
    {
        QFETCH(QList<QJsonObject>, features);
        QFETCH(AlertList, expected);

        _peer().setAlerts(kNorman, features);
        const OptionalAlerts got = test::await(_service().alerts(35.22261, -97.43949));
        QVERIFY(got.has_value());
        QCOMPARE(*got, expected);
    }

    // Answers that aren't the usual feature collection.
    void oddAlertAnswers_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<OptionalAlerts>("expected");

        QTest::newRow("no features") << QJsonValue(QJsonObject{{u"title"_s, u"x"_s}}) << OptionalAlerts(AlertList{});
        QTest::newRow("features an object") << QJsonValue(QJsonObject{{u"features"_s, QJsonObject{}}}) << OptionalAlerts(AlertList{});
        QTest::newRow("feature not an object")
            << QJsonValue(QJsonObject{{u"features"_s, QJsonArray{1, u"x"_s, QJsonObject{{u"properties"_s, QJsonArray{}}}}}})
            << OptionalAlerts(AlertList{});
        QTest::newRow("answer an array") << QJsonValue(QJsonArray{1, 2}) << OptionalAlerts();
    }
    void oddAlertAnswers()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(OptionalAlerts, expected);

        _peer().setAlertsAnswer(kNorman, answer);
        const qint64 mark = Log::total();
        QCOMPARE(test::await(_service().alerts(35.22261, -97.43949)), expected);
        QCOMPARE(weatherLog(mark), QStringList());
    }

    void place_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<OptionalText>("expected");

        const QByteArray geo = "application/geo+json";
        const auto location = [](QJsonObject properties) {
            return QJsonValue(QJsonObject{
                {u"properties"_s, QJsonObject{{u"relativeLocation"_s, QJsonObject{{u"properties"_s, properties}}}}}});
        };
        QTest::newRow("city and state") << location({{u"city"_s, u"Norman"_s}, {u"state"_s, u"OK"_s}}) << geo
                                        << OptionalText(u"Norman, OK"_s);
        QTest::newRow("empty state") << location({{u"city"_s, u"Norman"_s}, {u"state"_s, u""_s}}) << geo
                                     << OptionalText(u"Norman"_s);
        QTest::newRow("state not text") << location({{u"city"_s, u"Norman"_s}, {u"state"_s, 7}}) << geo
                                        << OptionalText(u"Norman"_s);
        QTest::newRow("no city") << location({{u"state"_s, u"OK"_s}}) << geo << OptionalText();
        QTest::newRow("relativeLocation an array")
            << QJsonValue(QJsonObject{{u"properties"_s, QJsonObject{{u"relativeLocation"_s, QJsonArray{}}}}}) << geo
            << OptionalText();
        QTest::newRow("no properties") << QJsonValue(QJsonObject{}) << geo << OptionalText();
        QTest::newRow("non-ASCII, no charset") << location({{u"city"_s, u"Española"_s}, {u"state"_s, u"NM"_s}}) << geo
                                               << OptionalText(u"Española, NM"_s);
        QTest::newRow("non-ASCII, labelled Latin-1")
            << location({{u"city"_s, u"Española"_s}, {u"state"_s, u"NM"_s}})
            << QByteArray("application/geo+json; charset=ISO-8859-1") << OptionalText(u"Española, NM"_s);
    }
    void place()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(QByteArray, contentType);
        QFETCH(OptionalText, expected);

        _peer().setPointsAnswer(kNorman, answer);
        _peer().setContentType(contentType);
        QCOMPARE(test::await(_service().place(35.22261, -97.43949)), expected);
    }

    // Every failure gives none and one warning naming the look-up and the failure's kind, never
    // the address, which holds the position; nothing reaches the caller.
    void failures_data()
    {
        QTest::addColumn<bool>("alertsLookup");
        QTest::addColumn<std::optional<LocalHttpResponse>>("answer");
        QTest::addColumn<QString>("logged");

        QTest::newRow("outside the US") << false << std::optional<LocalHttpResponse>() << u"place: HTTP 404"_s;
        QTest::newRow("server error") << true << std::optional(LocalHttpResponse::json(500, R"({"title":"oops"})"))
                                      << u"alerts: HTTP 500"_s;
        QTest::newRow("not JSON") << true
                                  << std::optional(LocalHttpResponse::plain(200, {{"Content-Type", "text/html"}}, "<html>busy</html>"))
                                  << u"alerts: FormatError"_s;
        QTest::newRow("broken answer") << false << std::optional(LocalHttpResponse::bytes("HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"a\""))
                                       << u"place: NetworkError"_s;
    }
    void failures()
    {
        QFETCH(bool, alertsLookup);
        QFETCH(std::optional<LocalHttpResponse>, answer);
        QFETCH(QString, logged);

        _peer().answerAll(answer);
        const qint64 mark = Log::total();
        if (alertsLookup)
            QCOMPARE(test::await(_service().alerts(48.8566, 2.3522)), OptionalAlerts());
        else
            QCOMPARE(test::await(_service().place(48.8566, 2.3522)), OptionalText());
        const QStringList lines = weatherLog(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith(u" WARN  [weather] "_s + logged), qPrintable(lines[0]));
        QVERIFY2(!lines[0].contains(u"48.8566"_s) && !lines[0].contains(u"2.3522"_s), qPrintable(lines[0]));
    }

    // An alerts answer is taken up to the service's limit; a longer one, just or far longer, is
    // no answer: none and a warning.
    void answerSizes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("taken");

        QTest::newRow("at the limit") << WeatherService::kAnswerLimit << true;
        QTest::newRow("a byte over") << WeatherService::kAnswerLimit + 1 << false;
        QTest::newRow("far over") << 16 * WeatherService::kAnswerLimit << false;
    }
    void answerSizes()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, taken);

        const QByteArray features = R"({"features":[{"properties":{"event":"Tornado Warning"}}]})";
        _peer().answerAll(LocalHttpResponse::json(200, test::jsonOfSize(features, size)));
        const qint64 mark = Log::total();
        const OptionalAlerts got = test::await(_service().alerts(35.22261, -97.43949));
        QCOMPARE(got, taken ? OptionalAlerts(AlertList{{u"Tornado Warning"_s, {}, {}}}) : OptionalAlerts());
        const QStringList lines = weatherLog(mark);
        QCOMPARE(lines.size(), taken ? 0 : 1);
        if (!taken)
            QVERIFY2(lines[0].endsWith(u"[weather] alerts: AnswerTooLargeError"_s), qPrintable(lines[0]));
    }

    // A server that takes the connection and never answers is given up at 15 s of the whole
    // exchange, not earlier.
    void hangIsCutAtTheLimit()
    {
        _peer().answerAll(LocalHttpResponse::never());
        const qint64 mark = Log::total();
        // Shared with the callback, which may outlive a failed check.
        auto got = std::make_shared<std::optional<OptionalText>>();
        QCoro::connect(_service().place(35.22261, -97.43949), this, [got](OptionalText result) { *got = std::move(result); });
        QTRY_COMPARE(_peer().requests().size(), 1);
        _clock.advance(14900ms);
        QTest::qWait(50);
        QVERIFY(!got->has_value());
        _clock.advance(100ms);
        QTRY_VERIFY(got->has_value());
        QCOMPARE(**got, OptionalText());
        const QStringList lines = weatherLog(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith(u"[weather] place: TimeoutError"_s), qPrintable(lines[0]));
    }

    void noConnection()
    {
        HttpClient http(_clock, 60s);
        WeatherService service(http, _clock, QUrl(u"http://127.0.0.1:1"_s));
        const qint64 mark = Log::total();
        QCOMPARE(test::await(service.alerts(35.22261, -97.43949)), OptionalAlerts());
        QCOMPARE(weatherLog(mark).size(), 1);
        QVERIFY2(weatherLog(mark)[0].endsWith(u"[weather] alerts: NetworkError"_s), qPrintable(weatherLog(mark)[0]));
    }

    // Both look-ups ask the API's paths with the point and the two fixed headers.
    void requestsCarryTheHeaders()
    {
        _peer().setPlace(kNorman, {{u"city"_s, u"Norman"_s}, {u"state"_s, u"OK"_s}});
        QCOMPARE(test::await(_service().place(35.22261, -97.43949)), OptionalText(u"Norman, OK"_s));
        QVERIFY(test::await(_service().alerts(35.22261, -97.43949)).has_value());

        const auto &requests = _peer().requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].target, QByteArray("/points/35.2226,-97.4395"));
        QCOMPARE(requests[1].target, QByteArray("/alerts/active?point=35.2226,-97.4395"));
        for (const auto &request : requests) {
            QCOMPARE(request.header("user-agent"), std::optional<QByteArray>("Beamup (private storm-chasing stream app)"));
            QCOMPARE(request.header("accept"), std::optional<QByteArray>("application/geo+json"));
        }
    }
};

QTEST_GUILESS_MAIN(TestWeatherService)
#include "test_weather_service.moc"
