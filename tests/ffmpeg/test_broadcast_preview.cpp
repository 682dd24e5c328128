// When the preview of a running broadcast starts: once its encoder has begun to produce (its first
// progress report), or after the fall-back when no report comes; never for an encoder stopped or
// ended before that; again for every encoder that follows. A scripted broadcast in virtual time,
// and a stand-in preview reader that shows one picture.
#include "fake_ffmpeg.h"
#include "live_engine_fixture.h"

#include <QChildEvent>
#include <QProcess>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;
using test::EngineRig;

namespace {

// What happens to the first encoder after it started.
enum class Then {
    progress,         // it reports its first media time
    nothing,          // it reports nothing
    stop,             // the user stops before any report (one comes while it quits)
    endsWithoutReport // it fails before any report
};

// What follows once the first encoder's preview runs.
enum class Next {
    modeRetry,    // the camera refused its mode: a new encoder at once
    droppedUpload // the relay upload dropped: the encoder is replaced after a wait
};

const CameraMode kMode{.codec = QStringLiteral("mjpeg"), .pixelFormat = std::nullopt, .width = 1280, .height = 720, .maxFps = 30, .minFps = 5};

// The engine with a stand-in FFmpeg for the preview's reader: each start notes its arguments,
// hands over one 640x360 picture and waits to be ended. Counts the readers the feed makes as it
// makes them (its processes are the only children it makes after its own construction).
struct PreviewRig : EngineRig, QObject {
    QString starts = folders.root() + QStringLiteral("/reader-starts");
    int readersMade = 0;

    PreviewRig()
    {
        const QString script = QStringLiteral("echo \"$*\" >> '%1'\nhead -c %2 /dev/zero\nexec sleep 60").arg(starts).arg(640 * 360 * 4);
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(folders.root() + QStringLiteral("/bin"), script));
        feed.installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        readersMade += event->type() == QEvent::ChildAdded;
        return false;
    }

    // The arguments of every reader that ran, in order.
    [[nodiscard]] QStringList readerArguments() const
    {
        QFile file(starts);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The preview shows what the newest reader read from the newest encoder's copy.
    [[nodiscard]] bool showsTheNewestCopy() const
    {
        if (!QTest::qWaitFor([&] { return readerArguments().size() == readersMade && engine->preview(); }, 10000))
            return false;
        const QString port = trace()->arguments.join(u' ').section(QStringLiteral("udp://127.0.0.1:"), 1).section(u'?', 0, 0);
        return readerArguments().last().contains(QStringLiteral("udp://127.0.0.1:") + port + u'?')
            && engine->preview()->width == 640 && engine->preview()->height == 360;
    }
};

} // namespace

Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(Next)

class TestBroadcastPreview : public QObject {
    Q_OBJECT

private slots:
    void startsOnceTheEncoderProduces_data()
    {
        QTest::addColumn<Then>("then");
        QTest::addColumn<bool>("started");
        QTest::newRow("at the first progress report") << Then::progress << true;
        QTest::newRow("after the fall-back without one") << Then::nothing << true;
        QTest::newRow("never after a stop before it") << Then::stop << false;
        QTest::newRow("never for an encoder that ended before it") << Then::endsWithoutReport << false;
    }

    void startsOnceTheEncoderProduces()
    {
        QFETCH(Then, then);
        QFETCH(bool, started);
        PreviewRig rig;
        QVERIFY(rig.start({test::directTarget(QStringLiteral("alpha_key_0123456789"))}));

        // Starting: nothing beside the encoder.
        rig.clock.advance(BroadcastPreview::kFallBack - 1ms);
        rig.settle();
        QCOMPARE(rig.readersMade, 0);

        switch (then) {
        case Then::progress:
            rig.mediaAt(33'333);
            break;
        case Then::nothing:
            rig.clock.advance(1ms);
            break;
        case Then::stop: {
            bool stopped = false;
            QCoro::connect(rig.engine->stop(), QCoreApplication::instance(), [&] { stopped = true; });
            rig.mediaAt(33'333);
            QTRY_VERIFY(stopped);
            QCOMPARE(rig.engine->status().phase, LivePhase::idle);
            break;
        }
        case Then::endsWithoutReport:
            rig.process()->exit(1);
            QCOMPARE(rig.engine->status().phase, LivePhase::failed);
            break;
        }
        QCOMPARE(rig.readersMade, started ? 1 : 0);
        if (!started) {
            rig.clock.advance(BroadcastPreview::kFallBack * 2);
            rig.settle();
            QCOMPARE(rig.readersMade, 0);
            QCOMPARE(rig.clock.activeTimers(), 0);
            return;
        }
        QVERIFY(rig.showsTheNewestCopy());
        // Later reports start nothing more.
        rig.mediaAt(533'333);
        rig.clock.advance(BroadcastPreview::kFallBack * 2);
        rig.settle();
        QCOMPARE(rig.readersMade, 1);
    }

    // Every encoder that takes over gets its preview the same way: the reader of the encoder before
    // runs on, and the preview shows its last picture, until the new encoder produces; then a new
    // reader follows the new encoder.
    void startsAgainForTheNextEncoder_data()
    {
        QTest::addColumn<Next>("next");
        QTest::newRow("camera refused its mode") << Next::modeRetry;
        QTest::newRow("relay upload dropped") << Next::droppedUpload;
    }

    void startsAgainForTheNextEncoder()
    {
        QFETCH(Next, next);
        PreviewRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}, std::nullopt, kMode));
        rig.mediaAt(33'333);
        QVERIFY(rig.showsTheNewestCopy());

        const int before = rig.spawned();
        if (next == Next::modeRetry) {
            rig.process()->warn(QStringLiteral("[dshow @ 0x1] Could not set video options"));
            rig.process()->exit(1);
        } else {
            rig.process()->warn(QStringLiteral("[tee @ 0x1] Slave muxer #0 failed: Broken pipe, continuing with 1/2 slaves."));
            rig.settle();
            QVERIFY(rig.clock.runUntil([&] { return rig.spawned() > before; }, 60s));
        }
        QCOMPARE(rig.spawned(), before + 1);
        QCOMPARE(rig.engine->status().phase, LivePhase::live);

        rig.clock.advance(BroadcastPreview::kFallBack - 1ms);
        rig.settle();
        QCOMPARE(rig.readersMade, 1);
        QVERIFY(rig.engine->preview());
        rig.mediaAt(33'333);
        QTRY_COMPARE(rig.readersMade, 2);
        QVERIFY(rig.showsTheNewestCopy());
    }
};

QTEST_GUILESS_MAIN(TestBroadcastPreview)
#include "test_broadcast_preview.moc"
