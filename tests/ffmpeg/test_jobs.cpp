// The one-at-a-time chain of preview and probe jobs, and the engine's start-up check of FFmpeg.
#include "services/ffmpeg/job_chain.h"

#include "fake_ffmpeg.h"
#include "live_engine_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <QCoroSignal>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace beamup;
using namespace beamup::test;

namespace {

// Holds a job until the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

// Hands `job` to the chain and notes its result, or that it failed.
QCoro::Task<> callAndRecord(JobChain &chain, QStringList &events, int i, std::function<QCoro::Task<int>()> job)
{
    try {
        const int result = co_await chain.run<int>(job);
        events << QStringLiteral("result %1: %2").arg(i).arg(result);
    } catch (const std::runtime_error &) {
        events << QStringLiteral("failed %1").arg(i);
    }
}

} // namespace

class TestJobs : public QObject {
    Q_OBJECT

private slots:
    void chainRunsJobsOneAtATimeInOrder_data()
    {
        QTest::addColumn<int>("failing");
        QTest::newRow("none fails") << -1;
        QTest::newRow("the first fails") << 0;
        QTest::newRow("the middle one fails") << 1;
        QTest::newRow("the last fails") << 2;
    }

    void chainRunsJobsOneAtATimeInOrder()
    {
        QFETCH(int, failing);
        JobChain chain;
        Gate gates[3];
        QStringList events;
        std::vector<QCoro::Task<>> callers;

        for (int i = 0; i < 3; ++i) {
            const std::function<QCoro::Task<int>()> job = [&, i]() -> QCoro::Task<int> {
                events << QStringLiteral("start %1").arg(i);
                co_await qCoro(&gates[i], &Gate::opened);
                events << QStringLiteral("end %1").arg(i);
                if (i == failing)
                    throw std::runtime_error("job failed");
                co_return i * 10;
            };
            callers.push_back(callAndRecord(chain, events, i, job));
        }

        // Only the first job runs until it completes.
        QCOMPARE(events, QStringList{QStringLiteral("start 0")});
        gates[1].open();
        gates[2].open();
        QCoreApplication::processEvents();
        QCOMPARE(events, QStringList{QStringLiteral("start 0")});

        QStringList expected{QStringLiteral("start 0")};
        for (int i = 0; i < 3; ++i) {
            gates[i].open();
            expected << QStringLiteral("end %1").arg(i);
            if (i == failing)
                expected << QStringLiteral("failed %1").arg(i);
            else
                expected << QStringLiteral("result %1: %2").arg(i).arg(i * 10);
            if (i < 2)
                expected << QStringLiteral("start %1").arg(i + 1);
            QTRY_COMPARE(events, expected);
        }
    }

    // Jobs that end without waiting pass the turn on several times in one turn of the event loop,
    // while later jobs wait for theirs: each waiting job runs once, in order, and nothing is
    // resumed after its caller has ended (under a memory checker, a turn handed to a waiter that
    // was already gone shows as a use of freed memory).
    void quickJobsPassTheTurnSeveralTimesWhileOthersWait()
    {
        JobChain chain;
        Gate gate;
        QStringList events;
        std::vector<QCoro::Task<>> callers;
        for (int i = 0; i < 5; ++i) {
            const std::function<QCoro::Task<int>()> job = [&, i]() -> QCoro::Task<int> {
                events << QStringLiteral("start %1").arg(i);
                if (i == 0)
                    co_await qCoro(&gate, &Gate::opened);
                co_return i;
            };
            callers.push_back(callAndRecord(chain, events, i, job));
        }
        gate.open();
        QStringList expected;
        for (int i = 0; i < 5; ++i)
            expected << QStringLiteral("start %1").arg(i) << QStringLiteral("result %1: %1").arg(i);
        QTRY_COMPARE(events, expected);
        // Whatever the chain still had queued for the jobs that ended is delivered now.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        QCOMPARE(events, expected);
        // A job handed in afterwards runs at once, as the chain is idle.
        callers.push_back(callAndRecord(chain, events, 5, [&]() -> QCoro::Task<int> { co_return 5; }));
        QCOMPARE(events.last(), QStringLiteral("result 5: 5"));
    }

    void prepareChecksFfmpeg_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("runs");
        QTest::newRow("no such program") << QStringLiteral("no-ffmpeg") << false;
        QTest::newRow("not a program") << QStringLiteral("not-a-program") << false;
        QTest::newRow("a working FFmpeg") << QStandardPaths::findExecutable(QStringLiteral("ffmpeg")) << true;
    }

    void prepareChecksFfmpeg()
    {
        QFETCH(QString, program);
        QFETCH(bool, runs);
        EngineRig rig;
        QFile notAProgram(rig.folders.root() + QStringLiteral("/not-a-program"));
        QVERIFY(notAProgram.open(QIODevice::WriteOnly));
        notAProgram.write("text");
        notAProgram.close();
        FfmpegLocator::useForTests(QFileInfo(program).isAbsolute() ? program : rig.folders.root() + QLatin1Char('/') + program);

        const Result<void> result = await(rig.engine->prepare());

        QCOMPARE(result.has_value(), runs);
        if (!runs) {
            QCOMPARE(result.error().message,
                     QStringLiteral("A required video component is missing, so the app cannot start. Try reinstalling it."));
            QCOMPARE(result.error().detail, QStringLiteral("ffmpeg not found or not executable"));
        }
    }

    // The preview reads a camera's kept probe; only probeCamera probes again.
    void previewReadsTheProbeCacheAndProbeCameraRefreshesIt()
    {
        EngineRig rig;
        const QString runs = rig.folders.root() + QStringLiteral("/runs.txt");
        FfmpegLocator::useForTests(
            test::writeFakeFfmpeg(rig.folders.root(), QStringLiteral("echo \"$*\" >> '%1'\nexit 1").arg(runs)));
        const auto probes = [&] {
            QFile file(runs);
            if (!file.open(QIODevice::ReadOnly))
                return 0;
            return int(QString::fromUtf8(file.readAll()).count(QStringLiteral("-timeout 5000000 -i")));
        };
        const CaptureDevice camera{.name = "Yard", .altName = "beamup:net:1", .kind = DeviceKind::video,
                                   .url = "rtsp://127.0.0.1:1/x"};

        await(rig.engine->showPreview(camera, 30, 720));
        QCOMPARE(probes(), 1);
        await(rig.engine->showPreview(camera, 25, 480));
        QCOMPARE(probes(), 1);
        const CameraProbe probe = await(rig.engine->probeCamera(camera));
        QVERIFY(probe.problem);
        QCOMPARE(probes(), 2);
        await(rig.engine->showPreview(camera, 30, 720));
        QCOMPARE(probes(), 2);
    }

    // A preview no screen shows doesn't run: watched no more, it stops; a camera or quality
    // chosen meanwhile starts none; watched again, it starts with the last choice.
    void previewRunsOnlyWhileWatched()
    {
        EngineRig rig;
        const QString runs = rig.folders.root() + QStringLiteral("/runs.txt");
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            rig.folders.root(),
            QStringLiteral("echo \"$*\" >> '%1'\ncase \"$*\" in *rawvideo*) exec sleep 30;; esac\nexit 1").arg(runs)));
        const auto previews = [&](const QString &size) {
            QFile file(runs);
            if (!file.open(QIODevice::ReadOnly))
                return 0;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            return int(std::ranges::count_if(lines, [&](const QString &line) {
                return line.contains(QStringLiteral("rawvideo")) && line.contains(size);
            }));
        };
        const CaptureDevice camera = CaptureDevice::testPicture();

        // The preview's FFmpeg, as a process of the feed.
        const auto running = [&] { return !rig.feed.findChildren<QProcess *>().isEmpty(); };

        await(rig.engine->showPreview(camera, 30, 720));
        QTRY_COMPARE(previews(QStringLiteral("rate=30")), 1);
        QVERIFY(running());
        await(rig.engine->setPreviewWatched(false));
        QTRY_VERIFY(!running());
        await(rig.engine->showPreview(camera, 25, 720));
        await(rig.engine->probeCamera(camera));
        QVERIFY(!running());
        await(rig.engine->setPreviewWatched(true));
        QTRY_COMPARE(previews(QStringLiteral("rate=25")), 1);
        QVERIFY(running());
        QCOMPARE(previews(QStringLiteral("rate=30")), 1);
        await(rig.engine->setPreviewWatched(false));
        QTRY_VERIFY(!running());
    }
};

QTEST_GUILESS_MAIN(TestJobs)
#include "test_jobs.moc"
