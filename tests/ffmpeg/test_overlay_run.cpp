// The graphics files of a broadcast: what is prepared for which destinations, that a file is
// rewritten only when its content changed, and always by a rename of a complete file written off
// the UI thread, in the order asked for, that a refresh which is still writing drops the next one,
// and that failures keep the old files.
#include "services/ffmpeg/overlay_run.h"

#include "core/log.h"
#include "fake_clock.h"
#include "test_folders.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <QCoroTask>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// Builds the key that both the test data and FakeSource use to name a picture size, width first:
// sizeKey(720, 1280) gives "720x1280", which is the tall shape.
QString sizeKey(int width, int height) { return QStringLiteral("%1x%2").arg(width).arg(height); }

// A graphics source with a frame per picture size, optionally slow to render.
class FakeSource final : public OverlaySource {
public:
    // The source keeps the clock so that render's delay runs on the test's fake clock. Time then
    // moves only when a test advances it; the clock must outlive the source.
    explicit FakeSource(Clock &clock)
        : _clock(clock)
    {
    }

    // Every render is recorded in `renders` before any wait. A test can therefore see that a
    // render has started while it is still waiting on the clock.
    QCoro::Task<OverlayFramePtr> render(int width, int height) override
    {
        const QString key = sizeKey(width, height);
        renders << key;
        // With the default zero delay no clock wait is started, so a prepare or refresh completes
        // without anyone advancing the clock.
        if (delay > 0ms)
            co_await _clock.sleep(delay, nullptr);
        // A size missing from `frames` yields a null pointer. Tests use this to stand for graphics
        // that are switched off.
        co_return frames.value(key);
    }

    // A copy: QCoro moves from a non-const lvalue given to co_return.
    QCoro::Task<QByteArray> tickerFont() override { co_return QByteArray(font); }

    // Frames keyed by sizeKey. Tests swap entries between calls to change what the next render
    // returns.
    QHash<QString, OverlayFramePtr> frames;
    QByteArray font = QByteArrayLiteral("font bytes");
    // How long each render waits on the fake clock. Busy and dropped-run tests set it to keep a
    // refresh in progress.
    std::chrono::milliseconds delay{0};
    // The sizes asked for, in order, with one entry per render call.
    QStringList renders;

private:
    // A reference, not a copy, so that advancing the test's clock wakes a render that is waiting.
    Clock &_clock;
};

// A frame with these picture bytes and, unless `ticker` is "-", a ticker with that text.
OverlayFramePtr frame(const QByteArray &png, const QString &ticker = QStringLiteral("-"))
{
    // An empty QString differs from "-", so an empty ticker text still gets a layout, with empty
    // text. The "empty ticker in both shapes" row relies on this.
    std::optional<TickerLayout> layout;
    if (ticker != QStringLiteral("-"))
        layout = TickerLayout{.band = QRect(0, 640, 1280, 80), .text = ticker, .fontSize = 40, .textY = 660};
    // Shared as const, so the same frame can be returned by several renders without being changed.
    return std::make_shared<const OverlayFrame>(OverlayFrame{png, layout});
}

StreamTarget target(bool upright)
{
    // Only the upright flag matters to these tests. The name follows it ("Tall" or "Wide") and the
    // relay URL is the same for every target.
    return StreamTarget(QStringLiteral("relay"), upright ? QStringLiteral("Tall") : QStringLiteral("Wide"),
                        QStringLiteral("rtmp://127.0.0.1/live/x"), upright);
}

// Every file name the tests check is resolved inside the folder that OverlayRun itself uses.
QString file(const QString &name) { return QDir(OverlayRun::folder()).filePath(name); }

QByteArray contents(const QString &name)
{
    QFile f(file(name));
    // A missing or unreadable file reads as an empty array, so a comparison fails instead of the
    // test stopping.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's inode: every replacement through a rename gives the name a new one.
quint64 inode(const QString &name)
{
    struct stat info {};
    // A missing file gives 0 rather than an error. Comparing inodes then also catches a file that
    // vanished.
    return ::stat(QFile::encodeName(file(name)).constData(), &info) == 0 ? info.st_ino : 0;
}

QMap<QString, quint64> inodes()
{
    QMap<QString, quint64> all;
    // entryList lists regular files only, so subfolders used as blockers are not counted. QMap
    // keeps the names sorted, so key lists compare regardless of directory order.
    for (const QString &name : QDir(OverlayRun::folder()).entryList(QDir::Files))
        all.insert(name, inode(name));
    return all;
}

// Runs a task that waits on the clock: starts it, and the caller advances the clock.
QCoro::Task<> keep(QCoro::Task<Result<void>> task, std::optional<Result<void>> &outcome)
{
    // `outcome` stays empty until the awaited replacement finishes. Callers poll it while
    // advancing the clock or waiting on the event loop.
    outcome = co_await std::move(task);
}

bool logged(qint64 since, const QString &text)
{
    // Only log lines written after `since` are searched, so lines from earlier steps of the same
    // test cannot satisfy the check.
    return std::ranges::any_of(Log::since(since), [&](const QString &line) { return line.contains(text); });
}

} // namespace

class TestOverlayRun : public QObject {
    Q_OBJECT

private slots:
    void prepare_data()
    {
        // The shape of each target, in the order given to prepare: false is wide, true is tall.
        QTest::addColumn<QList<bool>>("upright");
        QTest::addColumn<std::optional<CameraMode>>("mode");
        // The sizes the source has frames for. Any other size renders as null.
        QTest::addColumn<QStringList>("available");
        // The expected first render calls, compared as a prefix of what the source recorded.
        QTest::addColumn<QStringList>("renders");
        QTest::addColumn<QStringList>("files");
        // The size the plan must report. An empty string means prepare must return no run.
        QTest::addColumn<QString>("planSize");

        const std::optional<CameraMode> none;
        const std::optional<CameraMode> fullHd = CameraMode{.codec = QStringLiteral("mjpeg"), .pixelFormat = std::nullopt, .width = 1920, .height = 1080, .maxFps = 30, .minFps = 5};
        // "1280x720" appears twice; the second insert replaces the first with an identical frame.
        // The 1920x1080 entry serves the row with a camera mode.
        const QStringList both{QStringLiteral("1280x720"), QStringLiteral("720x1280"), QStringLiteral("1920x1080"),
                               QStringLiteral("1280x720")};
        // entryList sorts by name, so expected file lists are alphabetical, not in the order they
        // were written.
        const QStringList wideFiles{QStringLiteral("overlay-wide.png"), QStringLiteral("ticker.ttf"), QStringLiteral("ticker.txt")};

        QTest::newRow("wide, no mode: 1280x720")
            << QList<bool>{false} << none << both << QStringList{QStringLiteral("1280x720")} << wideFiles << "1280x720";
        // Two wide targets with a 1920x1080 camera mode. The wide picture is rendered at the
        // mode's size and the plan reports that size.
        QTest::newRow("wide at the mode's size")
            << QList<bool>{false, false} << fullHd << both << QStringList{QStringLiteral("1920x1080")} << wideFiles
            << "1920x1080";
        // With only a tall target the plan still reports 1280x720. Only the tall picture is
        // written.
        QTest::newRow("tall only")
            << QList<bool>{true} << none << both << QStringList{QStringLiteral("720x1280")}
            << QStringList{QStringLiteral("overlay-tall.png"), QStringLiteral("ticker.ttf"), QStringLiteral("ticker.txt")}
            << "1280x720";
        // The targets list tall first, yet the wide size is rendered first. The expected order
        // follows the renders, not the targets.
        QTest::newRow("both shapes, wide first")
            << QList<bool>{true, false} << none << both << QStringList{QStringLiteral("1280x720"), QStringLiteral("720x1280")}
            << QStringList{QStringLiteral("overlay-tall.png"), QStringLiteral("overlay-wide.png"), QStringLiteral("ticker.ttf"),
                           QStringLiteral("ticker.txt")}
            << "1280x720";
        // Nothing is available, so the single render returns null. Prepare gives no run and leaves
        // no file.
        QTest::newRow("graphics off: no run, no files")
            << QList<bool>{false} << none << QStringList{} << QStringList{QStringLiteral("1280x720")} << QStringList{} << "";
        // The wide render succeeds but the tall one returns null. Even the wide picture leaves no
        // file, so a partial set is never kept.
        QTest::newRow("one shape renders none: no run, no files")
            << QList<bool>{false, true} << none << QStringList{QStringLiteral("1280x720")}
            << QStringList{QStringLiteral("1280x720"), QStringLiteral("720x1280")} << QStringList{} << "";
    }

    void prepare()
    {
        QFETCH(QList<bool>, upright);
        QFETCH(std::optional<CameraMode>, mode);
        QFETCH(QStringList, available);
        QFETCH(QStringList, renders);
        QFETCH(QStringList, files);
        QFETCH(QString, planSize);

        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        for (const QString &size : available)
            source.frames.insert(size, frame(size.toUtf8(), QStringLiteral("ticker ") + size));
        QList<StreamTarget> targets;
        for (const bool tall : upright)
            targets << target(tall);

        // The fake clock is never advanced here. This works because the source has no delay and no
        // replacement is retried.
        const std::unique_ptr<OverlayRun> run = QCoro::waitFor(OverlayRun::prepare(&source, targets, mode, 1080, clock));

        // Only a prefix is compared, because prepare may render more than the row names.
        QCOMPARE(source.renders.mid(0, renders.size()), renders);
        QCOMPARE(QDir(OverlayRun::folder()).entryList(QDir::Files), files);
        if (planSize.isEmpty()) {
            QVERIFY(!run);
            return;
        }
        QVERIFY(run);
        QCOMPARE(run->dir(), OverlayRun::folder());
        QCOMPARE(sizeKey(run->plan().width, run->plan().height), planSize);
        // wide() and tall() follow the target shapes, and each ticker layout in the plan exists
        // exactly when its shape does.
        QCOMPARE(run->wide(), upright.contains(false));
        QCOMPARE(run->tall(), upright.contains(true));
        QCOMPARE(run->plan().wideTicker.has_value(), run->wide());
        QCOMPARE(run->plan().tallTicker.has_value(), run->tall());
        if (run->wide()) {
            QCOMPARE(contents(QStringLiteral("overlay-wide.png")), planSize.toUtf8());
            QCOMPARE(run->plan().wideTicker->text, QStringLiteral("ticker ") + planSize);
        }
        if (run->tall())
            QCOMPARE(contents(QStringLiteral("overlay-tall.png")), QByteArrayLiteral("720x1280"));
        QCOMPARE(contents(QStringLiteral("ticker.ttf")), source.font);
        // A completed prepare leaves no temporary file behind.
        QVERIFY(!QFile::exists(file(QStringLiteral("overlay-wide.png.tmp"))));
    }

    void prepareWithoutSource()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        // Without a source prepare gives no run. It does not even create the graphics folder.
        QVERIFY(!QCoro::waitFor(OverlayRun::prepare(nullptr, {target(false)}, std::nullopt, 1080, clock)));
        QVERIFY(!QDir(OverlayRun::folder()).exists());
    }

    void prepareFailureMeansNoGraphics()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        source.frames.insert(QStringLiteral("1280x720"), frame("wide"));
        // A plain file at the folder's path makes the folder impossible to create. Prepare must
        // then fail and log why.
        QFile blocker(OverlayRun::folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const qint64 since = Log::total();
        QVERIFY(!QCoro::waitFor(OverlayRun::prepare(&source, {target(false)}, std::nullopt, 1080, clock)));
        QVERIFY(logged(since, QStringLiteral("[overlay] graphics could not be prepared, going live without: could not create the graphics folder")));
    }

    void tickerText_data()
    {
        // Ticker text of the wide frame: "-" means no ticker layout, an empty string means a
        // layout with empty text.
        QTest::addColumn<QString>("wide");
        QTest::addColumn<QString>("tall");
        // The bytes expected in ticker.txt. A single space stands for "no text", in the "-" case
        // and the empty case alike.
        QTest::addColumn<QByteArray>("written");
        // "-": the picture shows no ticker.
        QTest::newRow("no ticker in either shape") << QStringLiteral("-") << QStringLiteral("-") << QByteArray(" ");
        QTest::newRow("empty ticker in both shapes") << QString() << QString() << QByteArray(" ");
        QTest::newRow("wide only") << QStringLiteral("Hail 2 in") << QStringLiteral("-") << QByteArray("Hail 2 in");
        // When both shapes have text, ticker.txt takes the tall one's.
        QTest::newRow("the tall one wins") << QStringLiteral("wide text") << QStringLiteral("tall text") << QByteArray("tall text");
        QTest::newRow("an empty tall text does not") << QStringLiteral("wide text") << QString() << QByteArray("wide text");
        QTest::newRow("UTF-8") << QStringLiteral("-") << QStringLiteral("Tornado ⚠ Norman, OK")
                               << QStringLiteral("Tornado ⚠ Norman, OK").toUtf8();
    }

    void tickerText()
    {
        QFETCH(QString, wide);
        QFETCH(QString, tall);
        QFETCH(QByteArray, written);

        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        source.frames.insert(QStringLiteral("1280x720"), frame("wide", wide));
        source.frames.insert(QStringLiteral("720x1280"), frame("tall", tall));
        const std::unique_ptr<OverlayRun> run =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false), target(true)}, std::nullopt, 1080, clock));
        QVERIFY(run);
        // Prepare writes ticker.txt from the two frames' ticker texts.
        QCOMPARE(contents(QStringLiteral("ticker.txt")), written);

        // New frames with the same text leave the ticker file alone.
        const quint64 before = inode(QStringLiteral("ticker.txt"));
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 2", wide));
        source.frames.insert(QStringLiteral("720x1280"), frame("tall 2", tall));
        QVERIFY(QCoro::waitFor(run->write(&source)));
        // The same inode proves the file was not replaced, even though both pictures changed and
        // were rewritten.
        QCOMPARE(inode(QStringLiteral("ticker.txt")), before);
    }

    // Each step changes some frames of the source (or takes it away) and names the files that
    // must have been replaced by the refresh that follows; all others keep their inode.
    void rewritesOnlyOnChange()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 1", QStringLiteral("text 1")));
        source.frames.insert(QStringLiteral("720x1280"), frame("tall 1", QStringLiteral("text 1")));
        const std::unique_ptr<OverlayRun> run =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false), target(true)}, std::nullopt, 1080, clock));
        QVERIFY(run);

        // Runs one write and compares inodes before and after. Equal key sets show no file
        // appeared or vanished. The changed names come out in QMap's alphabetical order, so every
        // `replaced` list is sorted.
        const auto refresh = [&](OverlaySource *from, const QStringList &replaced) {
            const QMap<QString, quint64> before = inodes();
            QVERIFY(QCoro::waitFor(run->write(from)));
            const QMap<QString, quint64> after = inodes();
            QCOMPARE(after.keys(), before.keys());
            QStringList changed;
            for (const QString &name : after.keys()) {
                if (after[name] != before[name])
                    changed << name;
            }
            QCOMPARE(changed, replaced);
        };

        // Refreshing with the frames prepare already wrote replaces nothing, including the font
        // file.
        refresh(&source, {});
        refresh(&source, {});
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 2", QStringLiteral("text 1")));
        // Only the wide picture changed. Its ticker text is the same, so ticker.txt keeps its
        // inode.
        refresh(&source, {QStringLiteral("overlay-wide.png")});
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), QByteArrayLiteral("wide 2"));
        source.frames.insert(QStringLiteral("720x1280"), frame("tall 2", QStringLiteral("text 2")));
        // The tall frame brings new text, and the tall text takes precedence, so ticker.txt is
        // rewritten together with the tall picture.
        refresh(&source, {QStringLiteral("overlay-tall.png"), QStringLiteral("ticker.txt")});
        QCOMPARE(contents(QStringLiteral("ticker.txt")), QByteArrayLiteral("text 2"));

        // The graphics switched off: transparent pictures and a blank ticker, written once.
        source.frames.clear();
        // Both renders now return null. Each picture becomes a transparent PNG at its shape's size
        // and the ticker becomes a single space.
        refresh(&source, {QStringLiteral("overlay-tall.png"), QStringLiteral("overlay-wide.png"), QStringLiteral("ticker.txt")});
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), blankPng(1280, 720));
        QCOMPARE(contents(QStringLiteral("overlay-tall.png")), blankPng(720, 1280));
        QCOMPARE(contents(QStringLiteral("ticker.txt")), QByteArrayLiteral(" "));
        // The second refresh with graphics off, and one with no source at all, replace nothing,
        // because the blank files are already there.
        refresh(&source, {});
        refresh(nullptr, {});

        source.frames.insert(QStringLiteral("720x1280"), frame("tall 3"));
        // The tall frame has no ticker layout. The ticker stays a single space, so only the tall
        // picture is replaced.
        refresh(&source, {QStringLiteral("overlay-tall.png")});
        // Two pictures, the font and the ticker, with no temporary file left over.
        QCOMPARE(QDir(OverlayRun::folder()).entryList(QDir::Files).size(), 4);
    }

    // FFmpeg reads the pictures at any moment: whatever it opens must be one whole version.
    void readerNeverSeesHalfAFile()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        // replace is called directly here, without prepare, so the folder must be made first.
        QVERIFY(QDir().mkpath(OverlayRun::folder()));
        // 512 KiB per version keeps each write long enough for the reader thread to open the file
        // while a replacement is under way.
        constexpr qsizetype kSize = 512 * 1024;
        const QString name = QStringLiteral("overlay-wide.png");
        QVERIFY(QCoro::waitFor(OverlayRun::replace(OverlayRun::folder(), name, QByteArray(kSize, 'a'), clock)));

        std::atomic<bool> done = false;
        std::atomic<int> reads = 0;
        std::atomic<int> torn = 0;
        // The reader loops until told to stop. A failed open counts as torn, because a name that
        // is briefly missing would also break FFmpeg.
        std::thread reader([&] {
            while (!done) {
                QFile f(file(name));
                if (!f.open(QIODevice::ReadOnly)) {
                    ++torn;
                    continue;
                }
                const QByteArray bytes = f.readAll();
                ++reads;
                // A whole version has exactly kSize bytes, all equal. A short file fails on size
                // before front() is used.
                if (bytes.size() != kSize || bytes.count(bytes.front()) != kSize)
                    ++torn;
            }
        });
        for (int i = 0; i < 30; ++i) {
            const Result<void> replaced = QCoro::waitFor(OverlayRun::replace(
                OverlayRun::folder(), name, QByteArray(kSize, static_cast<char>('b' + i % 2)), clock));
            QVERIFY(replaced);
        }
        done = true;
        reader.join();
        // At least one read must have happened, so a zero torn count is not vacuous.
        QVERIFY(reads > 0);
        QCOMPARE(torn.load(), 0);
        QCOMPARE(contents(name), QByteArray(kSize, 'c'));
    }

    void replaceFailures_data()
    {
        QTest::addColumn<QString>("blocked");
        // Milliseconds after which the blocking folder is removed; -1 means it is never removed.
        QTest::addColumn<int>("clearedAfterMs");
        // The fake-clock time at which replace returns.
        QTest::addColumn<int>("finishedAtMs");
        QTest::addColumn<QString>("error");
        QTest::newRow("rename keeps failing: 41 attempts 15 ms apart")
            << "overlay-wide.png" << -1 << 600 << "could not replace overlay-wide.png";
        // The blocker goes at 285 ms. The next attempt, after 20 waits at 300 ms, succeeds.
        QTest::newRow("rename succeeds on a later attempt") << "overlay-wide.png" << 285 << 300 << "";
        // The temporary file cannot be written, so replace fails at 0 ms without any retry.
        QTest::newRow("temporary file not writable: at once")
            << "overlay-wide.png.tmp" << -1 << 0 << "could not write overlay-wide.png.tmp";
    }

    void replaceFailures()
    {
        QFETCH(QString, blocked);
        QFETCH(int, clearedAfterMs);
        QFETCH(int, finishedAtMs);
        QFETCH(QString, error);

        test::TestFolders folders;
        test::FakeClock clock;
        // A folder in a file's place makes every write or rename onto it fail.
        QVERIFY(QDir().mkpath(file(blocked)));

        std::optional<Result<void>> outcome;
        keep(OverlayRun::replace(OverlayRun::folder(), QStringLiteral("overlay-wide.png"), "new", clock), outcome);
        // Cleared while the replacement waits for its next attempt, the attempt after `clearedAfterMs`.
        const auto finished = [&] {
            // The blocker is removed only once the clock has reached `clearedAfterMs` while a
            // retry timer is pending. The replacement is then between attempts, so its next
            // attempt sees the name free.
            if (clearedAfterMs >= 0 && clock.elapsed().count() >= clearedAfterMs && clock.activeTimers() > 0
                && QFileInfo::exists(file(blocked)))
                QDir(file(blocked)).removeRecursively();
            return outcome.has_value();
        };
        // runUntil advances the fake clock until `finished` holds and reports whether it ever did.
        QVERIFY(clock.runUntil(finished));
        QCOMPARE(clock.elapsed().count(), finishedAtMs);
        if (error.isEmpty()) {
            QVERIFY(outcome->has_value());
            QCOMPARE(contents(QStringLiteral("overlay-wide.png")), QByteArrayLiteral("new"));
            return;
        }
        QVERIFY(!outcome->has_value());
        QCOMPARE(outcome->error().message, error);
        // A failed replacement leaves the blocking folder in place.
        QVERIFY(QFileInfo(file(blocked)).isDir());
    }

    // Replacements asked for one after another, none awaited before the next: each is done in
    // turn, so the last one asked for is what stays, whatever each takes to write.
    void replacementsKeepTheirOrder_data()
    {
        QTest::addColumn<QList<qsizetype>>("sizes");
        // 32 << 20 is 32 MiB, so the first write takes far longer than the 16-byte one that
        // follows it.
        QTest::newRow("a large picture, then a small one") << QList<qsizetype>{32 << 20, 16};
        QTest::newRow("small, large, small") << QList<qsizetype>{16, 16 << 20, 8};
        QTest::newRow("large last") << QList<qsizetype>{8, 16, 8 << 20};
    }

    void replacementsKeepTheirOrder()
    {
        QFETCH(QList<qsizetype>, sizes);
        test::TestFolders folders;
        test::FakeClock clock;
        QVERIFY(QDir().mkpath(OverlayRun::folder()));
        const QString name = QStringLiteral("overlay-wide.png");

        // One outcome per replacement, filled as each finishes.
        std::vector<std::optional<Result<void>>> outcomes(sizes.size());
        for (qsizetype i = 0; i < sizes.size(); ++i)
            keep(OverlayRun::replace(OverlayRun::folder(), name, QByteArray(sizes[i], static_cast<char>('a' + i)), clock),
                 outcomes[i]);
        // The writes run off the UI thread, not on the fake clock, so this waits in real time, up
        // to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::all_of(outcomes, [](const auto &o) { return o.has_value(); }), 30000);
        for (const auto &outcome : outcomes)
            QVERIFY(outcome->has_value());
        // The file must hold the last request's size and letter: 'c' for three requests.
        QCOMPARE(contents(name), QByteArray(sizes.back(), static_cast<char>('a' + sizes.size() - 1)));
        QVERIFY(!QFile::exists(file(name + QStringLiteral(".tmp"))));
    }

    // The write and its flush to disk happen while the UI thread goes on: asking for a
    // replacement returns before the file is there.
    void replaceLeavesTheUiThreadFree()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        QVERIFY(QDir().mkpath(OverlayRun::folder()));
        // 16 MiB makes the write take long enough to still be running when replace returns.
        const QByteArray picture(16 << 20, 'p');

        std::optional<Result<void>> outcome;
        keep(OverlayRun::replace(OverlayRun::folder(), QStringLiteral("overlay-wide.png"), picture, clock), outcome);
        // Right after the call there is neither an outcome nor a file, so the write has not run on
        // this thread before returning.
        QVERIFY(!outcome);
        QVERIFY(!QFile::exists(file(QStringLiteral("overlay-wide.png"))));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000);
        QVERIFY(outcome->has_value());
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), picture);
    }

    void refreshFailureKeepsTheFiles()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 1", QStringLiteral("text 1")));
        const std::unique_ptr<OverlayRun> run =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false)}, std::nullopt, 1080, clock));
        QVERIFY(run);
        // A folder replaces the wide picture, so every rename onto that name fails during the
        // refresh.
        QVERIFY(QFile::remove(file(QStringLiteral("overlay-wide.png"))));
        QVERIFY(QDir().mkpath(file(QStringLiteral("overlay-wide.png"))));
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 2", QStringLiteral("text 2")));

        const qint64 since = Log::total();
        // refresh returns at once, and busy() reports the write still in progress.
        run->refresh(&source);
        QVERIFY(run->busy());
        QVERIFY(clock.runUntil([&] { return !run->busy(); }));
        // 600 ms is the same 40 waits of 15 ms that an unrenamable file costs in replaceFailures.
        QCOMPARE(clock.elapsed(), 600ms);
        QVERIFY(logged(since, QStringLiteral("[live] graphics not updated: could not replace overlay-wide.png  <<")));
        // The failed picture leaves ticker.txt at the old text, even though the new frame's text
        // differs.
        QCOMPARE(contents(QStringLiteral("ticker.txt")), QByteArrayLiteral("text 1"));

        // Once the file can be replaced again, the next refresh writes the frame it missed.
        QVERIFY(QDir(file(QStringLiteral("overlay-wide.png"))).removeRecursively());
        // The source still returns the frame that failed, and now both picture and ticker are
        // written.
        run->refresh(&source);
        // No retry waits on the clock are needed now, so real event-loop time is enough.
        QTRY_VERIFY(!run->busy());
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), QByteArrayLiteral("wide 2"));
        QCOMPARE(contents(QStringLiteral("ticker.txt")), QByteArrayLiteral("text 2"));
    }

    // FFmpeg stops on a picture it can't read, so a frame whose encoding failed never replaces one:
    // before going live it means no graphics, while live the picture stays as it was.
    void emptyPictureIsNeverWritten()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        // An empty picture with a ticker. Prepare must refuse it and write no file.
        source.frames.insert(QStringLiteral("1280x720"), frame(QByteArray(), QStringLiteral("text 1")));
        qint64 since = Log::total();
        QVERIFY(!QCoro::waitFor(OverlayRun::prepare(&source, {target(false)}, std::nullopt, 1080, clock)));
        QVERIFY(logged(since, QStringLiteral("[overlay] graphics could not be prepared, going live without: no picture for overlay-wide.png")));
        QVERIFY(!QFile::exists(file(QStringLiteral("overlay-wide.png"))));

        source.frames.insert(QStringLiteral("1280x720"), frame("wide 1", QStringLiteral("text 1")));
        const std::unique_ptr<OverlayRun> run =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false)}, std::nullopt, 1080, clock));
        QVERIFY(run);
        source.frames.insert(QStringLiteral("1280x720"), frame(QByteArray(), QStringLiteral("text 2")));
        since = Log::total();
        run->refresh(&source);
        // A refresh with an empty picture ends at once, without going busy.
        QVERIFY(!run->busy());
        QVERIFY(logged(since, QStringLiteral("[live] graphics not updated: no picture for overlay-wide.png")));
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), QByteArrayLiteral("wide 1"));
        // The ticker keeps its old text too, although the new frame carries "text 2".
        QCOMPARE(contents(QStringLiteral("ticker.txt")), QByteArrayLiteral("text 1"));
    }

    void busyRefreshSkipsItsTurn()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 1"));
        source.frames.insert(QStringLiteral("720x1280"), frame("tall 1"));
        const std::unique_ptr<OverlayRun> run =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false), target(true)}, std::nullopt, 1080, clock));
        QVERIFY(run);
        // Counts start from this refresh. Each render now waits 700 ms on the fake clock.
        source.renders.clear();
        source.delay = 700ms;
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 2"));
        const quint64 before = inode(QStringLiteral("overlay-wide.png"));

        run->refresh(&source);
        QVERIFY(run->busy());
        clock.advance(500ms);
        // At 500 ms the wide render is still waiting, so this refresh is dropped: still one render
        // recorded.
        run->refresh(&source); // dropped, not queued
        QCOMPARE(source.renders, QStringList{QStringLiteral("1280x720")});
        // At 1000 ms the 700 ms wide render is done. Its write runs off-thread, and then the tall
        // render starts.
        clock.advance(500ms);
        // The wide picture written, the tall one is being rendered.
        QTRY_COMPARE(source.renders, (QStringList{QStringLiteral("1280x720"), QStringLiteral("720x1280")}));
        // The tall render is still waiting, so this refresh is dropped too: the count stays at
        // two.
        run->refresh(&source); // still writing
        QCOMPARE(source.renders.size(), 2);
        QVERIFY(clock.runUntil([&] { return !run->busy(); }));
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), QByteArrayLiteral("wide 2"));
        QVERIFY(inode(QStringLiteral("overlay-wide.png")) != before);
        clock.advance(5s);
        // Five seconds on, still two renders, so dropped refreshes are never replayed later.
        QCOMPARE(source.renders.size(), 2);

        run->refresh(&source);
        QVERIFY(run->busy());
        // Once idle, a refresh starts rendering at once.
        QCOMPARE(source.renders.size(), 3);
        QVERIFY(clock.runUntil([&] { return !run->busy(); }));
    }

    void droppedRunWritesNothing()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 1", QStringLiteral("text 1")));
        std::unique_ptr<OverlayRun> run =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false)}, std::nullopt, 1080, clock));
        QVERIFY(run);
        source.delay = 500ms;
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 2", QStringLiteral("text 2")));
        const QMap<QString, quint64> before = inodes();

        run->refresh(&source);
        // The run is destroyed while its render waits out the 500 ms delay.
        run.reset();
        // 1 s is past the delay, so nothing the dropped run had pending writes any file.
        clock.advance(1s);
        QCOMPARE(inodes(), before);
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), QByteArrayLiteral("wide 1"));
    }

    // A run dropped while it writes (as on a camera change), then the next run's first pictures:
    // the newer picture stays, however long the older one takes to write.
    void nextRunWinsOverADroppedRunsWrite()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FakeSource source(clock);
        source.frames.insert(QStringLiteral("1280x720"), frame("wide 1"));
        std::unique_ptr<OverlayRun> run =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false)}, std::nullopt, 1080, clock));
        QVERIFY(run);
        // A 32 MiB picture keeps the write of this refresh running when the run is destroyed.
        source.frames.insert(QStringLiteral("1280x720"), frame(QByteArray(32 << 20, 'o')));
        run->refresh(&source);
        QVERIFY(run->busy());
        run.reset();

        source.frames.insert(QStringLiteral("1280x720"), frame("wide 3"));
        const std::unique_ptr<OverlayRun> next =
            QCoro::waitFor(OverlayRun::prepare(&source, {target(false)}, std::nullopt, 1080, clock));
        QVERIFY(next);
        // The next run's small picture stays, even though the dropped run's larger write may
        // finish later.
        QCOMPARE(contents(QStringLiteral("overlay-wide.png")), QByteArrayLiteral("wide 3"));
        QVERIFY(!QFile::exists(file(QStringLiteral("overlay-wide.png.tmp"))));
    }
};

QTEST_GUILESS_MAIN(TestOverlayRun)
#include "test_overlay_run.moc"
