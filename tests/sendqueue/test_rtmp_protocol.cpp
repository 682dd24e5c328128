// What a publisher says to an RTMP ingest, and how it reads what comes back: addresses, AMF0
// values, chunks, and the conversation itself against a scripted ingest.
#include "amf0.h"
#include "flv_bytes.h"
#include "flv_tag_reader.h"
#include "rtmp_chunks.h"
#include "rtmp_publish.h"
#include "rtmp_url.h"

#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The messages in `bytes`, read `step` bytes at a time.
std::vector<RtmpMessage> messagesOf(const Bytes &bytes, std::size_t step, std::size_t chunkSize = 128)
{
    // The reader starts at RTMP's default chunk size of 128, so any other size has to reach it as
    // a Set Chunk Size message before the data it governs.
    RtmpChunkReader reader;
    if (chunkSize != 128) {
        // The writer announced its size first, as a publisher does.
        Bytes announce;
        // The size goes out as a 32-bit big-endian payload on chunk stream 2, where control
        // messages travel; 4096, for example, becomes {0, 0, 0x10, 0}.
        RtmpChunkWriter().write({.type = RtmpMessage::kSetChunkSize,
                                 .payload = {std::uint8_t(chunkSize >> 24), std::uint8_t(chunkSize >> 16),
                                             std::uint8_t(chunkSize >> 8), std::uint8_t(chunkSize)}},
                                2, announce);
        // Reading the announcement is what changes the reader's size, so it must be fed and
        // drained before the data; its own message is dropped and never counted among those
        // returned.
        reader.feed(announce);
        (void)reader.next();
    }
    std::vector<RtmpMessage> messages;
    // Feeding `step` bytes at a time makes the reader keep half-read chunks across feeds. The last
    // part is shorter when the size isn't a multiple of the step: 10 bytes at step 3 go as 3, 3, 3
    // and 1.
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        reader.feed(std::span<const std::uint8_t>(bytes).subspan(at, std::min(step, bytes.size() - at)));
        // One part may finish several messages, so all of them are drained before the next part is
        // fed.
        while (std::optional<RtmpMessage> m = reader.next())
            messages.push_back(std::move(*m));
    }
    return messages;
}

// Runs each callback in turn on a single writer, so a command's name, transaction and objects land
// back to back in one AMF0 payload.
Bytes command(std::initializer_list<std::function<void(amf0::Writer &)>> values)
{
    Bytes payload;
    amf0::Writer writer(payload);
    for (const auto &value : values)
        value(writer);
    return payload;
}

// A scripted ingest: answers a publisher as nginx's RTMP module does, or as told.
struct Ingest {
    // A single writer and a single reader serve the whole conversation, so chunk-stream state
    // carries from one message to the next.
    RtmpChunkWriter writer;
    RtmpChunkReader reader;
    bool handshaken = false;
    Bytes handshake;
    std::vector<RtmpMessage> heard;

    // Takes what the publisher wrote; what the ingest answers.
    Bytes hear(std::span<const std::uint8_t> bytes)
    {
        Bytes answer;
        // The publisher's version byte and its 1536-byte part, 1537 bytes in all, must have
        // arrived before the ingest says anything. Until then the bytes are only gathered.
        if (!handshaken) {
            handshake.insert(handshake.end(), bytes.begin(), bytes.end());
            if (handshake.size() < 1537)
                return answer;
            handshaken = true;
            // The answer is version 3, then the ingest's own 1536-byte part filled with 7s, then
            // the echo of the publisher's part, which is bytes 1 to 1536 of what it sent.
            answer.push_back(3);
            answer.insert(answer.end(), 1536, 7);
            answer.insert(answer.end(), handshake.begin() + 1, handshake.begin() + 1537);
            bytes = {};
            // The publisher's echo of our part comes next; it is read as messages' bytes below
            // once skipped.
            skipEcho = 1536;
        }
        // The publisher's 1536-byte echo may come split over several writes, so it is dropped as
        // it arrives. For example, 1000 bytes then 600: all 1000 are skipped, then 536 more, and
        // the last 64 are read as chunks.
        if (skipEcho > 0) {
            const std::size_t skip = std::min(skipEcho, bytes.size());
            skipEcho -= skip;
            bytes = bytes.subspan(skip);
        }
        reader.feed(bytes);
        // Every finished message is kept in `heard` for the test to inspect; only commands get an
        // answer.
        while (std::optional<RtmpMessage> m = reader.next()) {
            heard.push_back(*m);
            if (m->type == RtmpMessage::kCommand)
                answerCommand(*m, answer);
        }
        return answer;
    }

    void answerCommand(const RtmpMessage &m, Bytes &answer)
    {
        // The dereferences assume every command the publisher sends reads as AMF0 and starts with
        // a name string and a transaction number.
        const auto values = *amf0::read(m.payload);
        const std::string name = *values[0].text();
        const double transaction = *values[1].number();
        if (name == "connect") {
            // {0, 0, 0x10, 0} asks for an acknowledgement window of 4096 bytes.
            writer.write({.type = RtmpMessage::kWindowAckSize, .payload = {0, 0, 0x10, 0}}, 2, answer);
            // A ping request (user control event 6) carrying 0x00000102; the publisher must send
            // it back as event 7 with the same value, which publishes() looks for.
            writer.write({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, 1, 2}}, 2, answer);
            writer.write({.type = RtmpMessage::kCommand,
                          .payload = command({[](auto &w) { w.string("_result"); }, [](auto &w) { w.number(1); },
                                              [](auto &w) { w.beginObject().key("fmsVer").string("FMS/3,0,1,123").endObject(); },
                                              [](auto &w) {
                                                  w.beginObject().key("level").string("status").key("code").string(
                                                      "NetConnection.Connect.Success").endObject();
                                              }})},
                         3, answer);
        } else if (name == "createStream") {
            // The createStream answer echoes the command's transaction, then null, then message
            // stream 1, where the publish must go.
            writer.write({.type = RtmpMessage::kCommand,
                          .payload = command({[](auto &w) { w.string("_result"); }, [&](auto &w) { w.number(transaction); },
                                              [](auto &w) { w.null(); }, [](auto &w) { w.number(1); }})},
                         3, answer);
        } else if (name == "publish") {
            // The refusal uses level "error" with the BadName code, the form that refusals()
            // expects to become "refused the stream".
            const std::string code = refusePublish ? "NetStream.Publish.BadName" : "NetStream.Publish.Start";
            writer.write({.type = RtmpMessage::kCommand,
                          .streamId = 1,
                          .payload = command({[](auto &w) { w.string("onStatus"); }, [](auto &w) { w.number(0); },
                                              [](auto &w) { w.null(); },
                                              [&](auto &w) {
                                                  w.beginObject().key("level").string(refusePublish ? "error" : "status").key("code").string(code)
                                                      .key("description").string("Already publishing").endObject();
                                              }})},
                         5, answer);
        }
    }

    // Set once the handshake is answered, then counted down as echo bytes are dropped.
    std::size_t skipEcho = 0;
    bool refusePublish = false;
};

// Runs the conversation until neither side has more to say.
void converse(RtmpPublish &publisher, Ingest &ingest)
{
    // Each turn moves everything the publisher has pending to the ingest and hands the answer
    // back. Twenty turns bound the loop if the two sides never both fall silent.
    for (int turn = 0; turn < 20; ++turn) {
        const Bytes said(publisher.pending().begin(), publisher.pending().end());
        // Marks all of the pending bytes as written, so the next pending() starts after them.
        publisher.written(said.size());
        const Bytes answer = ingest.hear(said);
        // Stops only after a turn in which neither side said anything.
        if (said.empty() && answer.empty())
            return;
        publisher.receive(answer);
    }
}

// The names of the commands in the order they were heard, each taken from the first AMF0 value of
// a command's payload.
std::vector<std::string> commandNames(const std::vector<RtmpMessage> &messages)
{
    std::vector<std::string> names;
    for (const RtmpMessage &m : messages) {
        if (m.type == RtmpMessage::kCommand)
            names.push_back(*amf0::read(m.payload)->front().text());
    }
    return names;
}

} // namespace

class TestRtmpProtocol : public QObject {
    Q_OBJECT

private slots:
    // Every address reads as the ingest's, or is refused with the sentence that says what is
    // wrong with it: never with the key it carries.
    void addresses_data()
    {
        // Rows with an empty `why` must parse; the others must fail with an error sentence that
        // contains `why`. A tcUrl always carries an explicit port: 1935 for rtmp and 443 for rtmps
        // when the address gives none.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("tcUrl");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("why");
        QTest::newRow("plain") << "rtmp://a.example/live2/abcd-1234" << "rtmp://a.example:1935/live2" << "abcd-1234" << "";
        QTest::newRow("rtmps with a port and a query")
            << "rtmps://live.example:443/rtmp/FB-1?s_bl=1&a=b" << "rtmps://live.example:443/rtmp" << "FB-1?s_bl=1&a=b" << "";
        QTest::newRow("rtmps default port") << "rtmps://x.example/app/k" << "rtmps://x.example:443/app" << "k" << "";
        QTest::newRow("the scheme in capitals") << "RTMPS://x.example/app/k" << "rtmps://x.example:443/app" << "k" << "";
        // With three path segments, the first two make the application and only the last is the
        // stream.
        QTest::newRow("application instance") << "rtmp://h:1936/app/inst/key" << "rtmp://h:1936/app/inst" << "key" << "";
        // The part that starts with a colon keeps its slash inside the stream, so here the
        // application is the first segment alone.
        QTest::newRow("colon in the stream") << "rtmp://h/app/mp4:folder/key" << "rtmp://h:1935/app" << "mp4:folder/key" << "";
        QTest::newRow("IPv6") << "rtmp://[::1]:1935/live/k" << "rtmp://[::1]:1935/live" << "k" << "";
        QTest::newRow("no stream") << "rtmp://h/app/" << "" << "" << "no stream key";
        // A single path segment is refused for having no application; it is not read as a stream
        // on an empty one.
        QTest::newRow("no application") << "rtmp://h/key_1234" << "" << "" << "application's name";
        QTest::newRow("a port and no application") << "rtmp://h:1935/key_1234" << "" << "" << "application's name";
        QTest::newRow("nothing after the host") << "rtmp://h:1935" << "" << "" << "application's name";
        QTest::newRow("a login") << "rtmp://u:pw@h/app/key_1234" << "" << "" << "user name or password";
        QTest::newRow("a bad port") << "rtmp://h:99999/app/key_1234" << "" << "" << "port";
        QTest::newRow("an empty port") << "rtmp://h:/app/key_1234" << "" << "" << "port";
        QTest::newRow("no host") << "rtmp:///app/key_1234" << "" << "" << "no host";
        QTest::newRow("an unclosed IPv6 host") << "rtmp://[::1/app/key_1234" << "" << "" << "host";
        QTest::newRow("another scheme") << "http://h/app/key_1234" << "" << "" << "rtmp://";
    }

    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, tcUrl);
        QFETCH(QString, stream);
        QFETCH(QString, why);
        // Holds either the parsed address or the sentence saying why it was refused.
        const std::expected<RtmpUrl, std::string> parsed = RtmpUrl::read(url.toStdString());
        QCOMPARE(parsed.has_value(), why.isEmpty());
        if (!parsed) {
            const QString sentence = QString::fromStdString(parsed.error());
            QVERIFY2(sentence.contains(why), qPrintable(sentence));
            // The refusal must not repeat the row's stream key or its password.
            QVERIFY(!sentence.contains(QStringLiteral("key_1234")) && !sentence.contains(QStringLiteral("pw")));
            return;
        }
        QCOMPARE(QString::fromStdString(parsed->tcUrl()), tcUrl);
        QCOMPARE(QString::fromStdString(parsed->stream), stream);
        // where() describes the destination for messages, and it must not contain the stream.
        QVERIFY(!QString::fromStdString(parsed->where()).contains(stream));
    }

    // Values read back as written; what is not AMF0, or nests without end, is refused.
    void amf0Values()
    {
        // Four values: a string, a number, null, and an object with three properties of different
        // types.
        Bytes bytes;
        amf0::Writer(bytes).string("onStatus").number(0).null().beginObject().key("code").string(
            "NetStream.Publish.Start").key("n").number(2.5).key("ok").boolean(true).endObject();
        const auto values = amf0::read(bytes);
        QVERIFY(values && values->size() == 4);
        QCOMPARE(*values->at(0).text(), std::string("onStatus"));
        QCOMPARE(values->at(3).property("code"), std::optional<std::string>("NetStream.Publish.Start"));

        // Losing the last byte leaves the object unterminated, so the read must fail rather than
        // return the values before it.
        bytes.pop_back();
        QVERIFY(!amf0::read(bytes));
        Bytes deep;
        // One hundred objects, each opened with key "x" and never closed. Whatever stops it, the
        // read must not succeed.
        for (int i = 0; i < 100; ++i)
            amf0::Writer(deep).beginObject().key("x");
        QVERIFY(!amf0::read(deep));
        // Marker 10 is AMF0's strict array, here with a count of 0xffffffff and no elements behind
        // it.
        const Bytes hugeArray{10, 0xff, 0xff, 0xff, 0xff};
        QVERIFY(!amf0::read(hugeArray));
    }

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
        // 0x01234567 is above 0xffffff, the largest value the 24-bit time field of a chunk header
        // holds, so this row covers the extended time field.
        QTest::newRow("extended time") << 4096 << 3 << 0x01234567u;
    }

    void chunksRoundTrip()
    {
        QFETCH(int, chunkSize);
        QFETCH(int, step);
        QFETCH(quint32, time);
        RtmpChunkWriter writer;
        // The writer's size has to match the reader's; messagesOf announces the size to the reader
        // before the data.
        writer.setChunkSize(std::size_t(chunkSize));
        Bytes bytes;
        std::vector<RtmpMessage> sent;
        // The sizes sit around a 128-byte chunk: an empty message, one byte, exactly one chunk,
        // one byte into a second chunk, and many chunks.
        for (std::size_t size : {0u, 1u, 128u, 129u, 10000u}) {
            // Each message gets a different time (time + size), so a header carried over wrongly
            // from the previous message would show in the comparison.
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
        // One byte more than kMostMessage. The reader has to fail on this message and never hand
        // it back whole.
        writer.write({.type = RtmpMessage::kCommand, .payload = Bytes(RtmpChunkReader::kMostMessage + 1, 0)}, 3, tooLong);
        RtmpChunkReader reader;
        reader.feed(tooLong);
        QVERIFY(!reader.next());
        QVERIFY(reader.failed());

        Bytes manyStreams;
        // The ids run from 2 up to 2 + kMostStreams, which makes kMostStreams + 1 chunk streams,
        // each with a message left open.
        for (std::uint8_t id = 2; id < 2 + RtmpChunkReader::kMostStreams + 1; ++id) {
            // A message's first chunk on each stream, never finished.
            Bytes one;
            writer.write({.type = RtmpMessage::kCommand, .payload = Bytes(200, 0)}, id, one);
            // 140 bytes are a 12-byte type-0 header plus 128 bytes of payload: exactly the first
            // chunk at the default size, leaving the remaining 72 bytes unsent.
            manyStreams.insert(manyStreams.end(), one.begin(), one.begin() + 140);
        }
        RtmpChunkReader second;
        second.feed(manyStreams);
        QVERIFY(!second.next());
        QVERIFY(second.failed());

        RtmpChunkReader third;
        // 0xc3 is a type-3 header on chunk stream 3. It continues a message that no earlier header
        // began.
        const Bytes continuesNothing{0xc3, 1, 2, 3};
        third.feed(continuesNothing);
        QVERIFY(!third.next());
        QVERIFY(third.failed());
    }

    // The whole conversation: greeting, publish, the stream's pieces as messages (its details as
    // a data frame), the answer to a ping, and the goodbye.
    void publishes()
    {
        // The address is known to parse, so the result is dereferenced directly.
        RtmpPublish publisher(*RtmpUrl::read("rtmp://127.0.0.1/live/secret_key_1"));
        Ingest ingest;
        // begin() queues the handshake. The conversation then has to reach ready on its own before
        // publish() is called.
        publisher.begin();
        converse(publisher, ingest);
        QCOMPARE(publisher.phase(), RtmpPublish::Phase::ready);
        publisher.publish();
        converse(publisher, ingest);
        QCOMPARE(publisher.phase(), RtmpPublish::Phase::live);

        FlvTagReader reader;
        // The FLV header plus one media tag. Pieces of type 0 aren't counted; every other piece
        // has to reach the ingest as one audio, video or data message.
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 1));
        reader.feed(stream);
        int pieces = 0;
        while (std::optional<FlvPiece> piece = reader.next()) {
            publisher.send(*piece);
            pieces += piece->type != 0;
        }
        // The goodbye has to produce FCUnpublish and deleteStream, the last two names expected
        // below.
        publisher.goodbye();
        converse(publisher, ingest);

        const std::vector<std::string> expected{"connect", "releaseStream", "FCPublish", "createStream",
                                                "publish", "FCUnpublish", "deleteStream"};
        QCOMPARE(commandNames(ingest.heard), expected);
        int media = 0;
        bool pong = false;
        for (const RtmpMessage &m : ingest.heard) {
            media += m.type == RtmpMessage::kAudio || m.type == RtmpMessage::kVideo || m.type == RtmpMessage::kData;
            if (m.type == RtmpMessage::kData)
                QCOMPARE(*amf0::read(m.payload)->front().text(), std::string("@setDataFrame"));
            if (m.type == RtmpMessage::kVideo)
                QCOMPARE(m.streamId, 1u);
            // The pong is user control event 7 carrying the same 0x0102 value the ingest's ping
            // carried.
            pong = pong || (m.type == RtmpMessage::kUserControl && m.payload == Bytes{0, 7, 0, 0, 1, 2});
        }
        QCOMPARE(media, pieces);
        QVERIFY(pong);
    }

    // An ingest that refuses the stream, or speaks something else, fails the conversation with a
    // reason that never names the stream.
    void refusals_data()
    {
        QTest::addColumn<bool>("refusePublish");
        QTest::addColumn<QString>("reason");
        // The reason repeats the code and the description, but the row's stream key must not
        // appear in it.
        QTest::newRow("publish refused") << true << "the ingest refused the stream: NetStream.Publish.BadName (Already publishing)";
        QTest::newRow("not RTMP") << false << "the ingest doesn't speak RTMP";
    }

    void refusals()
    {
        QFETCH(bool, refusePublish);
        QFETCH(QString, reason);
        RtmpPublish publisher(*RtmpUrl::read("rtmp://127.0.0.1/live/secret_key_1"));
        publisher.begin();
        if (refusePublish) {
            Ingest ingest;
            ingest.refusePublish = true;
            converse(publisher, ingest);
            publisher.publish();
            converse(publisher, ingest);
        } else {
            // 3073 bytes is one version byte plus two 1536-byte parts, the size of a full answer,
            // but its version byte is not 3.
            publisher.receive(Bytes(3073, 'H'));
        }
        QCOMPARE(publisher.phase(), RtmpPublish::Phase::failed);
        QCOMPARE(QString::fromStdString(publisher.failure()), reason);
    }
};

QTEST_GUILESS_MAIN(TestRtmpProtocol)
#include "test_rtmp_protocol.moc"
