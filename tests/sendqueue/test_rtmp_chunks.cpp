// The chunks of an RTMP connection: messages cut into them and put back together, whatever the
// parts they arrive in, and what a peer may make the reader keep.
#include "heap_count.h"
#include "rtmp_chunks.h"

#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

QByteArray of(const Bytes &bytes) { return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())); }

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.data()), std::size_t(bytes.size())};
}

void append(Bytes &to, const Bytes &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes big(std::uint32_t value) { return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)}; }

// One chunk as a peer may write it, header by header: what the writer never writes (the shorter
// headers, the longer ids, a continuation that leaves out its extended time) included.
struct Chunk {
    int format = 0;
    std::uint32_t id = 3;
    // The header's 24-bit time (or delta): 0xffffff says an extended time follows.
    std::uint32_t time = 0;
    std::uint32_t length = 0;
    std::uint8_t type = RtmpMessage::kCommand;
    std::uint32_t streamId = 0;
    std::optional<std::uint32_t> extended{};
    Bytes body{};

    [[nodiscard]] Bytes bytes() const
    {
        Bytes out;
        const auto formatBits = std::uint8_t(format << 6);
        if (id < 64) {
            out.push_back(formatBits | std::uint8_t(id));
        } else if (id < 64 + 256) {
            out = {formatBits, std::uint8_t(id - 64)};
        } else {
            out = {std::uint8_t(formatBits | 1), std::uint8_t((id - 64) & 0xff), std::uint8_t((id - 64) >> 8)};
        }
        if (format <= 2) {
            const Bytes t = big(time);
            out.insert(out.end(), t.begin() + 1, t.end());
        }
        if (format <= 1) {
            const Bytes l = big(length);
            out.insert(out.end(), l.begin() + 1, l.end());
            out.push_back(type);
        }
        if (format == 0) {
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(std::uint8_t(streamId >> shift));
        }
        if (extended)
            append(out, big(*extended));
        append(out, body);
        return out;
    }
};

// A whole message as the writer cuts it.
Bytes written(const RtmpMessage &message, std::uint8_t id = 3, std::size_t chunkSize = 128)
{
    RtmpChunkWriter writer;
    writer.setChunkSize(chunkSize);
    Bytes out;
    writer.write(message, id, out);
    return out;
}

Bytes chunkSizeOf(std::uint32_t size) { return written({.type = RtmpMessage::kSetChunkSize, .payload = big(size)}, 2); }

Bytes ping() { return written({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, 1, 2}}, 2); }

// The messages in `bytes`, read `step` bytes at a time, and whether the reader failed.
struct Read {
    std::vector<RtmpMessage> messages;
    std::string failure;
};

Read readOf(std::span<const std::uint8_t> bytes, std::size_t step)
{
    RtmpChunkReader reader;
    Read read;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        reader.feed(bytes.subspan(at, std::min(step, bytes.size() - at)));
        while (std::optional<RtmpMessage> m = reader.next())
            read.messages.push_back(std::move(*m));
    }
    read.failure = reader.failure();
    return read;
}

// The parts a connection hands the reader at once.
constexpr std::size_t kPart = 16 * 1024;

} // namespace

class TestRtmpChunks : public QObject {
    Q_OBJECT

private slots:
    // Messages cut into chunks come back whole, whatever the chunk size, the parts they arrive in
    // or their time (an extended time beyond 4.6 hours, and the time that is the mark of one).
    void chunksRoundTrip_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<int>("step");
        QTest::addColumn<quint32>("time");
        QTest::newRow("128, whole") << 128 << (1 << 20) << 1000u;
        QTest::newRow("128, byte by byte") << 128 << 1 << 40u;
        QTest::newRow("4096, in 7-byte parts") << 4096 << 7 << 40u;
        QTest::newRow("extended time") << 4096 << 3 << 0x01234567u;
        QTest::newRow("the extended mark as the time") << 128 << 5 << 0xffffffu - 10000u;
    }

    void chunksRoundTrip()
    {
        QFETCH(int, chunkSize);
        QFETCH(int, step);
        QFETCH(quint32, time);
        Bytes bytes = chunkSizeOf(std::uint32_t(chunkSize));
        std::vector<RtmpMessage> sent;
        for (std::size_t size : {0u, 1u, 128u, 129u, 10000u}) {
            RtmpMessage m{.type = RtmpMessage::kVideo, .streamId = 1, .timestamp = time + std::uint32_t(size), .payload = Bytes(size, 0x42)};
            append(bytes, written(m, 6, std::size_t(chunkSize)));
            sent.push_back(m);
        }
        const Read got = readOf(bytes, std::size_t(step));
        QCOMPARE(QString::fromStdString(got.failure), QString());
        QCOMPARE(got.messages.size(), sent.size() + 1);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            QCOMPARE(got.messages[i + 1].timestamp, sent[i].timestamp);
            QCOMPARE(got.messages[i + 1].streamId, 1u);
            QVERIFY(got.messages[i + 1].payload == sent[i].payload);
        }
    }

    // A message whose time is extended is read right whether its continuations repeat the
    // extended time, as they should, or leave it out, as some ingests do; so is what follows it.
    void continuationsOfAnExtendedTime_data()
    {
        QTest::addColumn<bool>("repeated");
        QTest::addColumn<int>("step");
        QTest::newRow("repeated, whole") << true << (1 << 20);
        QTest::newRow("repeated, byte by byte") << true << 1;
        QTest::newRow("left out, whole") << false << (1 << 20);
        QTest::newRow("left out, byte by byte") << false << 1;
    }

    void continuationsOfAnExtendedTime()
    {
        QFETCH(bool, repeated);
        QFETCH(int, step);
        constexpr std::uint32_t kTime = 0x01020304;
        Bytes payload(300);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = std::uint8_t(i * 7);
        const std::optional<std::uint32_t> again = repeated ? std::optional(kTime) : std::nullopt;
        Bytes bytes = Chunk{.format = 0, .id = 4, .time = 0xffffff, .length = 300, .type = RtmpMessage::kVideo, .streamId = 1,
                            .extended = kTime, .body = Bytes(payload.begin(), payload.begin() + 128)}
                          .bytes();
        append(bytes, Chunk{.format = 3, .id = 4, .extended = again, .body = Bytes(payload.begin() + 128, payload.begin() + 256)}.bytes());
        append(bytes, Chunk{.format = 3, .id = 4, .extended = again, .body = Bytes(payload.begin() + 256, payload.end())}.bytes());
        // The next message on the same stream, by a short header: its time the first's and a delta.
        append(bytes, Chunk{.format = 2, .id = 4, .time = 40, .body = Bytes(payload.begin(), payload.begin() + 128)}.bytes());
        append(bytes, Chunk{.format = 3, .id = 4, .body = Bytes(payload.begin() + 128, payload.begin() + 256)}.bytes());
        append(bytes, Chunk{.format = 3, .id = 4, .body = Bytes(payload.begin() + 256, payload.end())}.bytes());
        append(bytes, ping());

        const Read got = readOf(bytes, std::size_t(step));
        QCOMPARE(QString::fromStdString(got.failure), QString());
        QCOMPARE(got.messages.size(), 3u);
        QCOMPARE(got.messages[0].timestamp, kTime);
        QVERIFY(got.messages[0].payload == payload);
        QCOMPARE(got.messages[1].timestamp, kTime + 40);
        QVERIFY(got.messages[1].payload == payload);
        QCOMPARE(got.messages[2].type, std::uint8_t(RtmpMessage::kUserControl));
    }

    // What bounds the reader's chunk streams is how many have a message under way, not how many
    // ids a peer ever used; an abort ends a message under way.
    void streamsUnderWay_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("failure");

        Bytes whole;
        Bytes begun;
        Bytes aborted;
        for (std::uint32_t id = 2; id < 2 + RtmpChunkReader::kMostStreams + 1; ++id) {
            append(whole, Chunk{.id = id, .length = 1, .body = {5}}.bytes());
            // A message's first chunk, never finished.
            const Bytes first = Chunk{.id = id, .length = 200, .body = Bytes(128, 5)}.bytes();
            append(begun, first);
            if (id == 2 + RtmpChunkReader::kMostStreams) {
                // The last stream's message begins once the first one's was given up.
                append(aborted, written({.type = RtmpMessage::kAbort, .payload = big(2)}, 2));
            }
            append(aborted, first);
        }
        QTest::newRow("17 ids, each message whole") << of(whole) << int(RtmpChunkReader::kMostStreams + 1) << "";
        QTest::newRow("17 ids, each with a message under way") << of(begun) << 0 << "too many chunk streams at once";
        QTest::newRow("17 ids, one message aborted") << of(aborted) << 1 << "";

        Bytes every;
        for (std::uint32_t id = 2; id < 64 + 65536; ++id)
            append(every, Chunk{.id = id, .length = 1, .body = {std::uint8_t(id)}}.bytes());
        QTest::newRow("every id there is, each message whole") << of(every) << 64 + 65536 - 2 << "";
    }

    void streamsUnderWay()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, messages);
        QFETCH(QString, failure);
        const Read got = readOf(bytesOf(bytes), kPart);
        QCOMPARE(QString::fromStdString(got.failure), failure);
        QCOMPARE(int(got.messages.size()), messages);
    }

    // The peer's own chunk size is followed, from one byte to one larger than any message (which
    // then comes whole in one chunk); a size of zero, or one with its top bit set, is no size.
    void peerChunkSizes_data()
    {
        QTest::addColumn<quint32>("size");
        QTest::addColumn<QString>("failure");
        QTest::newRow("one byte") << 1u << "";
        QTest::newRow("4096") << 4096u << "";
        QTest::newRow("larger than any message") << 0x7fffffffu << "";
        QTest::newRow("zero") << 0u << "a chunk size of 0";
        QTest::newRow("the top bit set") << 0x80000000u << "a chunk size of 0";
    }

    void peerChunkSizes()
    {
        QFETCH(quint32, size);
        QFETCH(QString, failure);
        const RtmpMessage message{.type = RtmpMessage::kCommand, .payload = Bytes(RtmpChunkReader::kMostMessage, 0x33)};
        Bytes bytes = chunkSizeOf(size);
        append(bytes, written(message, 3, std::max<std::size_t>(1, size & 0x7fffffff)));
        const Read got = readOf(bytes, kPart);
        QCOMPARE(QString::fromStdString(got.failure), failure);
        if (!failure.isEmpty())
            return;
        QCOMPARE(got.messages.size(), 2u);
        QVERIFY(got.messages[1].payload == message.payload);
    }

    // An abort ends the message under way on its stream, which then begins a new one; an abort
    // of a stream with nothing under way, or never seen, changes nothing.
    void aborts_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<quint32>("aborted");
        const Bytes begun = Chunk{.id = 5, .length = 300, .type = RtmpMessage::kAudio, .body = Bytes(128, 1)}.bytes();
        QTest::newRow("a message under way") << of(begun) << 5u;
        QTest::newRow("a stream with nothing under way") << of(written({.type = RtmpMessage::kAudio, .payload = {1}}, 5)) << 5u;
        QTest::newRow("a stream never seen") << QByteArray() << 40u;
    }

    void aborts()
    {
        QFETCH(QByteArray, before);
        QFETCH(quint32, aborted);
        Bytes bytes(before.begin(), before.end());
        append(bytes, written({.type = RtmpMessage::kAbort, .payload = big(aborted)}, 2));
        const RtmpMessage after{.type = RtmpMessage::kAudio, .streamId = 1, .timestamp = 20, .payload = Bytes(300, 9)};
        append(bytes, written(after, 5));
        const Read got = readOf(bytes, 1);
        QCOMPARE(QString::fromStdString(got.failure), QString());
        QVERIFY(!got.messages.empty());
        QCOMPARE(got.messages.back().timestamp, 20u);
        QVERIFY(got.messages.back().payload == after.payload);
    }

    // Whatever a peer sends, and however much of it, what the reader holds stays bounded: it
    // refuses what is out of bounds at once and keeps nothing it has read. Each flood is its
    // first bytes, then its unit again and again, fed as a connection reads, to three times the
    // bound.
    void floodsHoldLittle_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QString>("failure");

        Bytes pings;
        for (int i = 0; i < 1000; ++i)
            append(pings, ping());
        QTest::newRow("pings") << QByteArray() << of(pings) << "";

        Bytes every;
        for (std::uint32_t id = 2; id < 64 + 65536; ++id)
            append(every, Chunk{.id = id, .length = 1, .body = {1}}.bytes());
        QTest::newRow("every chunk stream id in turn") << QByteArray() << of(every) << "";

        Bytes tiny = chunkSizeOf(1);
        const Bytes longest = written({.type = RtmpMessage::kAudio, .payload = Bytes(RtmpChunkReader::kMostMessage, 2)}, 4, 1);
        QTest::newRow("the longest messages in chunks of one byte") << of(tiny) << of(longest) << "";

        QTest::newRow("the longest messages, each in one chunk")
            << of(chunkSizeOf(0x7fffffff)) << of(written({.type = RtmpMessage::kAudio, .payload = Bytes(RtmpChunkReader::kMostMessage, 2)}, 4, 0x7fffffff))
            << "";

        // As many messages under way as are allowed, each all but whole, then pings.
        constexpr auto kAllButOne = std::uint32_t(RtmpChunkReader::kMostMessage - 1);
        Bytes underWay = chunkSizeOf(kAllButOne);
        for (std::uint32_t id = 3; id < 3 + RtmpChunkReader::kMostStreams; ++id)
            append(underWay, Chunk{.id = id, .length = kAllButOne + 1, .type = RtmpMessage::kAudio, .body = Bytes(kAllButOne, 3)}.bytes());
        QTest::newRow("every stream allowed with a message under way, then pings") << of(underWay) << of(pings) << "";

        // A short message, then a header of the same stream's next that says it is as long as
        // a header can say, and its continuations.
        Bytes announced = Chunk{.id = 3, .length = 1, .body = {1}}.bytes();
        append(announced, Chunk{.format = 1, .id = 3, .length = 0xffffff, .type = RtmpMessage::kCommand, .body = Bytes(128, 4)}.bytes());
        Bytes continuation = Chunk{.format = 3, .id = 3, .body = Bytes(128, 4)}.bytes();
        QTest::newRow("a long message announced by a type-1 header")
            << of(announced) << of(continuation) << "a message longer than 262144 bytes";
        Bytes first = Chunk{.id = 3, .length = 0xffffff, .type = RtmpMessage::kCommand, .body = Bytes(128, 4)}.bytes();
        QTest::newRow("a long message announced by a type-0 header")
            << of(first) << of(continuation) << "a message longer than 262144 bytes";
    }

    void floodsHoldLittle()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        QFETCH(QString, failure);
        // Twice what a reader holds at its fullest: a message of the longest under way on each
        // chunk stream it allows.
        constexpr std::size_t kBound = 2 * RtmpChunkReader::kMostStreams * RtmpChunkReader::kMostMessage;
        const std::span<const std::uint8_t> unitBytes = bytesOf(unit);

        RtmpChunkReader reader;
        std::size_t fed = 0;
        std::size_t messages = 0;
        HeapCount heap;
        const auto feed = [&](std::span<const std::uint8_t> bytes) {
            for (std::size_t at = 0; at < bytes.size() && !reader.failed(); at += kPart) {
                const std::span<const std::uint8_t> part = bytes.subspan(at, std::min(kPart, bytes.size() - at));
                reader.feed(part);
                fed += part.size();
                while (reader.next())
                    ++messages;
            }
        };
        feed(bytesOf(head));
        while (fed < 3 * kBound && !reader.failed())
            feed(unitBytes);
        QVERIFY2(heap.peak() <= kBound, qPrintable(QStringLiteral("held %1 bytes at most").arg(heap.peak())));
        QCOMPARE(QString::fromStdString(reader.failure()), failure);
        QVERIFY(failure.isEmpty() ? messages > 0 : !reader.next());
    }
};

QTEST_GUILESS_MAIN(TestRtmpChunks)
#include "test_rtmp_chunks.moc"
