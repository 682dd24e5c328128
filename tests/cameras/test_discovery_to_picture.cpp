// A camera found by discovery, its stream address read over ONVIF and its picture read by FFmpeg,
// all for real: the camera (WS-Discovery, ONVIF and RTSP) lives in network namespace "cam", the
// application's side in "app", joined by a veth pair made by the test.
#include "services/cameras/camera_discovery.h"
#include "services/cameras/onvif_client.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/network_input.h"

#include "core/log.h"
#include "discovery_responder_peer.h"
#include "network_namespaces.h"
#include "onvif_device_peer.h"
#include "rtsp_camera_peer.h"

#include <QTest>

#include <QCoroTask>

using namespace beamup;
using test::DiscoveryResponderPeer;
using test::InNamespace;

namespace {

// The camera's address in the "cam" namespace. The test expects discovery, the ONVIF stream
// addresses and the final probe to all name this host.
const QString kCameraHost = QStringLiteral("10.77.5.50");

// Waits for a task on the real clock, at most `seconds`.
template <typename T>
std::optional<T> wait(QCoro::Task<T> task, int seconds)
{
    // Stays empty if the task has not finished within the time, so every caller QVERIFYs the
    // optional before reading it.
    std::optional<T> value;
    // The continuation runs on this thread's event loop, which qWaitFor keeps spinning until the
    // value arrives or the milliseconds run out.
    QCoro::connect(std::move(task), QCoreApplication::instance(), [&](T result) { value = std::move(result); });
    (void)QTest::qWaitFor([&] { return value.has_value(); }, seconds * 1000);
    return value;
}

} // namespace

// Runs the whole chain on a real network: discovery, then ONVIF, then FFmpeg, each step fed by the
// previous step's result.
class TestDiscoveryToPicture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Starts from an empty log, which the end of the test searches for the camera's password.
        Log::resetForTests(nullptr, true);
        // NetworkInput::probe below runs the ffmpeg command for real.
        FfmpegLocator::useForTests("ffmpeg");
    }

    void foundCameraPlays()
    {
        test::NetworkNamespaces namespaces;
        if (!(namespaces.add("app") && namespaces.add("cam")
              && namespaces.link("app", "10.77.5.7/24", "cam", kCameraHost + "/24")
              && namespaces.ip("app", {"route", "add", "224.0.0.0/4", "dev", "eth0"})))
            QFAIL(qPrintable("no network namespaces: " + namespaces.reason()));

        // The RTSP server is bound to the camera's address in "cam".
        test::RtspCameraPeer rtsp(kCameraHost);
        // The ONVIF device takes the RTSP peer's login, so the same user and password open both
        // the ONVIF calls and the stream.
        test::OnvifDevicePeer onvif(Clock::system(), test::RtspCameraPeer::user(), test::RtspCameraPeer::password());
        // Each probe gets one ProbeMatch that echoes the probe's message id and gives the ONVIF
        // device URL as the address. Its scopes carry the name, hardware and maker, from which the
        // label and brand below are read.
        DiscoveryResponderPeer discovery([&onvif](const test::DiscoveryProbe &probe, int) {
            return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(
                probe.messageId, onvif.deviceUrl().toString(),
                "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Porch "
                "onvif://www.onvif.org/hardware/C200 onvif://www.onvif.org/manufacturer/TP-Link")};
        });
        {
            // The peers are started in this scope so their sockets live in "cam"; the scope closes
            // before "app" is entered.
            InNamespace cam(namespaces.name("cam"));
            QVERIFY(cam.entered());
            QVERIFY(rtsp.start());
            // The camera hands out its streams on the unspecified address, as many do.
            QUrl secure(rtsp.secureUrl({}, {}));
            secure.setHost("0.0.0.0");
            QUrl open(rtsp.videoUrl());
            open.setHost("0.0.0.0");
            // The camera's clock runs an hour behind this PC's, so the ONVIF logins face that
            // skew.
            onvif.setup.skew = std::chrono::seconds(-3600);
            // Profile_1, the larger at 640x360, is expected as the main stream; Profile_2 at
            // 320x180 as the lighter one.
            onvif.setup.profiles = {{.token = "Profile_1", .width = 640, .height = 360, .uri = secure.toString()},
                                    {.token = "Profile_2", .width = 320, .height = 180, .uri = open.toString()}};
            QVERIFY(onvif.listen(QHostAddress(kCameraHost)));
            // Discovery answers probes arriving on eth0 inside "cam".
            QVERIFY(discovery.start("eth0"));
        }

        InNamespace app(namespaces.name("app"));
        QVERIFY(app.entered());

        // Discovery gets 20 s of real time, and exactly one camera must answer.
        const std::optional<QList<FoundCamera>> found = wait(CameraDiscovery::find(), 20);
        QVERIFY(found);
        QCOMPARE(found->size(), 1);
        const FoundCamera &camera = found->first();
        // The label joins the name and hardware scopes and puts the host in parentheses.
        QCOMPARE(camera.label(), "Porch C200 (" + kCameraHost + ")");
        // The brand id comes from the scopes sent by the responder.
        QCOMPARE(camera.brand.id, QString("tapo"));
        QVERIFY(camera.xaddr);

        // Doubly optional: an empty outer value means the wait timed out; an empty inner value
        // means the client found no stream addresses.
        const std::optional<std::optional<OnvifStreams>> streams =
            wait(OnvifClient::streams(*camera.xaddr, test::RtspCameraPeer::user(), test::RtspCameraPeer::password()), 40);
        QVERIFY(streams && *streams);
        const OnvifStreams &addresses = **streams;
        QCOMPARE(QUrl(addresses.main).host(), kCameraHost);
        QCOMPARE(QUrl(addresses.sub.value_or(QString())).host(), kCameraHost);

        // The camera as the add-camera dialog makes it from the main address and the login typed.
        const std::optional<NetworkCamera::ParsedAddress> parsed = NetworkCamera::parse(addresses.main);
        QVERIFY(parsed);
        // The saved camera holds only the user; the password goes in separately through toDevice.
        const NetworkCamera saved{.id = "0123456789ab",
                                  .name = camera.name,
                                  .brandId = camera.brand.id,
                                  .host = parsed->host,
                                  .port = parsed->port,
                                  .path = parsed->path,
                                  .user = test::RtspCameraPeer::user()};
        // FFmpeg reads the main stream over RTSP for real, with up to 40 s to answer.
        const std::optional<CameraProbe> probe =
            wait(NetworkInput::probe(saved.toDevice(test::RtspCameraPeer::password())), 40);
        QVERIFY(probe);
        QVERIFY2(!probe->problem, qPrintable(probe->problem.value_or(QString())));
        // A single mode is expected: the main profile's 640x360.
        QCOMPARE(probe->modes.size(), 1);
        QCOMPARE(probe->modes.first().width, 640);
        QCOMPARE(probe->modes.first().height, 360);
        // Discovery, ONVIF and FFmpeg together must not have written the password into the log.
        QVERIFY(!Log::dump().contains(test::RtspCameraPeer::password()));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryToPicture)
#include "test_discovery_to_picture.moc"
