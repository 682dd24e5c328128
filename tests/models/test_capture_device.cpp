#include "models/capture_device.h"

#include <QTest>

using namespace beamup;

class TestCaptureDevice : public QObject {
    Q_OBJECT

private slots:
    void kinds_data()
    {
        QTest::addColumn<CaptureDevice>("device");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("isTest");
        QTest::addColumn<bool>("isCameraSound");
        QTest::addColumn<bool>("isDshow");
        QTest::newRow("listed with alt name")
            << CaptureDevice{.name = "Cam", .altName = "x", .kind = DeviceKind::video} << "x" << false << false << true;
        QTest::newRow("listed without alt name")
            << CaptureDevice{.name = "Cam", .kind = DeviceKind::video} << "name:Cam" << false << false << true;
        QTest::newRow("test picture") << CaptureDevice::testPicture() << "beamup:test-picture" << true << false << false;
        QTest::newRow("silence") << CaptureDevice::silence() << "beamup:silence" << true << false << false;
        QTest::newRow("camera sound") << CaptureDevice::cameraSound() << "beamup:camera-sound" << false << true << false;
        QTest::newRow("network camera")
            << CaptureDevice{.name = "Porch", .altName = "beamup:net:0a1b2c3d4e5f", .kind = DeviceKind::video,
                             .url = "rtsp://cam:554/stream1"}
            << "beamup:net:0a1b2c3d4e5f" << false << false << false;
        // A listed device called like a built-in id is still told apart by its id.
        QTest::newRow("name looks built in")
            << CaptureDevice{.name = "beamup:silence", .kind = DeviceKind::audio} << "name:beamup:silence" << false
            << false << true;
    }
    void kinds()
    {
        QFETCH(CaptureDevice, device);
        QFETCH(QString, id);
        QCOMPARE(device.id(), id);
        QTEST(device.isTest(), "isTest");
        QTEST(device.isCameraSound(), "isCameraSound");
        QTEST(device.isDshow(), "isDshow");
    }

    void textForm_data()
    {
        QTest::addColumn<CaptureDevice>("device");
        QTest::addColumn<QString>("text");
        QTest::newRow("test picture") << CaptureDevice::testPicture() << "Test picture (no camera found) (video)";
        QTest::newRow("silence") << CaptureDevice::silence() << "Silence (no microphone found) (audio)";
        QTest::newRow("camera sound") << CaptureDevice::cameraSound() << "The camera's own sound (audio)";
        QTest::newRow("unknown") << CaptureDevice{.name = "Thing", .kind = DeviceKind::unknown} << "Thing (unknown)";
        QTest::newRow("no login shown")
            << CaptureDevice{.name = "Porch", .kind = DeviceKind::video, .url = "rtsp://admin:secret-pass@cam:554/x"}
            << "Porch (video)";
    }
    void textForm()
    {
        QFETCH(CaptureDevice, device);
        QTEST(device.toString(), "text");
    }
};

QTEST_GUILESS_MAIN(TestCaptureDevice)
#include "test_capture_device.moc"
