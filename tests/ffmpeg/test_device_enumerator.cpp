/*
 * Checks how DeviceEnumerator reads FFmpeg's device listings and what it hands on. parse turns a
 * report's text into CaptureDevice entries, and the CaptureDeviceList views split them into
 * cameras and microphones. withStandIns swaps in a test picture and silence when no camera is
 * found, and list runs a fake FFmpeg script from start to end. Each result is flattened by
 * describe into strings, so a failed comparison shows readable text and also checks order.
 */
#include "services/ffmpeg/device_enumerator.h"
#include "services/ffmpeg/ffmpeg_locator.h"

#include "core/log.h"
#include "fake_ffmpeg.h"
#include "fixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace beamup;

namespace {

// "name|altName|kind" for each device, "-" for no alternative name.
QStringList describe(const QList<CaptureDevice> &devices)
{
    // One string per device, in the order given, so a comparison also catches devices that come
    // out reordered.
    QStringList out;
    for (const CaptureDevice &d : devices)
        out << d.name + "|" + d.altName.value_or("-") + "|" + deviceKindName(d.kind);
    return out;
}

// altName stays empty here, so describe prints "-" for every device made this way.
CaptureDevice device(const QString &name, DeviceKind kind)
{
    CaptureDevice d;
    d.name = name;
    d.kind = kind;
    return d;
}

} // namespace

class TestDeviceEnumerator : public QObject {
    Q_OBJECT

private slots:
    // The log is reset before each test, so Log::total and test::logSince count only the lines
    // that test wrote.
    void init() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }
    // list() points the locator at a fake program in a temporary directory; resetting it keeps
    // that path from reaching the next test.
    void cleanup() { FfmpegLocator::resetForTests(); }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        // The second device has no alternative name, so its entry reads "-".
        QTest::newRow("older layout: kinds from the section headers")
            << test::fixture("dshow_devices_old.txt")
            << QStringList{R"(Integrated Camera|@device_pnp_\\?\usb#vid_04f2&pid_b6d9&mi_00#6&1a2b&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global|video)",
                           "OBS Virtual Camera|-|video",
                           R"(Microphone Array (Realtek(R) Audio)|@device_cm_{33D9A762-90C8-11D0-BD43-00A0C911CE86}\wave_{5A8C1B2D-0000-0000-0000-000000000000}|audio)"};
        // Devices whose listed kind is one of the two ignored ones come out as unknown; names with
        // quotes and nested parentheses are kept whole.
        QTest::newRow("newer layout with CRLF: kinds in parentheses, two kinds ignored")
            << test::fixture("dshow_devices_new.txt")
            << QStringList{R"(Integrated Camera|@device_pnp_\\?\usb#vid_04f2&pid_b6d9&mi_00#6&1a2b&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global|video)",
                           R"(Microphone (Realtek(R) Audio)|@device_cm_{33D9A762-90C8-11D0-BD43-00A0C911CE86}\wave_{5A8C1B2D-0000-0000-0000-000000000001}|audio)",
                           R"(Virtual Cam|@device_sw_{860BB310-5D01-11D0-BD3B-00A0C911CE86}\{A3FCE0F5-3493-419F-958A-ABA1250EC20B}|unknown)",
                           R"(USB "Pro" Cam (2)|-|video)", "Line In|-|unknown"};
        // Neither empty text nor FFmpeg's error message is a failure: both give an empty list.
        QTest::newRow("empty report") << "" << QStringList{};
        QTest::newRow("FFmpeg without DirectShow") << "Unknown input format: 'dshow'\n" << QStringList{};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(DeviceEnumerator::parse(text)), expected);
    }

    void views()
    {
        const QList<CaptureDevice> list{device("A", DeviceKind::audio), device("U", DeviceKind::unknown),
                                        device("V", DeviceKind::video)};
        // Unknown devices count as cameras, and video devices come before them even though "U"
        // precedes "V" in the input.
        QCOMPARE(describe(CaptureDeviceList::cameras(list)), (QStringList{"V|-|video", "U|-|unknown"}));
        QCOMPARE(describe(CaptureDeviceList::microphones(list)), (QStringList{"A|-|audio"}));
    }

    void withStandIns_data()
    {
        QTest::addColumn<QList<CaptureDevice>>("devices");
        QTest::addColumn<bool>("kept");
        // A camera is present, so the list must come back unchanged, microphone included.
        QTest::newRow("a camera") << QList<CaptureDevice>{device("V", DeviceKind::video), device("A", DeviceKind::audio)} << true;
        QTest::newRow("a device of unknown kind counts as a camera") << QList<CaptureDevice>{device("U", DeviceKind::unknown)} << true;
        QTest::newRow("microphones only are dropped") << QList<CaptureDevice>{device("A", DeviceKind::audio)} << false;
        QTest::newRow("nothing") << QList<CaptureDevice>{} << false;
    }
    void withStandIns()
    {
        QFETCH(QList<CaptureDevice>, devices);
        QFETCH(bool, kept);
        // Taken before the call, so logSince sees only what withStandIns logs.
        const qint64 logStart = Log::total();
        const QList<CaptureDevice> result = DeviceEnumerator::withStandIns(devices);
        if (kept) {
            QCOMPARE(result, devices);
            QCOMPARE(test::logSince(logStart), QString());
            return;
        }
        QCOMPARE(describe(result), (QStringList{"Test picture (no camera found)|beamup:test-picture|video",
                                                "Silence (no microphone found)|beamup:silence|audio"}));
        QVERIFY(test::logSince(logStart).contains("WARN  [devices] no camera: offering the test picture"));
    }

    // The whole listing of this build: what was found is logged, and a PC without a camera gets
    // the stand-ins; a missing FFmpeg reads as a PC without devices.
    void list_data()
    {
        // An empty script makes the locator point at a path in the temporary directory that is
        // never created.
        QTest::addColumn<QString>("script"); // empty: no program at all
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QStringList>("expected");
        // The script answers on its third argument, printing one device line for v4l2 and one for
        // pulse; each alternative name comes out prefixed with that format, as in
        // "v4l2:/dev/video0".
        QTest::newRow("a camera and a microphone")
            << "case \"$3\" in v4l2) echo '* /dev/video0 [Cam] (none)';; pulse) echo '* mic [Desk Mic] (none)';; esac"
            << "INFO  [devices] found 2: Cam (video), Desk Mic (audio)"
            << QStringList{"Cam|v4l2:/dev/video0|video", "Desk Mic|pulse:mic|audio"};
        QTest::newRow("no camera") << "case \"$3\" in pulse) echo '* mic [Desk Mic] (none)';; esac"
                                   << "WARN  [devices] no camera: offering the test picture"
                                   << QStringList{"Test picture (no camera found)|beamup:test-picture|video",
                                                  "Silence (no microphone found)|beamup:silence|audio"};
        QTest::newRow("no ffmpeg") << QString() << "INFO  [devices] found no cameras or microphones"
                                   << QStringList{"Test picture (no camera found)|beamup:test-picture|video",
                                                  "Silence (no microphone found)|beamup:silence|audio"};
    }
    void list()
    {
        QFETCH(QString, script);
        QFETCH(QString, logLine);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        // dir must outlive the call to list(), since the fake program is written inside it.
        FfmpegLocator::useForTests(script.isEmpty() ? dir.filePath("missing") : test::writeFakeFfmpeg(dir.path(), script));
        const qint64 logStart = Log::total();
        // waitFor runs the coroutine to completion on the event loop before the checks below.
        const Result<QList<CaptureDevice>> listed = QCoro::waitFor(DeviceEnumerator::list());
        QVERIFY(listed);
        QCOMPARE(describe(*listed), expected);
        // On failure the whole log since logStart is printed, to show which line was written
        // instead.
        QVERIFY2(test::logSince(logStart).contains(logLine), qPrintable(test::logSince(logStart)));
    }
};

QTEST_GUILESS_MAIN(TestDeviceEnumerator)
#include "test_device_enumerator.moc"
