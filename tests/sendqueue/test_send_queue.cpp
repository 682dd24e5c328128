// The send queue of one destination: the FLV stream cut into its pieces, and what waits for a
// connection that can't take it all left out in groups of pictures.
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

// What a connection got, read back: the times of its pictures, and whether each was a key frame.
struct Received {
    // Script data and sequence headers, before the first picture and in all.
    int headersFirst = 0;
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

Received receive(const std::vector<FlvPiece> &pieces)
{
    Received r;
    for (const FlvPiece &piece : pieces) {
        if (!piece.media) {
            ++r.headers;
            if (r.pictures.empty() && r.sounds.empty())
                ++r.headersFirst;
        } else if (piece.type == 9) {
            r.pictures.emplace_back(piece.ms, piece.keyFrame);
        } else {
            r.sounds.push_back(piece.ms);
        }
    }
    return r;
}

// The connection takes up to `count` pieces of what waits (all of them by default).
void takeFrom(SendQueue &queue, std::vector<FlvPiece> &sent, std::size_t count = SIZE_MAX)
{
    for (; count > 0 && queue.front(); --count) {
        sent.push_back(*queue.front());
        queue.pop();
    }
}

// The connection takes up to `bytes` of what waits, in whole pieces.
void takeBytes(SendQueue &queue, std::vector<FlvPiece> &sent, std::size_t bytes)
{
    while (queue.front() && queue.front()->bytes.size() <= bytes) {
        bytes -= queue.front()->bytes.size();
        sent.push_back(*queue.front());
        queue.pop();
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

    // A connection that takes everything as it comes gets everything but the stream's own header,
    // whatever the clock says.
    void aConnectionThatKeepsUpGetsAll()
    {
        SendQueue queue;
        queue.connectionReady(0);
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 20));
        std::vector<FlvPiece> pieces = piecesOf(stream, stream.size());
        std::vector<FlvPiece> sent;
        for (const FlvPiece &piece : pieces) {
            queue.push(piece, piece.ms);
            queue.trim(piece.ms);
            takeFrom(queue, sent);
        }
        QCOMPARE(sent.size(), pieces.size() - 1);
        QVERIFY(std::equal(sent.begin(), sent.end(), pieces.begin() + 1,
                           [](const FlvPiece &a, const FlvPiece &b) { return a.bytes == b.bytes; }));
        QCOMPARE(queue.droppedGroups(), 0);
    }

    // A connection that takes nothing while the broadcast goes on (a dead spot), then everything:
    // what waited is the newest few seconds, beginning at a key frame, what a player begins with
    // still in its place, sound and picture cut at the same places.
    void aDeadSpotKeepsTheNewestGroups_data()
    {
        QTest::addColumn<int>("outageSeconds");
        QTest::addColumn<int>("takenOfNextGroup");
        QTest::newRow("3 s") << 3 << 0;
        QTest::newRow("10 s") << 10 << 0;
        QTest::newRow("30 s") << 30 << 0;
        // The connection had begun the next group when it stopped: the rest of it goes.
        QTest::newRow("10 s, in the middle of a group") << 10 << 20;
    }

    void aDeadSpotKeepsTheNewestGroups()
    {
        QFETCH(int, outageSeconds);
        QFETCH(int, takenOfNextGroup);
        SendQueue queue;
        queue.connectionReady(0);
        std::vector<FlvPiece> sent;
        // The stream's details come again mid-stream, as after a change of the encoder's settings:
        // they keep their place, whatever is left out around them.
        pushAll(queue, flv::start(), 0);
        pushAll(queue, flv::media(0, 4), 0);
        takeFrom(queue, sent);
        std::int64_t now = 4000;
        pushAll(queue, flv::media(4000, 1), now);
        pushAll(queue, flv::script(4500), now);
        takeFrom(queue, sent, std::size_t(takenOfNextGroup));
        for (int second = 5; second < 4 + outageSeconds; ++second) {
            now = second * 1000;
            pushAll(queue, flv::media(std::uint32_t(now), 1), now);
            queue.trim(now);
            QVERIFY2(queue.queuedBytes() < 400'000, "what waits stays bounded");
            QVERIFY(queue.backlogMs() <= SendQueue::Limits().backlogMs + 2000);
        }
        takeFrom(queue, sent);

        const Received got = receive(sent);
        QCOMPARE(got.headersFirst, 3);
        QCOMPARE(got.headers, 4);
        QVERIFY(got.runsBeginWithKeyFrames());
        const std::int64_t end = (4 + outageSeconds) * 1000;
        QVERIFY2(end - got.pictures.back().first < 100, "up to the newest picture");
        const auto holes = got.holes();
        QCOMPARE(int(holes.size()), outageSeconds > 3 ? 1 : 0);
        if (holes.empty()) {
            QCOMPARE(queue.droppedMs(), 0);
            return;
        }
        QVERIFY2(end - holes[0].second <= SendQueue::Limits().backlogMs + 2000, "only a few seconds wait");
        QVERIFY2(holes[0].second - holes[0].first >= 1000 * outageSeconds - SendQueue::Limits().backlogMs - 2100,
                 "what was left out is what no connection could take");
        // The sound has the same hole.
        QVERIFY(std::none_of(got.sounds.begin(), got.sounds.end(), [&](std::int64_t ms) {
            return ms > holes[0].first + 40 && ms < holes[0].second - 40;
        }));
        QVERIFY(queue.droppedMs() <= holes[0].second - holes[0].first && queue.droppedMs() >= holes[0].second - holes[0].first - 100);
    }

    // A burst of the broadcast (a camera that sends what it held after a pause) that the
    // connection takes at once loses nothing, however far ahead it is.
    void aBurstTakenAtOnceLosesNothing()
    {
        SendQueue queue;
        queue.connectionReady(0);
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 12));
        pushAll(queue, stream, 0);
        queue.trim(0);
        queue.trim(900);
        std::vector<FlvPiece> sent;
        takeFrom(queue, sent);
        QCOMPARE(sent.size(), piecesOf(stream, stream.size()).size() - 1);
        QCOMPARE(queue.droppedGroups(), 0);
    }

    // What waited while the first connection was being made is not backlog: however long the
    // greeting took, nothing is left out until a connection has had its chance to take it.
    void theConnectionsSetUpIsNotBacklog()
    {
        SendQueue queue;
        pushAll(queue, flv::start(), 0);
        for (int second = 0; second < 7; ++second) {
            pushAll(queue, flv::media(std::uint32_t(second * 1000), 1), second * 1000);
            queue.trim(second * 1000);
        }
        QCOMPARE(queue.droppedGroups(), 0);
        queue.connectionReady(7000);
        queue.trim(7500);
        QCOMPARE(queue.droppedGroups(), 0);
        std::vector<FlvPiece> sent;
        takeFrom(queue, sent);
        QVERIFY(receive(sent).holes().empty());
        // Once it could take it, what it leaves waiting counts.
        pushAll(queue, flv::media(7000, 6), 7000);
        queue.trim(8000);
        QVERIFY(queue.droppedGroups() > 0);
    }

    // An upload that takes three quarters of the stream: groups of pictures are left out, each
    // hole at most one group long, and what waits stays a few seconds.
    void anUploadTooSlowLosesGroups()
    {
        SendQueue queue;
        queue.connectionReady(0);
        std::vector<FlvPiece> sent;
        pushAll(queue, flv::start(), 0);
        const std::size_t pictureSize = 4000;
        const std::size_t perSecond = flv::media(0, 1, pictureSize).size();
        for (int second = 0; second < 60; ++second) {
            const std::int64_t now = second * 1000;
            pushAll(queue, flv::media(std::uint32_t(now), 1, pictureSize), now);
            takeBytes(queue, sent, perSecond * 3 / 4);
            queue.trim(now);
        }
        const Received got = receive(sent);
        QVERIFY(got.runsBeginWithKeyFrames());
        QVERIFY(queue.droppedGroups() >= 5);
        for (const auto &[before, after] : got.holes())
            QVERIFY2(after - before <= 2000 + 40, "a hole is one group of pictures at most");
        QVERIFY(queue.queuedBytes() <= perSecond * 7);
    }

    // A new connection begins the stream afresh: what a player needs first, then the newest key
    // frame that waits; what came before it is left out and counted.
    void aNewConnectionBeginsAtTheNewestKeyFrame_data()
    {
        QTest::addColumn<int>("waitingMs");
        QTest::addColumn<int>("firstPictureMs");
        QTest::newRow("two groups wait") << 4000 << 2000;
        QTest::newRow("inside the first group") << 1000 << 0;
    }

    void aNewConnectionBeginsAtTheNewestKeyFrame()
    {
        QFETCH(int, waitingMs);
        QFETCH(int, firstPictureMs);
        SendQueue queue;
        queue.connectionReady(0);
        pushAll(queue, flv::start(), 0);
        pushAll(queue, flv::media(0, std::uint32_t(waitingMs / 1000)), 0);
        queue.beginAfresh();
        QCOMPARE(int(queue.streamStart().size()), 3);
        std::vector<FlvPiece> sent;
        takeFrom(queue, sent);
        const Received got = receive(sent);
        QCOMPARE(got.headers, 0);
        QCOMPARE(got.pictures.front().first, firstPictureMs);
        QVERIFY(got.pictures.front().second);
        QCOMPARE(queue.droppedMs(), std::int64_t(firstPictureMs));
    }

    // A new connection that takes over when no key frame waits begins again with the key frame
    // of the group the old one was in, at once; with none handed on either, it goes on from the
    // next key frame, sound and picture alike.
    void aNewConnectionWithoutKeyFrameWaiting_data()
    {
        QTest::addColumn<bool>("groupHandedOn");
        QTest::newRow("the group under way was handed on") << true;
        QTest::newRow("no key frame was handed on") << false;
    }

    void aNewConnectionWithoutKeyFrameWaiting()
    {
        QFETCH(bool, groupHandedOn);
        SendQueue queue;
        queue.connectionReady(0);
        pushAll(queue, flv::start(), 0);
        pushAll(queue, flv::picture(0, groupHandedOn), 0);
        std::vector<FlvPiece> sent;
        takeFrom(queue, sent);
        pushAll(queue, flv::picture(33, false), 33);
        pushAll(queue, flv::sound(40), 40);
        takeFrom(queue, sent, 1);
        queue.beginAfresh();
        pushAll(queue, flv::picture(66, false), 66);
        pushAll(queue, flv::sound(70), 70);
        if (groupHandedOn) {
            std::vector<FlvPiece> again;
            takeFrom(queue, again);
            const Received got = receive(again);
            QCOMPARE(got.pictures, (std::vector<std::pair<std::int64_t, bool>>{{0, true}, {33, false}, {66, false}}));
            QCOMPARE(got.sounds, (std::vector<std::int64_t>{40, 70}));
            QCOMPARE(queue.droppedMs(), 0);
            return;
        }
        QVERIFY(!queue.front());
        pushAll(queue, flv::picture(2000, true), 2000);
        QVERIFY(queue.front() && queue.front()->keyFrame);
        QVERIFY(queue.droppedMs() >= 1900);
    }

    // The group under way stays only as long as it is the newest handed on: once the next key
    // frame went, what came before it is let go.
    void onlyTheNewestGroupStays()
    {
        SendQueue queue;
        queue.connectionReady(0);
        pushAll(queue, flv::start(), 0);
        pushAll(queue, flv::media(0, 6), 0);
        std::vector<FlvPiece> sent;
        takeFrom(queue, sent);
        QVERIFY(queue.empty());
        QVERIFY(!queue.mediaWaits());
        QCOMPARE(queue.backlogMs(), 0);
        QVERIFY2(queue.queuedBytes() <= flv::media(4000, 2).size(), qPrintable(QString::number(queue.queuedBytes())));
        queue.beginAfresh();
        QVERIFY(queue.front() && queue.front()->keyFrame);
        QCOMPARE(queue.front()->ms, 4000);
    }

    // What waits is never more than the bytes allowed, whatever its time and whether or not a key
    // frame follows: without one, the stream goes on from the next that comes.
    void boundedInBytes_data()
    {
        QTest::addColumn<bool>("keyFrames");
        QTest::newRow("key frames every 2 s") << true;
        QTest::newRow("one key frame, then none") << false;
    }

    void boundedInBytes()
    {
        QFETCH(bool, keyFrames);
        constexpr std::size_t bound = 200'000;
        SendQueue queue(SendQueue::Limits{.backlogMs = 1'000'000, .patienceMs = 0, .bytes = bound});
        pushAll(queue, flv::start(), 0);
        for (std::uint32_t frame = 0; frame < 30 * 30; ++frame) {
            const std::uint32_t ms = frame * 1000 / 30;
            const bool key = keyFrames ? ms % 2000 < 1000 / 30 : frame == 0;
            pushAll(queue, flv::picture(ms, key, 2000), ms);
            queue.trim(ms);
            QVERIFY2(queue.queuedBytes() <= bound, qPrintable(QString::number(queue.queuedBytes())));
        }
        QVERIFY(queue.droppedGroups() > 0);
        if (keyFrames)
            return;
        // What comes after the cut waits for a key frame, and begins with it.
        pushAll(queue, flv::picture(30000, false, 2000), 30000);
        pushAll(queue, flv::picture(30033, true, 2000), 30033);
        std::vector<FlvPiece> sent;
        takeFrom(queue, sent);
        QVERIFY(receive(sent).pictures.empty() || receive(sent).runsBeginWithKeyFrames());
        QVERIFY(!sent.empty() && sent.back().keyFrame);
    }

    void reportLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("read");
        QTest::newRow("sending") << "output=2 state=sending stalled=0 backlog=900 dropped=3 droppedms=6000 missedms=6500 taken=81234" << true;
        QTest::newRow("held up") << "output=5 state=heldup stalled=2500 backlog=4000 dropped=0 droppedms=0 missedms=0 taken=0" << true;
        QTest::newRow("slow") << "output=0 state=slow stalled=10 backlog=3000 dropped=7 droppedms=14000 missedms=14000 taken=9" << true;
        QTest::newRow("connecting") << "output=1 state=connecting stalled=0 backlog=0 dropped=0 droppedms=0 missedms=0 taken=0" << true;
        QTest::newRow("refused") << "output=1 state=refused stalled=0 backlog=0 dropped=0 droppedms=0 missedms=0 taken=0" << true;
        QTest::newRow("ended") << "output=0 ended" << true;
        QTest::newRow("closed: an address") << "output=0 closed why=address" << true;
        QTest::newRow("closed: refused") << "output=3 closed why=refused" << true;
        QTest::newRow("closed: gone") << "output=3 closed why=gone" << true;
        QTest::newRow("closed without why") << "output=0 closed" << false;
        QTest::newRow("closed, an unknown why") << "output=0 closed why=bored" << false;
        QTest::newRow("unknown state") << "output=0 state=lost stalled=0 backlog=0 dropped=0 droppedms=0 missedms=0 taken=0" << false;
        QTest::newRow("missing field") << "output=0 state=sending stalled=0 backlog=0 dropped=0 droppedms=0 missedms=0" << false;
        QTest::newRow("extra") << "output=0 state=sending stalled=0 backlog=0 dropped=0 droppedms=0 missedms=0 taken=0 more" << false;
        QTest::newRow("not a number") << "output=x closed why=gone" << false;
        QTest::newRow("negative output") << "output=-1 closed why=gone" << false;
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
