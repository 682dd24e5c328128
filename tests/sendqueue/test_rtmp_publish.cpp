// What a publisher says to an RTMP ingest and how it reads what comes back: the conversation
// against a scripted ingest.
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
    RtmpChunkWriter writer;
    RtmpChunkReader reader;
    bool handshaken = false;
    Bytes handshake;
    std::vector<RtmpMessage> heard;

    // Takes what the publisher wrote; what the ingest answers.
    Bytes hear(std::span<const std::uint8_t> bytes)
    {
        Bytes answer;
        if (!handshaken) {
            handshake.insert(handshake.end(), bytes.begin(), bytes.end());
            if (handshake.size() < 1537)
                return answer;
            handshaken = true;
            answer.push_back(3);
            answer.insert(answer.end(), 1536, 7);
            answer.insert(answer.end(), handshake.begin() + 1, handshake.begin() + 1537);
            bytes = {};
            // The publisher's echo of our part comes next; it is read as messages' bytes below
            // once skipped.
            skipEcho = 1536;
        }
        if (skipEcho > 0) {
            const std::size_t skip = std::min(skipEcho, bytes.size());
            skipEcho -= skip;
            bytes = bytes.subspan(skip);
        }
        reader.feed(bytes);
        while (std::optional<RtmpMessage> m = reader.next()) {
            heard.push_back(*m);
            if (m->type == RtmpMessage::kCommand)
                answerCommand(*m, answer);
        }
        return answer;
    }

    void answerCommand(const RtmpMessage &m, Bytes &answer)
    {
        const auto values = *amf0::read(m.payload);
        const std::string name = *values[0].text();
        const double transaction = *values[1].number();
        if (name == "connect") {
            writer.write({.type = RtmpMessage::kWindowAckSize, .payload = {0, 0, 0x10, 0}}, 2, answer);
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
            writer.write({.type = RtmpMessage::kCommand,
                          .payload = command({[](auto &w) { w.string("_result"); }, [&](auto &w) { w.number(transaction); },
                                              [](auto &w) { w.null(); }, [](auto &w) { w.number(1); }})},
                         3, answer);
        } else if (name == "publish") {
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

    std::size_t skipEcho = 0;
    bool refusePublish = false;
};

// Runs the conversation until neither side has more to say.
void converse(RtmpPublish &publisher, Ingest &ingest)
{
    for (int turn = 0; turn < 20; ++turn) {
        const Bytes said(publisher.pending().begin(), publisher.pending().end());
        publisher.written(said.size());
        const Bytes answer = ingest.hear(said);
        if (said.empty() && answer.empty())
            return;
        publisher.receive(answer);
    }
}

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

class TestRtmpPublish : public QObject {
    Q_OBJECT

private slots:
    // The whole conversation: greeting, publish, the stream's pieces as messages (its details as
    // a data frame), the answer to a ping, and the goodbye.
    void publishes()
    {
        RtmpPublish publisher(*RtmpUrl::read("rtmp://127.0.0.1/live/secret_key_1"));
        Ingest ingest;
        publisher.begin();
        converse(publisher, ingest);
        QCOMPARE(publisher.phase(), RtmpPublish::Phase::ready);
        publisher.publish();
        converse(publisher, ingest);
        QCOMPARE(publisher.phase(), RtmpPublish::Phase::live);

        FlvTagReader reader;
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 1));
        reader.feed(stream);
        int pieces = 0;
        while (std::optional<FlvPiece> piece = reader.next()) {
            publisher.send(*piece);
            pieces += piece->type != 0;
        }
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
            publisher.receive(Bytes(3073, 'H'));
        }
        QCOMPARE(publisher.phase(), RtmpPublish::Phase::failed);
        QCOMPARE(QString::fromStdString(publisher.failure()), reason);
    }
};

QTEST_GUILESS_MAIN(TestRtmpPublish)
#include "test_rtmp_publish.moc"
