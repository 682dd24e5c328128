/*
 * Checks OnvifClient::streams against an OnvifDevicePeer run on a test::FakeClock. Each case sets
 * the peer's setup (clock skew, how the clock is answered, profiles, refusals, failing tokens,
 * hangs, huge or hostile bodies), starts one call with start() and waits for it to finish. It then
 * checks the result, the operations the peer received in order, the login fields of each request
 * and the lines logged under [onvif] since a Log::total() mark. Time limits are driven by
 * advancing the fake clock by hand. Two cases bypass the client: one sends raw SOAP requests
 * through HttpClient, the other holds Qt's global thread pool while a call runs.
 */
#include "services/cameras/onvif_client.h"

#include "core/log.h"
#include "fake_clock.h"
#include "onvif_device_peer.h"
#include "services/net/http_client.h"
#include "task_await.h"

#include <QSemaphore>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace beamup;
using namespace std::chrono_literals;
using test::OnvifDevicePeer;
using Profile = OnvifDevicePeer::Profile;

namespace {

// The login the device peer accepts in most cases.
const QString kUser = QStringLiteral("admin");
// Markup in the password: it must never go out, escaped or not.
const QString kPassword = QStringLiteral("pa&ss<word>");

// Profiles as cameras list them; the single-quoted one would be the largest if it were read.
QList<Profile> profiles(const QString &which)
{
    // Profile sets named by each row. An unknown name gives no profiles.
    if (which == u"three")
        return {{.token = "main", .width = 1920, .height = 1080, .uri = "rtsp://0.0.0.0:8554/main"},
                {.token = "sub", .width = 640, .height = 360, .uri = "rtsp://127.0.0.1:8554/sub?a=1&b=2"},
                {.token = "audio", .video = false, .uri = {}},
                {.token = "quoted", .width = 3840, .height = 2160, .singleQuoted = true, .uri = "rtsp://0.0.0.0/q"},
                {.token = "mid", .width = 1280, .height = 720, .uri = "rtsp://localhost:8554/mid"}};
    // A single profile gives a main stream and no lighter one.
    if (which == u"one")
        return {{.token = "only", .width = 1280, .height = 720, .uri = "rtsp://127.0.0.1:554/live"}};
    // Tokens full of XML markup, which must be escaped in requests and read back unescaped.
    if (which == u"marked up")
        return {{.token = "p&1 \"x\" <y>", .width = 1920, .height = 1080, .uri = "rtsp://0.0.0.0/big"},
                {.token = "it's small", .width = 320, .height = 240, .uri = "rtsp://0.0.0.0/small"}};
    // Same area in different shapes: the camera's order decides, so wide is main and tall is the
    // lighter.
    if (which == u"same size")
        return {{.token = "wide", .width = 1280, .height = 720, .uri = "rtsp://0.0.0.0/wide"},
                {.token = "tall", .width = 720, .height = 1280, .uri = "rtsp://0.0.0.0/tall"}};
    if (which == u"audio only")
        return {{.token = "audio", .video = false, .uri = {}}};
    // Sizes fall with i: p1 is 1200x950 and p12 is 100x400. p1 becomes main, p12 the lighter, and
    // the log lists ten of them followed by "and 2 more".
    if (which == u"twelve") {
        QList<Profile> twelve;
        for (int i = 1; i <= 12; ++i)
            twelve.append({.token = QStringLiteral("p%1").arg(i), .width = 1300 - 100 * i, .height = 1000 - 50 * i,
                           .uri = QStringLiteral("rtsp://0.0.0.0/p%1").arg(i)});
        return twelve;
    }
    return {};
}

// One call of the client, run on the test's clock.
struct Run {
    // Kept apart from result because a finished call can have an empty result.
    bool done = false;
    std::optional<OnvifStreams> result;
};

// The continuation holds its own copy of the shared Run, so it can write there whichever side lets
// go first.
std::shared_ptr<Run> start(const QUrl &device, const QString &user, const QString &password, Clock &clock)
{
    auto run = std::make_shared<Run>();
    QCoro::connect(OnvifClient::streams(device, user, password, clock), QCoreApplication::instance(), [run](std::optional<OnvifStreams> result) {
        run->result = std::move(result);
        run->done = true;
    });
    return run;
}

QStringList logSince(qint64 mark) { return Log::since(mark); }

} // namespace

class TestOnvifDevice : public QObject {
    Q_OBJECT

private slots:
    // Runs before every row, so log checks see only this row's lines.
    void init() { Log::resetForTests(nullptr, true); }

    void streams_data()
    {
        QTest::addColumn<int>("skew");
        QTest::addColumn<int>("clockAnswer");
        QTest::addColumn<bool>("hasMedia");
        QTest::addColumn<QString>("profileSet");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("sub"); // empty: none
        QTest::addColumn<QString>("logged");

        const auto normal = int(OnvifDevicePeer::ClockAnswer::normal);
        QTest::newRow("three profiles, camera 10 minutes ahead")
            << 600 << normal << true << "three" << kUser << "rtsp://127.0.0.1:8554/main"
            << "rtsp://127.0.0.1:8554/sub?a=1&b=2" << "streams: main 1920x1080, mid 1280x720, sub 640x360";
        // The camera's clock is behind by the same amount as in the first row, but there is only
        // one profile and so no lighter stream.
        QTest::newRow("camera 10 minutes behind") << -600 << normal << true << "one" << kUser << "rtsp://127.0.0.1:554/live"
                                                  << "" << "streams: only 1280x720";
        // A faulted clock answer still leads to streams; the logins are then stamped with this
        // PC's clock.
        QTest::newRow("clock answered with a fault")
            << 0 << int(OnvifDevicePeer::ClockAnswer::fault) << true << "one" << kUser << "rtsp://127.0.0.1:554/live" << ""
            << "streams: only 1280x720";
        // An incomplete clock answer is treated like a fault: the logins use this PC's clock.
        QTest::newRow("clock without seconds")
            << 0 << int(OnvifDevicePeer::ClockAnswer::incomplete) << true << "one" << kUser << "rtsp://127.0.0.1:554/live"
            << "" << "streams: only 1280x720";
        // With no media service, GetStreamUri goes to the device service path, as checked at the
        // end.
        QTest::newRow("no media service: the device answers")
            << 30 << normal << false << "three" << kUser << "rtsp://127.0.0.1:8554/main" << "rtsp://127.0.0.1:8554/sub?a=1&b=2"
            << "streams: main 1920x1080, mid 1280x720, sub 640x360";
        // The user name carries markup too, and the camera's login check must still accept it.
        QTest::newRow("tokens and user with markup")
            << 0 << normal << true << "marked up" << "a&<>\"b'" << "rtsp://127.0.0.1/big" << "rtsp://127.0.0.1/small"
            << "streams: p&1 \"x\" <y> 1920x1080, it's small 320x240";
        QTest::newRow("equal sizes keep the camera's order") << 0 << normal << true << "same size" << kUser
                                                             << "rtsp://127.0.0.1/wide" << "rtsp://127.0.0.1/tall"
                                                             << "streams: wide 1280x720, tall 720x1280";
        QTest::newRow("more profiles than a line lists")
            << 0 << normal << true << "twelve" << kUser << "rtsp://127.0.0.1/p1" << "rtsp://127.0.0.1/p12"
            << "streams: p1 1200x950, p2 1100x900, p3 1000x850, p4 900x800, p5 800x750, p6 700x700, p7 600x650, "
               "p8 500x600, p9 400x550, p10 300x500, and 2 more";
    }
    void streams()
    {
        QFETCH(int, skew);
        QFETCH(int, clockAnswer);
        QFETCH(bool, hasMedia);
        QFETCH(QString, profileSet);
        QFETCH(QString, user);
        QFETCH(QString, main);
        QFETCH(QString, sub);
        QFETCH(QString, logged);

        test::FakeClock clock;
        OnvifDevicePeer device(clock, user, kPassword);
        device.setup.skew = std::chrono::seconds(skew);
        device.setup.clock = OnvifDevicePeer::ClockAnswer(clockAnswer);
        device.setup.hasMedia = hasMedia;
        device.setup.profiles = profiles(profileSet);
        // Log lines written before this mark are left out of logSince.
        const qint64 mark = Log::total();

        auto run = start(device.deviceUrl(), user, kPassword, clock);
        QTRY_VERIFY(run->done);

        QVERIFY(run->result);
        QCOMPARE(run->result->main, main);
        QCOMPARE(run->result->sub.value_or(QString()), sub);
        const QString log = logSince(mark).join(u'\n');
        QVERIFY2(log.contains("INFO  [onvif] " + logged), qPrintable(log));
        QVERIFY2(!log.contains("WARN"), qPrintable(log));

        // GetStreamUri is asked once for main and once more when there is a lighter stream.
        const int streamCalls = sub.isEmpty() ? 1 : 2;
        QCOMPARE(device.operations(), QStringList({"GetSystemDateAndTime", "GetCapabilities", "GetProfiles"})
                                          + QStringList(streamCalls, "GetStreamUri"));
        // The camera's clock, when it could be read, stamps every login.
        const bool clockRead = clockAnswer == int(OnvifDevicePeer::ClockAnswer::normal);
        // When the clock was read normally, logins carry the camera's time, which differs from the
        // PC's by the skew, for example 600 s ahead. Otherwise they carry clock.now().
        const QString created = OnvifClient::stamp(clockRead ? device.deviceTime() : clock.now());
        // In every request the password appears neither as written nor escaped.
        // GetSystemDateAndTime is the only request sent without a login.
        for (const test::OnvifDeviceCall &call : device.calls()) {
            QCOMPARE(call.contentType, QByteArray("application/soap+xml; charset=utf-8"));
            QVERIFY(!call.body.contains(kPassword.toUtf8()));
            QVERIFY(!call.body.contains(OnvifClient::_escape(kPassword).toUtf8()));
            QCOMPARE(call.loggedIn, call.operation != u"GetSystemDateAndTime");
            if (!call.loggedIn)
                continue;
            QVERIFY2(call.accepted, qPrintable(call.operation + ": " + call.refusal));
            QCOMPARE(call.user, user);
            QCOMPARE(call.created, created);
        }
        // Of the capabilities, only the media service's are asked for.
        QCOMPARE(device.calls()[1].categories, QStringList{"Media"});
        const QString mainToken = profiles(profileSet).first().token;
        // calls()[3] is the first GetStreamUri, and it names the main profile, which comes first
        // in every set used here.
        QCOMPARE(device.calls()[3].profileToken, mainToken);
        QCOMPARE(device.calls()[3].path, hasMedia ? QByteArray("/onvif/media") : QByteArray("/onvif/device_service"));
    }

    // A refused login ends the call, whichever way the camera says it.
    void refused_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("skew");
        QTest::addColumn<int>("clockAnswer");

        const auto normal = int(OnvifDevicePeer::ClockAnswer::normal);
        using R = OnvifDevicePeer::Refusal;
        // A plain 401 status.
        QTest::newRow("401") << int(R::status401) << "wrong" << 0 << normal;
        // A 401 that asks for HTTP authentication; the client must still not answer it.
        QTest::newRow("401 with an HTTP challenge") << int(R::challenge401) << "wrong" << 0 << normal;
        // The refusal comes as a NotAuthorized fault inside a 400.
        QTest::newRow("NotAuthorized fault in a 400") << int(R::fault400) << "wrong" << 0 << normal;
        // A NotAuthorized fault inside a 200 must be read as a refusal even though the status says
        // OK.
        QTest::newRow("NotAuthorized fault in a 200") << int(R::fault200) << "wrong" << 0 << normal;
        // The password is right, but the clock answer faults, so the logins carry this PC's time,
        // 600 s off the camera's, and are refused.
        QTest::newRow("camera 10 minutes ahead, its clock unread")
            << int(R::status401) << kPassword << 600 << int(OnvifDevicePeer::ClockAnswer::fault);
    }
    void refused()
    {
        QFETCH(int, refusal);
        QFETCH(QString, password);
        QFETCH(int, skew);
        QFETCH(int, clockAnswer);

        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.refusal = OnvifDevicePeer::Refusal(refusal);
        device.setup.skew = std::chrono::seconds(skew);
        device.setup.clock = OnvifDevicePeer::ClockAnswer(clockAnswer);
        device.setup.profiles = profiles("three");
        const qint64 mark = Log::total();

        // A login inside the address is never used to answer an HTTP challenge.
        QUrl address = device.deviceUrl();
        // The URL carries the right login while the call gets the row's password. The login in the
        // URL must not be used for HTTP authentication.
        address.setUserInfo("admin:" + kPassword);
        auto run = start(address, kUser, password, clock);
        QTRY_VERIFY(run->done);

        QVERIFY(!run->result);
        // The refusal comes on GetCapabilities, the first request with a login; GetProfiles is
        // never asked.
        QCOMPARE(device.operations(), QStringList({"GetSystemDateAndTime", "GetCapabilities"}));
        QVERIFY(!device.calls().last().accepted);
        for (const test::OnvifDeviceCall &call : device.calls())
            QVERIFY(!call.httpAuthorization);
        const QStringList log = logSince(mark);
        // Exactly one refusal warning is logged.
        QVERIFY2(log.filter("WARN  [onvif] no stream addresses: ONVIF login refused").size() == 1, qPrintable(log.join('\n')));
    }

    // Failures after the profiles: the main stream's loss ends the call, the lighter one's does not.
    void streamFailures_data()
    {
        QTest::addColumn<QString>("failToken");
        QTest::addColumn<QString>("mainUri");
        QTest::addColumn<QString>("subUri");
        QTest::addColumn<QString>("main"); // empty: no result
        QTest::addColumn<QString>("warning");

        // GetStreamUri for the main profile fails with HTTP 500, and the call ends with no result.
        QTest::newRow("main stream refused") << "main" << "rtsp://0.0.0.0/main" << "rtsp://0.0.0.0/sub" << ""
                                             << "no stream addresses: HTTP 500";
        // Only the lighter stream's address fails: main is kept and there is no lighter stream.
        QTest::newRow("lighter stream refused") << "sub" << "rtsp://0.0.0.0/main" << "rtsp://0.0.0.0/sub"
                                                << "rtsp://127.0.0.1/main" << "no lighter stream address: HTTP 500";
        // A main address on a host other than the camera's is left out, and the call gives no
        // result.
        QTest::newRow("main stream on another host") << "" << "rtsp://10.77.5.99/main" << "rtsp://0.0.0.0/sub" << ""
                                                     << "stream address on another host than the camera's left out: 10.77.5.99";
        // A lighter address on another host is left out while main is kept. The warning names the
        // host but not the login written in that address.
        QTest::newRow("lighter stream on another host")
            << "" << "rtsp://0.0.0.0/main" << "rtsp://admin:x@10.77.5.99/sub" << "rtsp://127.0.0.1/main"
            << "stream address on another host than the camera's left out: 10.77.5.99";
    }
    void streamFailures()
    {
        QFETCH(QString, failToken);
        QFETCH(QString, mainUri);
        QFETCH(QString, subUri);
        QFETCH(QString, main);
        QFETCH(QString, warning);

        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.profiles = {{.token = "main", .width = 1920, .height = 1080, .uri = mainUri},
                                 {.token = "sub", .width = 640, .height = 360, .uri = subUri}};
        device.setup.failToken = failToken;
        const qint64 mark = Log::total();

        auto run = start(device.deviceUrl(), kUser, kPassword, clock);
        QTRY_VERIFY(run->done);

        QCOMPARE(run->result.has_value(), !main.isEmpty());
        if (run->result) {
            QCOMPARE(run->result->main, main);
            // In each row that has a result, the lighter stream is missing.
            QVERIFY(!run->result->sub);
        }
        const QStringList log = logSince(mark);
        QVERIFY2(log.filter("WARN  [onvif] " + warning).size() == 1, qPrintable(log.join('\n')));
        QVERIFY(!log.join('\n').contains("admin:x"));
    }

    // Only an audio profile: GetStreamUri is never asked, there is no result, and nothing at all
    // is logged under [onvif].
    void noVideoProfile()
    {
        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.profiles = profiles("audio only");
        const qint64 mark = Log::total();

        auto run = start(device.deviceUrl(), kUser, kPassword, clock);
        QTRY_VERIFY(run->done);

        QVERIFY(!run->result);
        QCOMPARE(device.operations(), QStringList({"GetSystemDateAndTime", "GetCapabilities", "GetProfiles"}));
        QVERIFY(logSince(mark).filter("[onvif]").isEmpty());
    }

    // Every request ends within 5 s, answer included; a stuck clock request costs one wait.
    void timeLimits_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<bool>("found");
        // After the stuck clock request times out, the call goes on without the camera's clock and
        // still finds the stream.
        QTest::newRow("clock never answered") << "GetSystemDateAndTime" << false << true;
        // A GetProfiles request that never answers ends the call with nothing.
        QTest::newRow("profiles never answered") << "GetProfiles" << false << false;
        // An answer that starts but never ends is cut off at the same 5 s, so the limit covers
        // reading the answer too.
        QTest::newRow("stream address never ends") << "GetStreamUri" << true << false;
    }
    void timeLimits()
    {
        QFETCH(QString, operation);
        QFETCH(bool, endless);
        QFETCH(bool, found);

        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.profiles = profiles("one");
        if (operation == u"GetSystemDateAndTime")
            device.setup.clock = OnvifDevicePeer::ClockAnswer::hang;
        else if (endless)
            device.setup.endlessOn = operation;
        else
            device.setup.hangOn = operation;
        const qint64 mark = Log::total();

        auto run = start(device.deviceUrl(), kUser, kPassword, clock);
        // Waits until the peer has received the request for the chosen operation.
        QTRY_VERIFY(!device.calls().isEmpty() && device.calls().last().operation == operation);
        // Short real-time pauses let the client's pending events run before and after the clock
        // moves.
        QTest::qWait(50);
        // One millisecond short of 5 s, the call must not have ended.
        clock.advance(4999ms);
        QTest::qWait(50);
        QVERIFY(!run->done);
        // No request was sent after the stuck one.
        QCOMPARE(device.calls().size(), device.operations().indexOf(operation) + 1);
        // This last millisecond brings the wait to 5 s.
        clock.advance(1ms);
        QTRY_VERIFY(run->done);

        QCOMPARE(run->result.has_value(), found);
        if (found) {
            // Stamped with this PC's clock, which the camera shares here.
            QCOMPARE(device.calls().last().created, OnvifClient::stamp(clock.now()));
            return;
        }
        // The single warning names the POST URL and ends with the time limit.
        const QStringList warnings = logSince(mark).filter("WARN  [onvif] no stream addresses: POST http://127.0.0.1:");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().endsWith(": timed out after 5 s"), qPrintable(warnings.first()));
    }

    // The stand-in answers what cameras answer any ONVIF client, not only what this program asks.
    void answersOtherClients_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("login");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("holds");
        QTest::addColumn<QStringList>("lacks");
        const QString device = "http://www.onvif.org/ver10/device/wsdl";
        const QString media = "<tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace>";
        const auto capabilities = [&](const QString &categories) {
            return QString("<GetCapabilities xmlns=\"%1\">%2</GetCapabilities>").arg(device, categories);
        };
        // Asking for every category gives both the device and media capabilities.
        QTest::newRow("capabilities of every category") << capabilities("<Category>All</Category>") << true << 200
                                                        << QStringList{"<tt:Device>", "<tt:Media>"} << QStringList{};
        // No category at all also gives both.
        QTest::newRow("capabilities without a category") << capabilities("") << true << 200
                                                         << QStringList{"<tt:Device>", "<tt:Media>"} << QStringList{};
        QTest::newRow("the device's capabilities") << capabilities("<Category>Device</Category>") << true << 200
                                                   << QStringList{"<tt:Device>"} << QStringList{"<tt:Media>"};
        QTest::newRow("device and media") << capabilities("<Category>Device</Category><Category>Media</Category>") << true
                                          << 200 << QStringList{"<tt:Device>", "<tt:Media>"} << QStringList{};
        // A category the camera lacks is answered with 400 and an InvalidArgVal fault.
        QTest::newRow("a category the camera lacks") << capabilities("<Category>PTZ</Category>") << true << 400
                                                     << QStringList{"ter:InvalidArgVal"} << QStringList{"<tt:Device>"};
        QTest::newRow("services with their capabilities")
            << QString("<GetServices xmlns=\"%1\"><IncludeCapability>true</IncludeCapability></GetServices>").arg(device)
            << true << 200 << QStringList{"<tds:Namespace>" + device + "</tds:Namespace>", media, "<trt:Capabilities>"}
            << QStringList{};
        // Without IncludeCapability the services are listed with their addresses only, no
        // capabilities.
        QTest::newRow("services alone")
            << QString("<GetServices xmlns=\"%1\"><IncludeCapability>false</IncludeCapability></GetServices>").arg(device)
            << true << 200 << QStringList{media, "/onvif/media</tds:XAddr>"} << QStringList{"<tds:Capabilities>"};
        // Without a login, GetServices is refused with 401 and lists nothing.
        QTest::newRow("services without a login")
            << QString("<GetServices xmlns=\"%1\"><IncludeCapability>true</IncludeCapability></GetServices>").arg(device)
            << false << 401 << QStringList{} << QStringList{media};
    }
    void answersOtherClients()
    {
        QFETCH(QString, body);
        QFETCH(bool, login);
        QFETCH(int, status);
        QFETCH(QStringList, holds);
        QFETCH(QStringList, lacks);
        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.profiles = profiles("one");
        // The login is stamped with the camera's own time and a fixed nonce.
        const QString created = OnvifClient::stamp(device.deviceTime());
        const QString header = login ? OnvifClient::securityHeader(kUser, kPassword, "0123456789abcdef", created) : QString();
        // A plain HttpClient with a 5 s limit, run on the same fake clock as the peer.
        HttpClient http(clock, 5s);
        const Result<HttpReply> reply = test::await(http.send({.method = "POST",
                                                               .url = device.deviceUrl(),
                                                               .headers = {{"Content-Type", "application/soap+xml"}},
                                                               .body = OnvifClient::envelope(body, header).toUtf8()}));
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        const QString text = QString::fromUtf8(reply->body);
        for (const QString &held : holds)
            QVERIFY2(text.contains(held), qPrintable(held + " in " + text));
        for (const QString &lacked : lacks)
            QVERIFY2(!text.contains(lacked), qPrintable(lacked + " in " + text));
    }

    // An answer larger than 1 MiB is given up at once, not read to its end.
    void hugeAnswer()
    {
        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.profiles = profiles("one");
        // The GetProfiles answer is the one that grows too large.
        device.setup.hugeOn = "GetProfiles";
        const qint64 mark = Log::total();

        auto run = start(device.deviceUrl(), kUser, kPassword, clock);
        QTRY_VERIFY(run->done);

        QVERIFY(!run->result);
        const QStringList warnings = logSince(mark).filter("WARN  [onvif] no stream addresses: POST ");
        QCOMPARE(warnings.size(), 1);
        // The limit is 1048576 bytes, that is 1 MiB; GetProfiles goes to /onvif/media, which the
        // warning names.
        QVERIFY2(warnings.first().endsWith("/onvif/media: answer larger than 1048576 bytes"), qPrintable(warnings.first()));
    }

    // A camera whose answers no camera sends (the XML reader's time would grow with the square of
    // their size) ends the call as soon as one is refused unread.
    void hostileAnswers_data()
    {
        QTest::addColumn<QString>("body");
        QString attributes = "<trt:Profiles token=\"t\"";
        QString namespaces = "<trt:GetProfilesResponse";
        // The loop runs from 0 to kMostAttributes inclusive, giving one attribute, and one
        // namespace declaration, more than the limit.
        for (int i = 0; i <= OnvifClient::kMostAttributes; ++i) {
            attributes += QString(" a%1=\"v\"").arg(i);
            namespaces += QString(" xmlns:p%1=\"urn:p%1\"").arg(i);
        }
        QTest::newRow("a start tag of many attributes") << attributes + "></trt:Profiles>";
        // The extra namespaces are followed by 1000 small elements using one of them.
        QTest::newRow("many namespace declarations")
            << namespaces + ">" + QString("<p0:x/>").repeated(1000) + "</trt:GetProfilesResponse>";
    }
    void hostileAnswers()
    {
        QFETCH(QString, body);
        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.profiles = profiles("one");
        // Every answer, the clock's included, is this body.
        device.setup.everyBody = body;
        const qint64 mark = Log::total();

        auto run = start(device.deviceUrl(), kUser, kPassword, clock);
        QTRY_VERIFY(run->done);

        QVERIFY(!run->result);
        // The refused clock answer does not end the call; the refused GetCapabilities answer does.
        QCOMPARE(device.operations(), QStringList({"GetSystemDateAndTime", "GetCapabilities"}));
        // The clock's refusal only leaves the camera's clock unread.
        QCOMPARE(device.calls().last().created, OnvifClient::stamp(clock.now()));
        const QStringList lines = logSince(mark).filter("[onvif]");
        // The call leaves exactly one [onvif] line.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith("WARN  [onvif] no stream addresses: not a camera answer"), qPrintable(lines.first()));
    }

    // The answers are read on threads of their own: a camera is read while every thread of Qt's
    // global pool, which draws the graphics and writes the settings, is held.
    void readsBesideTheGlobalPool()
    {
        QThreadPool &global = *QThreadPool::globalInstance();
        QSemaphore held;
        // Releases the blocked tasks and waits for them even when a check fails partway through.
        const auto release = qScopeGuard([&] {
            held.release(global.maxThreadCount());
            global.waitForDone();
        });
        // Each task blocks on the semaphore, so all the pool's threads stay busy.
        for (int i = 0; i < global.maxThreadCount(); ++i)
            global.start([&held] { held.acquire(); });
        // The call starts only once every thread of the global pool is taken.
        QTRY_COMPARE(global.activeThreadCount(), global.maxThreadCount());

        test::FakeClock clock;
        OnvifDevicePeer device(clock, kUser, kPassword);
        device.setup.profiles = profiles("one");
        // The call can only finish if reading the answers does not wait for a thread of the global
        // pool.
        auto run = start(device.deviceUrl(), kUser, kPassword, clock);
        QTRY_VERIFY(run->done);

        QVERIFY(run->result);
        QCOMPARE(run->result->main, QStringLiteral("rtsp://127.0.0.1:554/live"));
    }

    // No camera at the address: the call ends with nothing and says why in the log.
    void nobodyThere()
    {
        test::FakeClock clock;
        QUrl address;
        {
            // The peer is destroyed at the end of this scope, so nothing answers at its URL
            // afterwards.
            OnvifDevicePeer gone(clock, kUser, kPassword);
            address = gone.deviceUrl();
        }
        const qint64 mark = Log::total();
        auto run = start(address, kUser, kPassword, clock);
        QTRY_VERIFY(run->done);
        QVERIFY(!run->result);
        // The warning starts with the POST to the address that had no peer, and exactly one is
        // logged.
        QCOMPARE(logSince(mark).filter("WARN  [onvif] no stream addresses: POST " + address.toString() + ": ").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestOnvifDevice)
#include "test_onvif_device.moc"
