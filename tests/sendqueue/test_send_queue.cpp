// The send queue of one destination: the FLV stream cut into its pieces, and what waits for a
// sender that can't take it all left out in whole groups of pictures.
#include "flv_bytes.h"
#include "flv_tag_reader.h"
#include "send_queue.h"
#include "send_queue_report.h"

#include <QTest>

#include <algorithm>

using namespace beamup;
using namespace beamup::test;

namespace {

// The pieces of `bytes`, read `step` bytes at a time. Tags without the stream's header before
// them are read as the rest of a stream.
std::vector<FlvPiece> piecesOf(const flv::Bytes &bytes, std::size_t step)
{
    FlvTagReader reader;
    const bool headed = !bytes.empty() && bytes[0] == 'F';
    if (!headed)
        reader.feed(flv::header());
    std::vector<FlvPiece> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        reader.feed(std::span<const std::uint8_t>(bytes.data() + at, n));
        while (std::optional<FlvPiece> piece = reader.next())
            pieces.push_back(std::move(*piece));
    }
    if (!headed && !pieces.empty())
        pieces.erase(pieces.begin());
    return pieces;
}

// What a sender got, read back: the times of its pictures, and whether each was a key frame.
struct Received {
    bool startsWithHeader = false;
    int headers = 0;
    std::vector<std::pair<std::int64_t, bool>> pictures;
    std::vector<std::int64_t> sounds;

    // The holes in the pictures longer than one picture: from the last before to the first after.
    [[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> holes() const
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> found;
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            if (pictures[i].first - pictures[i - 1].first > 40)
                found.emplace_back(pictures[i - 1].first, pictures[i].first);
        }
        return found;
    }
    // Every run of pictures after a hole, and the first, begins with a key frame.
    [[nodiscard]] bool runsBeginWithKeyFrames() const
    {
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const bool runBegins = i == 0 || pictures[i].first - pictures[i - 1].first > 40;
            if (runBegins && !pictures[i].second)
                return false;
        }
        return true;
    }
};

Received receive(const flv::Bytes &bytes)
{
    Received r;
    const std::vector<FlvPiece> pieces = piecesOf(bytes, bytes.size() + 1);
    r.startsWithHeader = !pieces.empty() && pieces.front().bytes.size() == 13 && pieces.front().bytes[0] == 'F';
    for (const FlvPiece &piece : pieces) {
        if (!piece.media)
            ++r.headers;
        else if (piece.bytes[0] == 9)
            r.pictures.emplace_back(piece.ms, piece.keyFrame);
        else
            r.sounds.push_back(piece.ms);
    }
    return r;
}

// The sender takes up to `limit` bytes of what waits.
void takeFrom(SendQueue &queue, flv::Bytes &sent, std::size_t limit, std::int64_t now)
{
    while (limit > 0) {
        const std::span<const std::uint8_t> pending = queue.pending();
        if (pending.empty())
            return;
        const std::size_t n = std::min(limit, pending.size());
        sent.insert(sent.end(), pending.begin(), pending.begin() + std::ptrdiff_t(n));
        queue.taken(n, now);
        limit -= n;
    }
}

void pushAll(SendQueue &queue, const flv::Bytes &bytes, std::int64_t now)
{
    for (FlvPiece &piece : piecesOf(bytes, bytes.size() + 1))
        queue.push(std::move(piece), now);
}

} // namespace

class TestSendQueue : public QObject {
    Q_OBJECT

private slots:
    // Read in parts of any size, the stream comes out as the same pieces, byte for byte.
    void readsPieces_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("whole") << 0;
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("4 KiB") << 4096;
    }

    void readsPieces()
    {
        QFETCH(int, step);
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 3));
        // A time beyond 24 bits takes the extension byte.
        flv::append(stream, flv::picture(0x01234567, true));
        const std::vector<FlvPiece> pieces = piecesOf(stream, step == 0 ? stream.size() : std::size_t(step));

        flv::Bytes joined;
        for (const FlvPiece &piece : pieces)
            joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
        QVERIFY(joined == stream);
        // Header, script data and the two sequence headers are not media.
        QCOMPARE(std::count_if(pieces.begin(), pieces.end(), [](const FlvPiece &p) { return !p.media; }), 4);
        QCOMPARE(std::count_if(pieces.begin(), pieces.end(), [](const FlvPiece &p) { return p.keyFrame; }), 3);
        QVERIFY(!pieces[2].keyFrame); // the H.264 sequence header says "key frame" too
        QCOMPARE(pieces.back().ms, std::int64_t(0x01234567));
    }

    void refusesWhatIsNotFlv_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another format") << QByteArray("\x47\x40\x00\x10\x00\x00\xb0\x0d\x00\x01\xc1\x00\x00", 13);
        QTest::newRow("a header that claims a huge offset") << QByteArray("FLV\x01\x05\x7f\xff\xff\xff\0\0\0\0", 13);
    }

    void refusesWhatIsNotFlv()
    {
        QFETCH(QByteArray, bytes);
        FlvTagReader reader;
        reader.feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(bytes.constData()), bytes.size()));
        QVERIFY(!reader.next());
        QVERIFY(reader.failed());
    }

    // A sender that takes everything as it comes gets everything, whatever the clock says.
    void aSenderThatKeepsUpGetsAll()
    {
        SendQueue queue;
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 20));
        flv::Bytes sent;
        std::int64_t now = 0;
        for (FlvPiece &piece : piecesOf(stream, stream.size())) {
            now = piece.ms;
            queue.push(std::move(piece), now);
            queue.trim(now);
            takeFrom(queue, sent, SIZE_MAX, now);
        }
        QVERIFY(sent == stream);
        QCOMPARE(queue.droppedGroups(), 0);
    }

    // A sender that takes nothing while the broadcast goes on (a dead spot), then everything: what
    // waited is the newest few seconds, beginning at a key frame after what a player begins with,
    // sound and picture cut at the same places.
    void aDeadSpotKeepsTheNewestGroups_data()
    {
        QTest::addColumn<int>("outageSeconds");
        QTest::addColumn<int>("takenOfFirstPiece");
        QTest::newRow("3 s") << 3 << 0;
        QTest::newRow("10 s") << 10 << 0;
        QTest::newRow("30 s") << 30 << 0;
        // The sender had begun taking a piece when its connection stopped: that piece goes whole.
        QTest::newRow("10 s, in the middle of a piece") << 10 << 20;
    }

    void aDeadSpotKeepsTheNewestGroups()
    {
        QFETCH(int, outageSeconds);
        QFETCH(int, takenOfFirstPiece);
        SendQueue queue;
        flv::Bytes sent;
        pushAll(queue, flv::start(), 0);
        pushAll(queue, flv::media(0, 4), 0);
        takeFrom(queue, sent, SIZE_MAX, 0);
        // From 4 s on, the sender takes nothing but the first bytes of the next piece.
        std::int64_t now = 4000;
        pushAll(queue, flv::media(4000, 1), now);
        takeFrom(queue, sent, std::size_t(takenOfFirstPiece), now);
        for (int second = 5; second < 4 + outageSeconds; ++second) {
            now = second * 1000;
            pushAll(queue, flv::media(std::uint32_t(now), 1), now);
            queue.trim(now);
            QVERIFY2(queue.queuedBytes() < 400'000, "what waits stays bounded");
            QVERIFY(queue.backlogMs() <= SendQueue::Limits().backlogMs + 2000);
        }
        takeFrom(queue, sent, SIZE_MAX, now);

        const Received got = receive(sent);
        QVERIFY(got.startsWithHeader);
        QCOMPARE(got.headers, 4);
        QVERIFY(got.runsBeginWithKeyFrames());
        const std::int64_t end = (4 + outageSeconds) * 1000;
        // The newest groups: at most the backlog and the group the backlog began inside.
        QVERIFY2(end - got.pictures.back().first < 100, "up to the newest picture");
        const auto holes = got.holes();
        QCOMPARE(int(holes.size()), outageSeconds > 3 ? 1 : 0);
        if (!holes.empty()) {
            QVERIFY2(end - holes[0].second <= SendQueue::Limits().backlogMs + 2000, "only a few seconds wait");
            QVERIFY2(holes[0].second - holes[0].first >= 1000 * outageSeconds - SendQueue::Limits().backlogMs - 2100,
                     "what was left out is what no sender could take");
            // The sound has the same hole.
            QVERIFY(std::none_of(got.sounds.begin(), got.sounds.end(), [&](std::int64_t ms) {
                return ms > holes[0].first + 40 && ms < holes[0].second - 40;
            }));
        }
        if (holes.empty())
            QCOMPARE(queue.droppedMs(), 0);
        else
            QVERIFY(queue.droppedMs() <= holes[0].second - holes[0].first && queue.droppedMs() >= holes[0].second - holes[0].first - 100);
    }

    // A burst of the broadcast (a camera that sends what it held after a pause) that the sender
    // takes at once loses nothing, however far ahead it is.
    void aBurstTakenAtOnceLosesNothing()
    {
        SendQueue queue;
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 12));
        pushAll(queue, stream, 0);
        queue.trim(0);
        queue.trim(900);
        flv::Bytes sent;
        takeFrom(queue, sent, SIZE_MAX, 950);
        QVERIFY(sent == stream);
    }

    // An upload that takes three quarters of the stream: groups of pictures are left out whole,
    // each hole at most one group long, and what waits stays a few seconds.
    void anUploadTooSlowLosesWholeGroups()
    {
        SendQueue queue;
        flv::Bytes sent;
        pushAll(queue, flv::start(), 0);
        const std::size_t pictureSize = 4000;
        const std::size_t perSecond = flv::media(0, 1, pictureSize).size();
        for (int second = 0; second < 60; ++second) {
            const std::int64_t now = second * 1000;
            pushAll(queue, flv::media(std::uint32_t(now), 1, pictureSize), now);
            takeFrom(queue, sent, perSecond * 3 / 4, now);
            queue.trim(now);
        }
        const Received got = receive(sent);
        QVERIFY(got.runsBeginWithKeyFrames());
        QVERIFY(queue.droppedGroups() >= 5);
        for (const auto &[before, after] : got.holes())
            QVERIFY2(after - before <= 2000 + 40, "a hole is one group of pictures at most");
        QVERIFY(queue.queuedBytes() <= perSecond * 7);
    }

    // The sender's silence is counted in the broadcast's own time: one piece behind when the
    // broadcast pauses, it has failed to take nothing more however long the pause lasts.
    void idleInTheBroadcastsTime_data()
    {
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<int>("idleAfter");
        QTest::newRow("3 s pause") << 3000 << 33;
        QTest::newRow("8 s pause") << 8000 << 33;
    }

    void idleInTheBroadcastsTime()
    {
        QFETCH(int, pauseMs);
        QFETCH(int, idleAfter);
        SendQueue queue;
        flv::Bytes sent;
        pushAll(queue, flv::start(), 0);
        queue.push(piecesOf(flv::picture(0, true), 100).front(), 0);
        takeFrom(queue, sent, SIZE_MAX, 0);
        QCOMPARE(queue.idleMs(), 0);
        queue.push(piecesOf(flv::picture(33, false), 100).front(), 33);
        QCOMPARE(queue.idleMs(), 33);
        // The camera pauses: nothing new comes, and the sender doesn't take its one piece.
        queue.trim(33 + pauseMs);
        QCOMPARE(queue.idleMs(), idleAfter);
        QCOMPARE(queue.waitedMs(33 + pauseMs), pauseMs);
        QCOMPARE(queue.backlogMs(), 0);
        // It resumes; the sender takes what waits.
        takeFrom(queue, sent, SIZE_MAX, 40 + pauseMs);
        QCOMPARE(queue.idleMs(), 0);
        QCOMPARE(queue.waitedMs(40 + pauseMs), 0);
    }

    // What waits is never more than the bytes allowed, whatever its time.
    void boundedInBytes()
    {
        SendQueue queue(SendQueue::Limits{.backlogMs = 1'000'000, .patienceMs = 0, .bytes = 200'000});
        pushAll(queue, flv::start(), 0);
        pushAll(queue, flv::media(0, 30, 2000), 0);
        queue.trim(0);
        QVERIFY(queue.queuedBytes() <= 200'000 + 2 * 30 * 2100);
        QVERIFY(queue.droppedGroups() > 0);
    }

    void reportLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("read");
        QTest::newRow("report") << "output=2 received=61000 idle=300 waited=250 backlog=900 queued=12345 dropped=3 droppedms=6000"
                                << true;
        QTest::newRow("closed") << "output=0 closed" << true;
        QTest::newRow("missing field") << "output=0 received=1 idle=2 waited=3 backlog=4 queued=5 dropped=6" << false;
        QTest::newRow("extra") << "output=0 received=1 idle=2 waited=3 backlog=4 queued=5 dropped=6 droppedms=7 more" << false;
        QTest::newRow("not a number") << "output=x closed" << false;
        QTest::newRow("negative output") << "output=-1 closed" << false;
        QTest::newRow("another line") << "progress=continue" << false;
    }

    void reportLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, read);
        const std::optional<SendQueueReport> report = SendQueueReport::read(line.toStdString());
        QCOMPARE(report.has_value(), read);
        if (report)
            QCOMPARE(QString::fromStdString(report->line()), line);
    }
};

QTEST_GUILESS_MAIN(TestSendQueue)
#include "test_send_queue.moc"
