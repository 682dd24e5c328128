/*
 * Tests DevicesView over a ControllerFixture's controller: the camera and microphone entries it
 * exposes as QVariant maps, the device chosen for each, which change notifications it raises, and
 * how its operations act on devices named by id. Each test fills the fixture's engine devices,
 * settings and secure store before f.ready(), and only then builds the view, so the view reads the
 * prepared state. Data-driven rows pair a setup with the exact entries expected. Results of
 * operations are read back from the controller or settings rather than the view.
 */
#include "controller_views_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

// Builds the map that one picker entry must equal; QVariantMap equality compares every key and
// value, so an extra or missing key in the view's entry fails the row.
QVariantMap device(const QString &id, const QString &name, bool isNetwork, bool isCameraSound, bool isTest)
{
    return {{"id", id}, {"name", name}, {"isNetwork", isNetwork}, {"isCameraSound", isCameraSound}, {"isTest", isTest}};
}

} // namespace

class TestDevicesView : public QObject {
    Q_OBJECT

private slots:
    // The devices as the pickers get them: never a network camera's address, which holds the
    // camera's password.
    void devices_data()
    {
        // When false, the row skips the setup below and the engine's default devices are used.
        QTest::addColumn<bool>("pcCameras");
        QTest::addColumn<QVariantList>("cameras");
        QTest::addColumn<QVariantList>("microphones");
        QTest::addColumn<QVariantMap>("camera");
        QTest::addColumn<QVariantMap>("microphone");

        const QVariantMap front = device("@device_pnp_Front", "Front", false, false, false);
        const QVariantMap yardCamera = device(kYardId, "Yard", true, false, false);
        const QVariantMap sound = device(CaptureDevice::kCameraSoundId, "The camera's own sound", false, true, false);
        const QVariantMap silence =
            device(CaptureDevice::kSilenceId, "Silence (no microphone found)", false, false, true);
        const QVariantMap testPicture =
            device(CaptureDevice::kTestPictureId, "Test picture (no camera found)", false, false, true);
        // The engine also lists the test picture, yet the expected cameras leave it out when a
        // real camera exists; silence stays among the microphones, after the camera's own sound.
        QTest::newRow("network camera with sound chosen")
            << true << QVariantList{front, yardCamera} << QVariantList{sound, silence} << yardCamera << sound;
        // With no devices set up, the test picture and silence are the only entries and are the
        // ones chosen.
        QTest::newRow("nothing plugged in") << false << QVariantList{testPicture} << QVariantList{silence}
                                            << testPicture << silence;
    }
    void devices()
    {
        QFETCH(bool, pcCameras);
        QFETCH(QVariantList, cameras);
        QFETCH(QVariantList, microphones);
        QFETCH(QVariantMap, camera);
        QFETCH(QVariantMap, microphone);

        ControllerFixture f;
        if (pcCameras) {
            f.engine.devices =
                QList<CaptureDevice>{localCamera("Front"), CaptureDevice::testPicture(), CaptureDevice::silence()};
            QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
            // The secret is written so the loop at the end can catch it leaking into any entry's
            // value.
            QCoro::waitFor(f.secure->write("netcam.a1b2c3d4e5f6", "camera-password"));
            QCoro::waitFor(f.settings->setCameraId(kYardId));
            // The probe reporting audio is what the first row's "camera's own sound" microphone
            // depends on.
            f.engine.probes[kYardId].hasAudio = true;
            f.engine.probes[kYardId].modes.append(CameraMode{.codec = "h264",
                                                             .pixelFormat = std::nullopt,
                                                             .width = 1920,
                                                             .height = 1080,
                                                             .maxFps = 25,
                                                             .minFps = 25});
        }
        // The controller is made ready before the view exists, so the view's first read already
        // sees these devices.
        f.ready();
        DevicesView view(*f.controller);

        QCOMPARE(view.cameras(), cameras);
        QCOMPARE(view.microphones(), microphones);
        QCOMPARE(view.camera(), QVariant(camera));
        QCOMPARE(view.microphone(), QVariant(microphone));
        // Every value of every entry is checked as text, whatever its key.
        for (const QVariant &entry : view.cameras() + view.microphones()) {
            for (const QVariant &value : entry.toMap())
                QVERIFY(!value.toString().contains("camera-password"));
        }
    }

    // The chosen camera and microphone are null when none is chosen, and the texts that may be
    // absent are empty.
    void nothingChosen()
    {
        ControllerFixture f;
        // Listing the devices fails, so there is nothing to choose from.
        f.engine.devices = std::unexpected(AppError{"The devices could not be listed.", "timed out", false});
        f.ready();
        DevicesView view(*f.controller);

        QVERIFY(isNull(view.camera()));
        QVERIFY(isNull(view.microphone()));
        QCOMPARE(view.cameras(), QVariantList());
        // These two are empty strings, not null, unlike the chosen devices above.
        QCOMPARE(view.streamQuality(), QString());
        QCOMPARE(view.cameraProblem(), QString());
    }

    // Choosing another camera tells of the camera and what follows from it, not of the lists or
    // the microphone; a change elsewhere in the controller tells of nothing here.
    void notifiesWhatChanged()
    {
        ControllerFixture f;
        f.engine.devices = QList<CaptureDevice>{localCamera("Front"), localCamera("Rear"), CaptureDevice::silence()};
        f.ready();
        DevicesView view(*f.controller);
        // Notified records the names of the view's properties that announce a change, in order.
        Notified notified(&view);

        // A title change belongs to the controller only; the view must stay silent about it.
        ControllerFixture::wait(f.controller->setTitle(QStringLiteral("Wall cloud")));
        QCOMPARE(notified.names(), QStringList());

        view.setCamera(QStringLiteral("@device_pnp_Rear"));
        // The choice is told once it is saved.
        ControllerFixture::wait(f.settings->flush());
        // Lets queued signals arrive before the recorded names are checked.
        ControllerFixture::settle();
        QVERIFY(notified.names().contains("camera"));
        QVERIFY(!notified.names().contains("cameras"));
        QVERIFY(!notified.names().contains("microphones"));
        QVERIFY(!notified.names().contains("microphone"));
    }

    // The level has a signal of its own and leaves the rest alone.
    void micLevel_data()
    {
        // An absent level must come out of the view as a null QVariant, not as zero.
        QTest::addColumn<std::optional<double>>("level");
        QTest::newRow("nothing measured") << std::optional<double>();
        QTest::newRow("silent") << std::optional<double>(0.0);
        QTest::newRow("loud") << std::optional<double>(0.93);
    }
    void micLevel()
    {
        QFETCH(std::optional<double>, level);

        ControllerFixture f;
        f.ready();
        DevicesView view(*f.controller);
        Notified notified(&view);
        f.engine.level = level;
        // The signal is raised by hand, because the engine's level field does not notify on its
        // own.
        emit f.engine.micLevelChanged();

        QCOMPARE(notified.names(), QStringList{"micLevel"});
        if (level)
            QCOMPARE(view.micLevel(), QVariant(*level));
        else
            QVERIFY(isNull(view.micLevel()));
    }

    // Operations name the device by id; an id that isn't listed does nothing.
    void operationsById_data()
    {
        // After is the id read back afterwards; for removals, the remaining network camera ids
        // joined by commas.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("after");

        QTest::newRow("camera") << "setCamera" << "@device_pnp_Rear" << "@device_pnp_Rear";
        // An unlisted id leaves the first camera, Front, chosen.
        QTest::newRow("camera not listed") << "setCamera" << "@device_pnp_Gone" << "@device_pnp_Front";
        QTest::newRow("microphone") << "setMicrophone" << CaptureDevice::kSilenceId << CaptureDevice::kSilenceId;
        // The default microphone is Desk, the first audio device listed.
        QTest::newRow("microphone not listed") << "setMicrophone" << "@device_cm_Gone" << "@device_cm_Desk";
        // Removing the only network camera leaves an empty list, so the joined ids are "".
        QTest::newRow("forget network camera") << "removeNetworkCamera" << kYardId << "";
        // The settings hold the bare id, but the view wants the full kYardId, so nothing is
        // removed.
        QTest::newRow("network camera id without its prefix")
            << "removeNetworkCamera" << "a1b2c3d4e5f6" << "a1b2c3d4e5f6";
    }
    void operationsById()
    {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(QString, after);

        ControllerFixture f;
        f.engine.devices = QList<CaptureDevice>{
            localCamera("Front"), localCamera("Rear"),
            {.name = "Desk", .altName = QStringLiteral("@device_cm_Desk"), .kind = DeviceKind::audio},
            CaptureDevice::silence()};
        // The network camera is saved before f.ready() so the controller starts with it.
        QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
        f.ready();
        AppController &c = *f.controller;
        DevicesView view(c);

        if (operation == "setCamera")
            view.setCamera(id);
        if (operation == "setMicrophone")
            view.setMicrophone(id);
        if (operation == "removeNetworkCamera")
            view.removeNetworkCamera(id);
        ControllerFixture::settle();

        // Reads the outcome from the controller or settings, so the check does not rely on the
        // view's own report.
        const auto observed = [&]() -> QString {
            if (operation == "setCamera")
                return c.camera()->id();
            if (operation == "setMicrophone")
                return c.microphone()->id();
            QStringList ids;
            for (const NetworkCamera &camera : f.settings->networkCameras())
                ids.append(camera.id);
            return ids.join(',');
        };
        // Retries until the value matches, since the operations finish asynchronously.
        QTRY_COMPARE(observed(), after);
    }
};

// No GUI application is needed, as no window is shown.
QTEST_GUILESS_MAIN(TestDevicesView)
#include "test_devices_view.moc"
