// A camera that moved to another address is found again by its MAC and its saved entry follows,
// all for real in network namespaces made by the test: the camera (ONVIF and RTSP) lives in "cam",
// the application's side in "app". The camera is added through the add-camera form over ONVIF
// and checked with FFmpeg; the controller saves it with the MAC the PC learnt. Then the camera
// takes another address, and the next start of the application finds it there.
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/network_input.h"
#include "state/app_controller.h"
#include "ui/camera/add_network_camera.h"

#include "controller_fixture.h"
#include "core/log.h"
#include "network_namespaces.h"
#include "onvif_device_peer.h"
#include "rtsp_camera_peer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using test::ControllerFixture;
using test::InNamespace;

namespace {

const QString kFirst = QStringLiteral("10.77.5.50");
const QString kMoved = QStringLiteral("10.77.5.51");

// The MAC of the camera's network interface, as the saved record writes it.
QString cameraMac(const test::NetworkNamespaces &namespaces)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {"-n", namespaces.name("cam"), "-o", "link", "show", "eth0"});
    ip.waitForFinished();
    const QString text = QString::fromLatin1(ip.readAllStandardOutput());
    const QString mac = text.section(QStringLiteral("link/ether "), 1).section(u' ', 0, 0);
    return mac.toLower().replace(u':', u'-');
}

} // namespace

class TestMovedCamera : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Log::resetForTests(nullptr, true);
        FfmpegLocator::useForTests("ffmpeg");
    }

    void foundAgainByItsMac()
    {
        test::NetworkNamespaces namespaces;
        if (!(namespaces.add("app") && namespaces.add("cam")
              && namespaces.link("app", "10.77.5.7/24", "cam", kFirst + "/24")))
            QFAIL(qPrintable("no network namespaces: " + namespaces.reason()));

        // The camera listens on every address it has, so it still answers once it moved.
        test::RtspCameraPeer rtsp(QStringLiteral("0.0.0.0"));
        test::OnvifDevicePeer onvif(Clock::system(), test::RtspCameraPeer::user(), test::RtspCameraPeer::password());
        {
            InNamespace cam(namespaces.name("cam"));
            QVERIFY(cam.entered());
            QVERIFY(rtsp.start());
            QUrl main(rtsp.secureUrl({}, {}));
            onvif.setup.profiles = {{.token = "Profile_1", .width = 640, .height = 360, .uri = main.toString()}};
            QVERIFY(onvif.listen(QHostAddress(kFirst)));
        }

        InNamespace app(namespaces.name("app"));
        QVERIFY(app.entered());
        ControllerFixture f;
        f.engine.prober = [&f](CaptureDevice device) {
            return NetworkInput::probe(std::move(device), Clock::system(), &f.engine);
        };
        f.cameraSearch = AppController::CameraSearch::onNetwork(Clock::system());
        AppController &first = f.ready();

        // Added as the dialog adds it: picked from the search, its stream read over ONVIF,
        // checked, saved.
        AddNetworkCamera::Services services = AddNetworkCamera::Services::of(first, Clock::system());
        const FoundCamera porch{.address = kFirst,
                                .name = QStringLiteral("Porch"),
                                .brand = CameraBrand::byId(QStringLiteral("tapo")),
                                .xaddr = onvif.deviceUrl()};
        services.find = [porch](QObject *) -> QCoro::Task<QList<FoundCamera>> { co_return {porch}; };
        AddNetworkCamera form(services);
        ControllerFixture::wait(form.lookFlow());
        QVERIFY(form.viaOnvif());
        form.setUser(test::RtspCameraPeer::user());
        form.setPassword(test::RtspCameraPeer::password());
        QSignalSpy added(&form, &AddNetworkCamera::added);
        ControllerFixture::wait(form.testAndAddFlow());
        QCOMPARE(form.error(), QString());
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().first().toString(), QStringLiteral("Added Porch: 640x360, no sound."));

        const QString mac = cameraMac(namespaces);
        QVERIFY(!mac.isEmpty());
        QCOMPARE(f.settings->networkCameras().size(), 1);
        const NetworkCamera saved = f.settings->networkCameras().first();
        QCOMPARE(saved.host, kFirst);
        QCOMPARE(saved.mac, std::optional(mac));

        // The router hands the camera another address; the PC forgets where the old one was.
        f.controller.reset();
        ControllerFixture::settle();
        QVERIFY(namespaces.ip("cam", {"addr", "del", kFirst + "/24", "dev", "eth0"}));
        QVERIFY(namespaces.ip("cam", {"addr", "add", kMoved + "/24", "dev", "eth0"}));
        QVERIFY(namespaces.ip("app", {"neigh", "flush", "all"}));

        // The next start can't reach it, looks for it and finds it by its MAC.
        AppController &next = f.ready();
        QTRY_VERIFY_WITH_TIMEOUT(next.info().has_value(), 60000);
        QCOMPARE(next.info(), std::optional<QString>("Found Porch at its new address."));
        const NetworkCamera moved = f.settings->networkCameras().first();
        QCOMPARE(moved.host, kMoved);
        QCOMPARE(moved.mac, std::optional(mac));
        QCOMPARE(moved.copyWith({.host = kFirst}), saved);
        QVERIFY(next.camera()->url->contains(kMoved));
        const QString log = Log::dump();
        QVERIFY2(log.contains("[netcam] looking for Porch: 1 answer on port "), qPrintable(log));
        QVERIFY(log.contains("[netcam] found Porch at its new address in "));
        // The camera's login went nowhere but the camera.
        QVERIFY(!log.contains(test::RtspCameraPeer::password()));
        f.controller.reset();
        ControllerFixture::settle();
    }
};

QTEST_GUILESS_MAIN(TestMovedCamera)
#include "test_moved_camera.moc"
