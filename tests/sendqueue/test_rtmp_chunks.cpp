// The chunks of an RTMP connection: messages cut into them and put back together, whatever the
// parts they arrive in, and what a peer may make the reader keep.
#include "rtmp_chunks.h"

#include <QTest>

using namespace beamup;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The messages in `bytes`, read `step` bytes at a time.
std::vector<RtmpMessage> messagesOf(const Bytes &bytes, std::size_t step, std::size_t chunkSize = 128)
{
    RtmpChunkReader reader;
    if (chunkSize != 128) {
        // The writer announced its size first, as a publisher does.
        Bytes announce;
        RtmpChunkWriter().write({.type = RtmpMessage::kSetChunkSize,
                                 .payload = {std::uint8_t(chunkSize >> 24), std::uint8_t(chunkSize >> 16),
                                             std::uint8_t(chunkSize >> 8), std::uint8_t(chunkSize)}},
                                2, announce);
        reader.feed(announce);
        (void)reader.next();
    }
    std::vector<RtmpMessage> messages;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        reader.feed(std::span<const std::uint8_t>(bytes).subspan(at, std::min(step, bytes.size() - at)));
        while (std::optional<RtmpMessage> m = reader.next())
            messages.push_back(std::move(*m));
    }
    return messages;
}

} // namespace

class TestRtmpChunks : public QObject {
    Q_OBJECT

private slots:
    // Messages cut into chunks come back whole, whatever the chunk size, the parts they arrive in
    // or their time (an extended time beyond 4.6 hours).
    void chunksRoundTrip_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<int>("step");
        QTest::addColumn<quint32>("time");
        QTest::newRow("128, whole") << 128 << 1 << 1000u;
        QTest::newRow("128, byte by byte") << 128 << 1 << 40u;
        QTest::newRow("4096, in 7-byte parts") << 4096 << 7 << 40u;
        QTest::newRow("extended time") << 4096 << 3 << 0x01234567u;
    }

    void chunksRoundTrip()
    {
        QFETCH(int, chunkSize);
        QFETCH(int, step);
        QFETCH(quint32, time);
        RtmpChunkWriter writer;
        writer.setChunkSize(std::size_t(chunkSize));
        Bytes bytes;
        std::vector<RtmpMessage> sent;
        for (std::size_t size : {0u, 1u, 128u, 129u, 10000u}) {
            RtmpMessage m{.type = RtmpMessage::kVideo, .streamId = 1, .timestamp = time + std::uint32_t(size), .payload = Bytes(size, 0x42)};
            writer.write(m, 6, bytes);
            sent.push_back(m);
        }
        const std::vector<RtmpMessage> got = messagesOf(bytes, std::size_t(step), std::size_t(chunkSize));
        QCOMPARE(got.size(), sent.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].timestamp, sent[i].timestamp);
            QCOMPARE(got[i].streamId, 1u);
            QVERIFY(got[i].payload == sent[i].payload);
        }
    }

    // What a peer may make the reader keep is bounded.
    void chunksRefuseTheUnbounded()
    {
        RtmpChunkWriter writer;
        Bytes tooLong;
        writer.write({.type = RtmpMessage::kCommand, .payload = Bytes(RtmpChunkReader::kMostMessage + 1, 0)}, 3, tooLong);
        RtmpChunkReader reader;
        reader.feed(tooLong);
        QVERIFY(!reader.next());
        QVERIFY(reader.failed());

        Bytes manyStreams;
        for (std::uint8_t id = 2; id < 2 + RtmpChunkReader::kMostStreams + 1; ++id) {
            // A message's first chunk on each stream, never finished.
            Bytes one;
            writer.write({.type = RtmpMessage::kCommand, .payload = Bytes(200, 0)}, id, one);
            manyStreams.insert(manyStreams.end(), one.begin(), one.begin() + 140);
        }
        RtmpChunkReader second;
        second.feed(manyStreams);
        QVERIFY(!second.next());
        QVERIFY(second.failed());

        RtmpChunkReader third;
        const Bytes continuesNothing{0xc3, 1, 2, 3};
        third.feed(continuesNothing);
        QVERIFY(!third.next());
        QVERIFY(third.failed());
    }
};

QTEST_GUILESS_MAIN(TestRtmpChunks)
#include "test_rtmp_chunks.moc"
