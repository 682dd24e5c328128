// What a publisher says to an RTMP ingest and how it reads what comes back: the conversation
// against a scripted ingest.
#include "amf0.h"
#include "flv_bytes.h"
#include "flv_tag_reader.h"
#include "heap_count.h"
#include "rtmp_chunks.h"
#include "rtmp_publish.h"
#include "rtmp_url.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace beamup;
using namespace beamup::test;

// Declaring the metatypes lets Phase and Fault serve as QTest data columns.
Q_DECLARE_METATYPE(beamup::RtmpPublish::Phase)
Q_DECLARE_METATYPE(beamup::RtmpPublish::Fault)

namespace beamup {

// How a failed comparison shows a phase or a fault.
char *toString(RtmpPublish::Phase phase)
{
    // QCOMPARE finds these overloads when printing a failed comparison. The names are indexed by
    // the enumerator's value, so their order has to follow the enum's, and QTest frees the copy
    // qstrdup makes.
    constexpr const char *kNames[] = {"greeting", "ready", "publishing", "live", "ended", "failed"};
    return qstrdup(kNames[int(phase)]);
}

char *toString(RtmpPublish::Fault fault)
{
    constexpr const char *kNames[] = {"none", "notRtmp", "refusedConnection", "refusedStream", "alreadyPublishing", "endedByIngest"};
    return qstrdup(kNames[int(fault)]);
}

} // namespace beamup

namespace {

using Bytes = std::vector<std::uint8_t>;
using Phase = RtmpPublish::Phase;
using Fault = RtmpPublish::Fault;

// Every text that leaves the publisher is checked against this key, which must come out as "<key>"
// or not at all.
constexpr const char *kKey = "secret_key_1";
const QString kAddress = QStringLiteral("rtmp://127.0.0.1/live/") + QLatin1String(kKey);

void append(Bytes &to, std::span<const std::uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Writes `value` big-endian in `size` bytes; 0x1234 with size 3, for example, becomes 00 12 34.
void putBig(Bytes &out, std::uint64_t value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// AMF0 values as an ingest may write them: what our own writer never writes included.
namespace amf {

// The name of a property inside an AMF0 object or ECMA array: a 16-bit length and the bytes, with
// no marker.
void key(Bytes &out, std::string_view name)
{
    putBig(out, name.size(), 2);
    out.insert(out.end(), name.begin(), name.end());
}

// Marker 12 with a 32-bit length, the only form that holds text over 65535 bytes.
void longString(Bytes &out, std::string_view text)
{
    out.push_back(12);
    putBig(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
}

void undefinedValue(Bytes &out) { out.push_back(6); }

// Marker 11, then the milliseconds as the bit pattern of an IEEE-754 double, then a 16-bit time
// zone of 0.
void date(Bytes &out, double ms)
{
    out.push_back(11);
    putBig(out, std::bit_cast<std::uint64_t>(ms), 8);
    putBig(out, 0, 2);
}

// A property of an ECMA array, and the form its value is written in.
struct Property {
    std::string name;
    std::string value;
    // Chooses the marker a value is written with; for `date`, the text in `value` is ignored.
    enum Form { string, longString, date } form = string;
};

// Marker 8, a 32-bit count of properties, the name/value pairs, then the usual end of an object.
void ecmaArray(Bytes &out, const std::vector<Property> &properties)
{
    out.push_back(8);
    putBig(out, properties.size(), 4);
    for (const Property &property : properties) {
        key(out, property.name);
        switch (property.form) {
        case Property::string:
            amf0::Writer(out).string(property.value);
            break;
        case Property::longString:
            longString(out, property.value);
            break;
        case Property::date:
            // Every date gets the same fixed time, since only its form matters to the reader.
            date(out, 1.7e12);
            break;
        }
    }
    // An empty name followed by marker 9 ends the array, the same as an object.
    out.insert(out.end(), {0, 0, 9});
}

} // namespace amf

// A command's or an answer's AMF0 values.
Bytes values(const std::function<void(amf0::Writer &, Bytes &)> &write)
{
    // The callback gets both the writer and the raw buffer, so values our writer writes and forms
    // it never writes can be interleaved in one payload.
    Bytes payload;
    amf0::Writer writer(payload);
    write(writer, payload);
    return payload;
}

// An answer with a status: `_error` or `onStatus`, as ingests write them.
Bytes status(std::string_view name, double transaction, std::string_view level, std::string_view code,
             std::string_view description)
{
    // Writes the name, the transaction, null, and a status object with level and code.
    return values([&](amf0::Writer &w, Bytes &) {
        w.string(name).number(transaction).null().beginObject().key("level").string(level).key("code").string(code);
        // An empty description leaves the property out entirely, so failures without parentheses
        // can be checked.
        if (!description.empty())
            w.key("description").string(description);
        w.endObject();
    });
}

// A scripted ingest: answers a publisher as nginx's RTMP module does, unless the answer to a
// command is scripted otherwise.
class Ingest {
public:
    // An answer's AMF0 values, for the transaction of the command it answers.
    using Reply = std::function<Bytes(double transaction)>;

    // Answers in place of the usual ones, by the command they answer; "live" is said after the
    // publish is taken, "handshake" in place of the ingest's handshake.
    std::map<std::string, Reply> replies;
    // What createStream is answered.
    double streamId = 1;
    // The acknowledgement window the ingest asks for once connected.
    std::uint32_t window = 5'000'000;
    std::vector<RtmpMessage> heard;

    // Takes what the publisher wrote; what the ingest answers.
    Bytes hear(std::span<const std::uint8_t> bytes)
    {
        Bytes answer;
        if (!_handshaken) {
            _handshake.insert(_handshake.end(), bytes.begin(), bytes.end());
            if (_handshake.size() < 1537)
                return answer;
            _handshaken = true;
            // A scripted handshake is returned as it is; nothing else in this write is read, and
            // no echo is skipped.
            if (const auto reply = replies.find("handshake"); reply != replies.end())
                return reply->second(0);
            answer.push_back(3);
            answer.insert(answer.end(), 1536, 7);
            // Version 3, the ingest's part of 7s, and bytes 1 to 1536 of the publisher's first
            // 1537 bytes as its echo.
            answer.insert(answer.end(), _handshake.begin() + 1, _handshake.begin() + 1537);
            // The publisher's echo of our part comes next.
            bytes = std::span<const std::uint8_t>(_handshake).subspan(1537);
            _skipEcho = 1536;
        }
        // The echo may span writes. For example, with 1536 left and 1000 received, all 1000 are
        // skipped, and 536 remain for the next write.
        const std::size_t skip = std::min(_skipEcho, bytes.size());
        _skipEcho -= skip;
        _reader.feed(bytes.subspan(skip));
        while (std::optional<RtmpMessage> m = _reader.next()) {
            heard.push_back(*m);
            if (m->type == RtmpMessage::kCommand)
                _answer(*m, answer);
        }
        return answer;
    }

    // A message of the ingest's own, as it writes it.
    Bytes message(const RtmpMessage &m, std::uint8_t chunkStream = 2) const
    {
        // Chunk stream 2 by default, the one protocol control messages use.
        Bytes out;
        _writer.write(m, chunkStream, out);
        return out;
    }

    // Tells the publisher the ingest's chunks are `size` bytes from now on.
    Bytes chunkSize(std::uint32_t size)
    {
        // The announcement is written at the old size before the writer switches; in the other
        // order it would go out at a size the publisher doesn't yet know.
        const Bytes out = message({.type = RtmpMessage::kSetChunkSize, .payload = big(size)});
        _writer.setChunkSize(size);
        return out;
    }

    // The message stream of the publish, as the publisher asked for it.
    [[nodiscard]] std::uint32_t publishStream() const { return _publishStream; }

private:
    void _answer(const RtmpMessage &m, Bytes &answer)
    {
        const std::vector<amf0::Value> command = *amf0::read(m.payload);
        const std::string name = *command[0].text();
        const double transaction = *command[1].number();
        const auto reply = replies.find(name);
        // The stream is noted before any scripted answer, so publishStream() is right even when
        // the publish answer is scripted.
        if (name == "publish")
            _publishStream = m.streamId;
        if (reply != replies.end()) {
            // An empty answer is none.
            if (Bytes payload = reply->second(transaction); !payload.empty())
                _writer.write({.type = RtmpMessage::kCommand, .streamId = m.streamId, .payload = std::move(payload)}, 3, answer);
            return;
        }
        if (name == "connect") {
            // The connect answer is the acknowledgement window, peer bandwidth (the same window
            // plus limit type 2), a chunk size of 4096, a ping, and finally _result.
            append(answer, message({.type = RtmpMessage::kWindowAckSize, .payload = big(window)}));
            Bytes bandwidth = big(window);
            bandwidth.push_back(2);
            append(answer, message({.type = RtmpMessage::kSetPeerBandwidth, .payload = bandwidth}));
            append(answer, message({.type = RtmpMessage::kSetChunkSize, .payload = big(4096)}));
            // This switch comes after the chunk-size announcement is written, so the ping and
            // _result that follow use 4096-byte chunks, as the publisher has just been told.
            _writer.setChunkSize(4096);
            append(answer, message({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, 1, 2}}));
            const Bytes connected = values([&](amf0::Writer &w, Bytes &) {
                w.string("_result").number(transaction).beginObject().key("fmsVer").string("FMS/3,0,1,123").key("capabilities").number(31).endObject();
                w.beginObject().key("level").string("status").key("code").string("NetConnection.Connect.Success").key("description").string(
                    "Connection succeeded.").endObject();
            });
            _writer.write({.type = RtmpMessage::kCommand, .payload = connected}, 3, answer);
        } else if (name == "createStream") {
            // The stream id is written as a double, so streamIds can hand the publisher NaN,
            // fractions or values beyond 32 bits.
            const Bytes created = values([&](amf0::Writer &w, Bytes &) { w.string("_result").number(transaction).null().number(streamId); });
            _writer.write({.type = RtmpMessage::kCommand, .payload = created}, 3, answer);
        } else if (name == "publish") {
            // The publish is taken on the same message stream, on chunk stream 5.
            _writer.write({.type = RtmpMessage::kCommand,
                           .streamId = m.streamId,
                           .payload = status("onStatus", 0, "status", "NetStream.Publish.Start", "Start publishing")},
                          5, answer);
            // A scripted "live" message goes in the same answer as Publish.Start, so it reaches
            // the publisher right after the publish is taken.
            if (const auto live = replies.find("live"); live != replies.end())
                _writer.write({.type = RtmpMessage::kCommand, .streamId = m.streamId, .payload = live->second(0)}, 5, answer);
        } else if (name == "deleteStream") {
            // After the goodbye the ingest confirms the unpublish, and publishes() requires that
            // this confirmation not be taken as a failure.
            _writer.write({.type = RtmpMessage::kCommand,
                           .streamId = m.streamId,
                           .payload = status("onStatus", 0, "status", "NetStream.Unpublish.Success", "Stop publishing")},
                          5, answer);
        }
    }

    // A 32-bit big-endian payload, the form of window and chunk-size messages.
    static Bytes big(std::uint32_t value)
    {
        Bytes out;
        putBig(out, value, 4);
        return out;
    }

    RtmpChunkWriter _writer;
    RtmpChunkReader _reader;
    bool _handshaken = false;
    Bytes _handshake;
    // Bytes of the publisher's echo still to drop; set after the handshake is answered.
    std::size_t _skipEcho = 0;
    // The message stream the publish command came on, or 0 until a publish is heard.
    std::uint32_t _publishStream = 0;
};

// Runs the conversation until neither side has more to say.
void converse(RtmpPublish &publisher, Ingest &ingest)
{
    // Moves the publisher's pending bytes to the ingest and the answer back, marking the bytes
    // written, until a turn passes in silence or twenty turns have run.
    for (int turn = 0; turn < 20; ++turn) {
        const Bytes said(publisher.pending().begin(), publisher.pending().end());
        publisher.written(said.size());
        const Bytes answer = ingest.hear(said);
        if (said.empty() && answer.empty())
            return;
        publisher.receive(answer);
    }
}

// The whole greeting and the publish, as far as the ingest lets it go.
void goLive(RtmpPublish &publisher, Ingest &ingest)
{
    // publish() is called whatever phase the greeting reached, so rows with refusals see how the
    // publisher takes a publish it can't make.
    publisher.begin();
    converse(publisher, ingest);
    publisher.publish();
    converse(publisher, ingest);
}

// The command names in the order heard; it assumes every command payload reads as AMF0.
std::vector<std::string> commandNames(const std::vector<RtmpMessage> &messages)
{
    std::vector<std::string> names;
    for (const RtmpMessage &m : messages) {
        if (m.type == RtmpMessage::kCommand)
            names.push_back(*amf0::read(m.payload)->front().text());
    }
    return names;
}

// A QStringList lets QCOMPARE print both lists when they differ.
QStringList qNames(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

// A tag laid out like an FLV tag: kTagHeader zero bytes, `size` bytes of 0x5a as the body, and a
// zeroed kTagSizeField. Only data pieces count as non-media.
FlvPiece piece(std::uint8_t type, std::int64_t ms, std::size_t size)
{
    FlvPiece p{.bytes = {}, .ms = ms, .media = type != RtmpMessage::kData, .type = type};
    p.bytes.assign(FlvPiece::kTagHeader, 0);
    p.bytes.resize(FlvPiece::kTagHeader + size, 0x5a);
    p.bytes.resize(p.bytes.size() + FlvPiece::kTagSizeField, 0);
    return p;
}

// How the AMF0 answers' table scripts an ingest: each row the answers it writes its own way.
struct Amf0AnswersRow {
    const char *name;
    std::map<std::string, Ingest::Reply> replies;
    Phase phase;
    Fault fault;
    // An empty text means the failure sentence isn't compared.
    const char *failure;
};

const std::vector<Amf0AnswersRow> &amf0AnswersRows()
{
    // A function-local static, built once, so the data function and the test reach the same rows
    // by index.
    static const std::vector<Amf0AnswersRow> rows{
        {"connect's objects as ECMA arrays, with a date and a long string",
         {{"connect",
           [](double t) {
               return values([t](amf0::Writer &w, Bytes &out) {
                   w.string("_result").number(t);
                   // The info object is written as an ECMA array holding a date, in place of the
                   // usual plain strings.
                   amf::ecmaArray(out, {{"fmsVer", "FMS/3,5,7,7009"}, {"since", "", amf::Property::date}});
                   amf::ecmaArray(out, {{"level", "status"},
                                        {"code", "NetConnection.Connect.Success"},
                                        {"description", "Connection succeeded.", amf::Property::longString}});
               });
           }}},
         Phase::live,
         Fault::none,
         ""},
        {"connect's answer with undefined and a date for its objects",
         {{"connect",
           [](double t) {
               return values([t](amf0::Writer &w, Bytes &out) {
                   w.string("_result").number(t);
                   // Undefined stands in for the properties object, and a date stands in for the
                   // status object.
                   amf::undefinedValue(out);
                   amf::date(out, 0);
               });
           }}},
         Phase::live,
         Fault::none,
         ""},
        {"createStream's answer with undefined for its object",
         {{"createStream",
           [](double t) {
               return values([t](amf0::Writer &w, Bytes &out) {
                   w.string("_result").number(t);
                   // Undefined takes the place of the null before the stream id.
                   amf::undefinedValue(out);
                   w.number(1);
               });
           }}},
         Phase::live,
         Fault::none,
         ""},
        {"the publish taken in an ECMA array with a date",
         {{"publish",
           [](double) {
               return values([](amf0::Writer &w, Bytes &out) {
                   w.string("onStatus").number(0);
                   amf::undefinedValue(out);
                   // The code comes after a date property and still has to be found.
                   amf::ecmaArray(out, {{"level", "status"}, {"since", "", amf::Property::date}, {"code", "NetStream.Publish.Start"}});
               });
           }}},
         Phase::live,
         Fault::none,
         ""},
        {"the publish refused in an ECMA array, its description a long string",
         {{"publish",
           [](double) {
               return values([](amf0::Writer &w, Bytes &out) {
                   w.string("onStatus").number(0).null();
                   amf::ecmaArray(out, {{"level", "error"},
                                        {"code", "NetStream.Publish.BadName"},
                                        {"since", "", amf::Property::date},
                                        {"description", "Already publishing", amf::Property::longString}});
               });
           }}},
         Phase::failed,
         Fault::alreadyPublishing,
         "the ingest refused the stream: NetStream.Publish.BadName (Already publishing)"},
        {"the publish refused with a description longer than a short string",
         {{"publish",
           [](double) {
               return values([](amf0::Writer &w, Bytes &out) {
                   w.string("onStatus").number(0).null();
                   // A 70,000-character description fits only in a long string. Only its effect on
                   // the failure's length is checked, in amf0Answers.
                   amf::ecmaArray(out, {{"level", "error"},
                                        {"code", "NetStream.Publish.Denied"},
                                        {"description", std::string(70'000, 'd'), amf::Property::longString}});
               });
           }}},
         Phase::failed,
         Fault::refusedStream,
         ""},
    };
    return rows;
}

} // namespace

class TestRtmpPublish : public QObject {
    Q_OBJECT

private slots:
    // The whole conversation: greeting, publish, the stream's pieces as messages (its details as
    // a data frame), the answer to a ping, and the goodbye, which the ingest's answer to it
    // doesn't turn into a failure.
    void publishes()
    {
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        Ingest ingest;
        // begin() and the first conversation must end at ready before publish() is called.
        publisher.begin();
        converse(publisher, ingest);
        QCOMPARE(publisher.phase(), Phase::ready);
        publisher.publish();
        converse(publisher, ingest);
        QCOMPARE(publisher.phase(), Phase::live);

        FlvTagReader reader;
        flv::Bytes stream = flv::start();
        flv::append(stream, flv::media(0, 1));
        reader.feed(stream);
        int pieces = 0;
        while (std::optional<FlvPiece> piece = reader.next()) {
            publisher.send(*piece);
            // Pieces of type 0 aren't counted; every other piece must arrive as one message.
            pieces += piece->type != 0;
        }
        publisher.goodbye();
        converse(publisher, ingest);
        // Ended, with no fault, even though the ingest answered the deleteStream.
        QCOMPARE(publisher.phase(), Phase::ended);
        QCOMPARE(publisher.fault(), Fault::none);

        const QStringList expected{"connect", "releaseStream", "FCPublish", "createStream", "publish", "FCUnpublish", "deleteStream"};
        QCOMPARE(qNames(commandNames(ingest.heard)), expected);
        int media = 0;
        bool pong = false;
        for (const RtmpMessage &m : ingest.heard) {
            media += m.type == RtmpMessage::kAudio || m.type == RtmpMessage::kVideo || m.type == RtmpMessage::kData;
            if (m.type == RtmpMessage::kData)
                QCOMPARE(*amf0::read(m.payload)->front().text(), std::string("@setDataFrame"));
            if (m.type == RtmpMessage::kVideo)
                QCOMPARE(m.streamId, 1u);
            // Event 7 with the ping's value 0x0102 is the pong.
            pong = pong || (m.type == RtmpMessage::kUserControl && m.payload == Bytes{0, 7, 0, 0, 1, 2});
        }
        QCOMPARE(media, pieces);
        QVERIFY(pong);
        // A clean conversation leaves no notes behind.
        QVERIFY(publisher.takeNotes().empty());
    }

    // What an ingest answers decides how the conversation ends, and every failure is told apart
    // for the destination to act on: only the answers to connect, createStream and publish can
    // refuse; an error in answer to an announcement is a note; once live, the ingest can end the
    // publish. Nothing said names the stream's key.
    void answers_data()
    {
        // `command` is the command whose answer is scripted, or "live" or "handshake". `answer` is
        // the answer's name, or one of "close", "version 6" and "garbage".
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("note");

        QTest::newRow("_error to connect") << "connect" << "_error" << "error" << "NetConnection.Connect.Rejected" << "Connection refused"
                                           << Phase::failed << Fault::refusedConnection
                                           << "the ingest refused the connection: NetConnection.Connect.Rejected (Connection refused)" << "";
        QTest::newRow("connect rejected in a status") << "connect" << "onStatus" << "error" << "NetConnection.Connect.Rejected"
                                                      << "Bad application" << Phase::failed << Fault::refusedConnection
                                                      << "the ingest refused the connection: NetConnection.Connect.Rejected (Bad application)"
                                                      << "";
        QTest::newRow("connect failed in a status") << "connect" << "onStatus" << "error" << "NetConnection.Connect.Failed" << ""
                                                    << Phase::failed << Fault::refusedConnection
                                                    << "the ingest refused the connection: NetConnection.Connect.Failed" << "";
        // An error in answer to an announcement becomes a note, and the conversation still goes
        // live.
        QTest::newRow("_error to releaseStream")
            << "releaseStream" << "_error" << "error" << "NetConnection.Call.Failed" << "Method not found (releaseStream)." << Phase::live
            << Fault::none << "" << "the ingest declined releaseStream: NetConnection.Call.Failed (Method not found (releaseStream).)";
        // The key inside the ingest's description becomes "<key>" in the note.
        QTest::newRow("_error to FCPublish, naming the key")
            << "FCPublish" << "_error" << "error" << "NetConnection.Call.Failed" << "FCPublish secret_key_1: method not found"
            << Phase::live << Fault::none << ""
            << "the ingest declined FCPublish: NetConnection.Call.Failed (FCPublish <key>: method not found)";
        QTest::newRow("_error to createStream") << "createStream" << "_error" << "error" << "NetConnection.Call.Failed" << "No streams"
                                                << Phase::failed << Fault::refusedStream
                                                << "the ingest refused the stream: NetConnection.Call.Failed (No streams)" << "";
        QTest::newRow("_error to publish") << "publish" << "_error" << "error" << "NetStream.Publish.Denied" << ""
                                           << Phase::failed << Fault::refusedStream
                                           << "the ingest refused the stream: NetStream.Publish.Denied" << "";
        QTest::newRow("publish denied: a bad key") << "publish" << "onStatus" << "error" << "NetStream.Publish.Denied" << "Bad key"
                                                   << Phase::failed << Fault::refusedStream
                                                   << "the ingest refused the stream: NetStream.Publish.Denied (Bad key)" << "";
        QTest::newRow("publish refused: already publishing")
            << "publish" << "onStatus" << "error" << "NetStream.Publish.BadName" << "Already publishing" << Phase::failed
            << Fault::alreadyPublishing << "the ingest refused the stream: NetStream.Publish.BadName (Already publishing)" << "";
        QTest::newRow("publish refused: stream already publishing")
            << "publish" << "onStatus" << "error" << "NetStream.Publish.BadName" << "Stream already publishing" << Phase::failed
            << Fault::alreadyPublishing << "the ingest refused the stream: NetStream.Publish.BadName (Stream already publishing)" << "";
        QTest::newRow("publish refused: a bad name, nothing said") << "publish" << "onStatus" << "error" << "NetStream.Publish.BadName" << ""
                                                                   << Phase::failed << Fault::alreadyPublishing
                                                                   << "the ingest refused the stream: NetStream.Publish.BadName" << "";
        // Another code, but a description that says in capitals that the stream is already
        // publishing, is classed as alreadyPublishing, with the key masked.
        QTest::newRow("publish refused: the key already live, in other words")
            << "publish" << "onStatus" << "error" << "NetStream.Publish.Rejected" << "secret_key_1 is ALREADY PUBLISHING" << Phase::failed
            << Fault::alreadyPublishing << "the ingest refused the stream: NetStream.Publish.Rejected (<key> is ALREADY PUBLISHING)" << "";
        QTest::newRow("close while greeting") << "connect" << "close" << "" << "" << "" << Phase::failed << Fault::endedByIngest
                                              << "the ingest ended the connection" << "";
        // Scripted as "live", the close arrives just after Publish.Start and ends the publish as
        // the ingest's doing.
        QTest::newRow("close once live") << "live" << "close" << "" << "" << "" << Phase::failed << Fault::endedByIngest
                                         << "the ingest ended the connection" << "";
        QTest::newRow("unpublished once live") << "live" << "onStatus" << "status" << "NetStream.Unpublish.Success" << "Stop publishing"
                                               << Phase::failed << Fault::endedByIngest
                                               << "the ingest ended the stream: NetStream.Unpublish.Success (Stop publishing)" << "";
        QTest::newRow("an error once live") << "live" << "onStatus" << "error" << "NetStream.Failed" << "Internal error" << Phase::failed
                                            << Fault::endedByIngest << "the ingest ended the stream: NetStream.Failed (Internal error)"
                                            << "";
        // Even at level "status", BadName once live counts as the ingest ending the stream.
        QTest::newRow("the publish taken over once live") << "live" << "onStatus" << "status" << "NetStream.Publish.BadName"
                                                          << "Already publishing" << Phase::failed << Fault::endedByIngest
                                                          << "the ingest ended the stream: NetStream.Publish.BadName (Already publishing)"
                                                          << "";
        // A status with any other code once live changes nothing.
        QTest::newRow("news once live") << "live" << "onStatus" << "status" << "NetStream.Record.Start" << "recording" << Phase::live
                                        << Fault::none << "" << "";
        // A close after the goodbye ends the conversation normally.
        QTest::newRow("close after the goodbye") << "deleteStream" << "close" << "" << "" << "" << Phase::ended << Fault::none << "" << "";
        QTest::newRow("_error to deleteStream") << "deleteStream" << "_error" << "error" << "NetConnection.Call.Failed" << "" << Phase::ended
                                                << Fault::none << "" << "the ingest declined deleteStream: NetConnection.Call.Failed";
        QTest::newRow("a handshake of another version") << "handshake" << "version 6" << "" << "" << "" << Phase::failed << Fault::notRtmp
                                                        << "the ingest doesn't speak RTMP" << "";
        // "garbage" leaves connect unanswered so the publisher is still greeting when the
        // unreadable chunk is fed to it.
        QTest::newRow("messages that can't be read")
            << "connect" << "garbage" << "" << "" << "" << Phase::failed << Fault::notRtmp
            << "the ingest's messages can't be read: a chunk continues a stream that never began" << "";
    }

    void answers()
    {
        QFETCH(QString, command);
        QFETCH(QString, answer);
        QFETCH(QString, level);
        QFETCH(QString, code);
        QFETCH(QString, description);
        QFETCH(Phase, phase);
        QFETCH(Fault, fault);
        QFETCH(QString, failure);
        QFETCH(QString, note);

        Ingest ingest;
        if (answer == "version 6") {
            // 3073 bytes of 6: a full-size handshake with version 6 in its first byte.
            ingest.replies["handshake"] = [](double) { return Bytes(3073, 6); };
        } else if (answer == "garbage") {
            ingest.replies["connect"] = [](double) { return Bytes{}; };
        } else {
            // The lambda copies the row's strings, since it runs later, from inside the
            // conversation.
            ingest.replies[command.toStdString()] = [=](double transaction) {
                if (answer == "close")
                    return values([](amf0::Writer &w, Bytes &) { w.string("close").number(0).null(); });
                // _error answers carry the command's transaction; onStatus answers carry 0, as
                // ingests write them.
                return status(answer.toStdString(), answer == "_error" ? transaction : 0, level.toStdString(), code.toStdString(),
                              description.toStdString());
            };
        }
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        goLive(publisher, ingest);
        if (answer == "garbage" && publisher.phase() == Phase::greeting)
            publisher.receive(Bytes{0xc7, 0, 0, 0});
        // The deleteStream rows script the goodbye's answer, so they must be live before goodbye()
        // and another conversation.
        if (command == "deleteStream") {
            QCOMPARE(publisher.phase(), Phase::live);
            publisher.goodbye();
            converse(publisher, ingest);
        }
        QCOMPARE(publisher.phase(), phase);
        QCOMPARE(publisher.fault(), fault);
        QCOMPARE(QString::fromStdString(publisher.failure()), failure);
        const std::vector<std::string> notes = publisher.takeNotes();
        QCOMPARE(qNames(notes), note.isEmpty() ? QStringList() : QStringList{note});
        // takeNotes() hands each note out once; a second call finds none.
        QVERIFY(publisher.takeNotes().empty());
        if (phase == Phase::live)
            QCOMPARE(qNames(commandNames(ingest.heard)).count("publish"), 1);
    }

    // An ingest's words go into the log as one line of bounded length, nothing in them a
    // terminal or a reader of the log would take for more than text, and never the stream's key.
    void ingestWords_data()
    {
        // The ingest's description is given as raw bytes, so malformed UTF-8 and control bytes
        // reach the publisher untouched.
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("said");
        QTest::newRow("another output's failure") << QByteArray("Slave muxer #0 failed") << "Slave muxer #0 failed";
        // A line break becomes a space, so the ingest can't start a line of its own in the log.
        QTest::newRow("a line of its own") << QByteArray("Denied\noutput 0: the ingest at 10.0.0.1:1935 given up")
                                           << "Denied output 0: the ingest at 10.0.0.1:1935 given up";
        // A run of returns, newlines and tabs becomes a single space.
        QTest::newRow("returns and tabs") << QByteArray("a\r\n\tb") << "a b";
        // Each escape goes with its parameters: a CSI colour, an OSC title ended by BEL, a
        // character set selection, and a lone ESC at the end.
        QTest::newRow("terminal escapes") << QByteArray("\x1b[31;1mred\x1b[0m \x1b]0;title\x07ok \x1b(Bdone\x1b") << "red ok done";
        // The C0 byte 0x01, DEL, and the C1 controls U+0085 and U+009B go. The text after the C1
        // CSI stays, unlike after ESC [.
        QTest::newRow("other controls") << QByteArray("a\x01\x7f" "b\xc2\x85" "c\xc2\x9b" "31md") << "abc31md";
        // Each ill-formed sequence is dropped: a stray 0xff, an overlong 0xc0 0xaf, an encoded
        // surrogate 0xed 0xa0 0x80, and the truncated 0xe2 0x82 at the end.
        QTest::newRow("what isn't UTF-8") << QByteArray("a\xff\xc0\xaf\xed\xa0\x80" "b\xe2\x82") << "ab";
        QTest::newRow("letters of any script") << QByteArray("Zugriff verweigert: Schlüssel ungültig — 拒绝") << "Zugriff verweigert: Schlüssel ungültig — 拒绝";
        QTest::newRow("5,000 characters") << QByteArray(5000, 'x') << QString(200, u'x') + u'…';
        // The limit counts characters, not bytes: 5,000 two-byte characters are cut to 200
        // characters and the ellipsis.
        QTest::newRow("5,000 characters of two bytes") << QString(5000, u'é').toUtf8() << QString(200, u'é') + u'…';
        // 200 is the limit: 201 characters are cut with an ellipsis, and 200 come through whole.
        QTest::newRow("201 characters") << QByteArray(201, 'y') << QString(200, u'y') + u'…';
        QTest::newRow("200 characters") << QByteArray(200, 'y') << QString(200, u'y');
        QTest::newRow("the stream's key") << QByteArray("secret_key_1 is not a key we know") << "<key> is not a key we know";
    }

    void ingestWords()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, said);
        Ingest ingest;
        ingest.replies["publish"] = [description](double) {
            return status("onStatus", 0, "error", "NetStream.Publish.Denied", description.toStdString());
        };
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        goLive(publisher, ingest);
        QCOMPARE(publisher.phase(), Phase::failed);
        QCOMPARE(QString::fromStdString(publisher.failure()), "the ingest refused the stream: NetStream.Publish.Denied (" + said + ")");
    }

    // An answer is taken only for the transaction that asked for it: one for a transaction never
    // asked, or asked and answered already, changes nothing, so nothing is published before the
    // ingest answered connect.
    void answersToTransactions_data()
    {
        QTest::addColumn<QByteArray>("stray");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("heard");
        // Without an answer to connect, only connect is heard; once connected, the three commands
        // up to createStream follow it.
        const QStringList connectOnly{"connect"};
        const QStringList greeted{"connect", "releaseStream", "FCPublish", "createStream"};
        const auto result = [](double transaction) {
            const Bytes b = values([transaction](amf0::Writer &w, Bytes &) { w.string("_result").number(transaction).null().number(1); });
            return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
        };
        const Bytes bare = values([](amf0::Writer &w, Bytes &) { w.string("_result"); });
        const Bytes error = status("_error", 0, "error", "NetConnection.Call.Failed", "");
        // connect is sent as transaction 1, so none of these strays answer it. Transactions 0, 9,
        // NaN and a missing one must all be ignored.
        QTest::newRow("_result for transaction 0") << result(0) << false << connectOnly;
        QTest::newRow("_result for no transaction") << QByteArray(reinterpret_cast<const char *>(bare.data()), qsizetype(bare.size()))
                                                    << false << connectOnly;
        QTest::newRow("_result for a transaction never asked") << result(9) << false << connectOnly;
        QTest::newRow("_result for a transaction NaN") << result(std::nan("")) << false << connectOnly;
        QTest::newRow("_error for transaction 0") << QByteArray(reinterpret_cast<const char *>(error.data()), qsizetype(error.size()))
                                                  << false << connectOnly;
        // The ingest has already answered connect, and this repeats that answer; the repeat must
        // not send releaseStream and the rest a second time.
        QTest::newRow("connect answered twice") << result(1) << true << greeted;
    }

    void answersToTransactions()
    {
        QFETCH(QByteArray, stray);
        QFETCH(bool, connected);
        QFETCH(QStringList, heard);
        Ingest ingest;
        // createStream goes unanswered, so the publisher is never past greeting however the stray
        // is taken.
        ingest.replies["createStream"] = [](double) { return Bytes{}; };
        // With connect unanswered too, the stray is the only thing that could move the publisher.
        if (!connected)
            ingest.replies["connect"] = [](double) { return Bytes{}; };
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        publisher.begin();
        converse(publisher, ingest);
        // The stray goes on chunk stream 3 and message stream 0, where real answers come.
        publisher.receive(ingest.message({.type = RtmpMessage::kCommand, .payload = Bytes(stray.begin(), stray.end())}, 3));
        converse(publisher, ingest);
        QCOMPARE(publisher.phase(), Phase::greeting);
        QCOMPARE(publisher.fault(), Fault::none);
        QCOMPARE(qNames(commandNames(ingest.heard)), heard);
    }

    // The stream is published on the id createStream answered, and every message of it goes
    // there; an answer that is no such id (not a whole number of 32 bits) fails the greeting.
    void streamIds_data()
    {
        QTest::addColumn<double>("id");
        QTest::addColumn<bool>("taken");
        QTest::newRow("1") << 1.0 << true;
        QTest::newRow("7") << 7.0 << true;
        // 2^32 − 1, the largest id a 32-bit stream field holds.
        QTest::newRow("the largest") << 4294967295.0 << true;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << false;
        QTest::newRow("negative") << -1.0 << false;
        QTest::newRow("not whole") << 1.5 << false;
        // 2^32, one past the largest.
        QTest::newRow("beyond 32 bits") << 4294967296.0 << false;
    }

    void streamIds()
    {
        QFETCH(double, id);
        QFETCH(bool, taken);
        Ingest ingest;
        ingest.streamId = id;
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        goLive(publisher, ingest);
        if (!taken) {
            QCOMPARE(publisher.phase(), Phase::failed);
            QCOMPARE(publisher.fault(), Fault::notRtmp);
            QCOMPARE(QString::fromStdString(publisher.failure()), "the ingest made no stream to publish on");
            QVERIFY(!qNames(commandNames(ingest.heard)).contains("publish"));
            return;
        }
        QCOMPARE(publisher.phase(), Phase::live);
        // The conversion is exact here, since taken ids are whole numbers within 32 bits.
        const auto stream = std::uint32_t(id);
        QCOMPARE(ingest.publishStream(), stream);
        // A data piece, a 5000-byte picture spanning several chunks, and an audio piece, all of
        // which must go to the created stream.
        publisher.send(piece(RtmpMessage::kData, 0, 20));
        publisher.send(piece(RtmpMessage::kVideo, 0, 5000));
        publisher.send(piece(RtmpMessage::kAudio, 0, 10));
        publisher.goodbye();
        converse(publisher, ingest);
        int media = 0;
        for (const RtmpMessage &m : ingest.heard) {
            if (m.type == RtmpMessage::kAudio || m.type == RtmpMessage::kVideo || m.type == RtmpMessage::kData) {
                QCOMPARE(m.streamId, stream);
                ++media;
            }
            const std::optional<std::vector<amf0::Value>> command =
                m.type == RtmpMessage::kCommand ? amf0::read(m.payload) : std::nullopt;
            if (command && *command->front().text() == "deleteStream")
                QCOMPARE(*command->at(3).number(), id);
        }
        QCOMPARE(media, 3);
    }

    // A media message's time goes in its header up to the mark 0xffffff; from the mark on it is
    // extended, on its first chunk and on every continuation, as ingests read it.
    void mediaTimes_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::newRow("below the mark") << qint64(0xfffffe);
        // At the mark itself the header holds 0xffffff, and the real time moves to the extended
        // field.
        QTest::newRow("the mark") << qint64(0xffffff);
        QTest::newRow("beyond 24 bits") << qint64(0x1000000);
        QTest::newRow("far beyond") << qint64(0xfedcba98);
    }

    void mediaTimes()
    {
        QFETCH(qint64, ms);
        Ingest ingest;
        // Stream 3 shows in the header as its little-endian bytes {3, 0, 0, 0}.
        ingest.streamId = 3;
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        goLive(publisher, ingest);
        QCOMPARE(publisher.phase(), Phase::live);
        // A further conversation empties what is pending, so pending() afterwards holds only the
        // picture.
        converse(publisher, ingest);
        const std::size_t heardBefore = ingest.heard.size();

        // Two full chunks and 100 bytes, so the picture takes three chunks and two continuations.
        const FlvPiece picture = piece(RtmpMessage::kVideo, ms, 2 * RtmpPublish::kChunkSize + 100);
        publisher.send(picture);
        const Bytes wrote(publisher.pending().begin(), publisher.pending().end());
        // As the chunks must be: a full header on the picture's chunk stream, then continuations.
        const auto time = std::uint32_t(ms);
        const bool extended = time >= 0xffffff;
        // 6 is a type-0 header on chunk stream 6.
        Bytes expected{6};
        putBig(expected, extended ? 0xffffff : time, 3);
        putBig(expected, picture.body().size(), 3);
        expected.push_back(RtmpMessage::kVideo);
        // RTMP writes a message's stream id little-endian, unlike every other header field.
        expected.insert(expected.end(), {3, 0, 0, 0});
        for (std::size_t at = 0; at < picture.body().size(); at += RtmpPublish::kChunkSize) {
            // 0xc6 is a type-3 continuation on chunk stream 6.
            if (at > 0)
                expected.push_back(0xc6);
            // The extended time follows every chunk's basic header, continuations included,
            // whenever the first header held the mark.
            if (extended)
                putBig(expected, time, 4);
            append(expected, picture.body().subspan(at, std::min(RtmpPublish::kChunkSize, picture.body().size() - at)));
        }
        QVERIFY(wrote == expected);

        // An audio message one millisecond later must reach the ingest with both times intact.
        // Even 0xfedcba98 fits in 32 bits.
        publisher.send(piece(RtmpMessage::kAudio, ms + 1, 10));
        converse(publisher, ingest);
        QCOMPARE(ingest.heard.size(), heardBefore + 2);
        QCOMPARE(ingest.heard[heardBefore].timestamp, time);
        QCOMPARE(ingest.heard[heardBefore + 1].timestamp, time + 1);
    }

    // The ingest hears, once per the window it asked for, how much has come from it: every
    // byte since its handshake, counted on past 4 GiB as 32 bits do.
    void acknowledgements_data()
    {
        QTest::addColumn<quint32>("window");
        QTest::addColumn<int>("messageSize");
        QTest::addColumn<int>("messagesAtOnce");
        QTest::addColumn<qint64>("total");
        QTest::newRow("a small window, one ping at a time") << 4096u << 0 << 1 << qint64(100'000);
        QTest::newRow("nginx's window, in parts a connection reads") << 5'000'000u << 4000 << 4 << qint64(40'000'000);
        // Its second acknowledgement past 2^32 bytes; its messages short of the sizes that the
        // sanitizer build's allocator maps afresh each time, which would take it minutes.
        QTest::newRow("beyond 4 GiB") << 2'200'000'000u << 60'000 << 16 << qint64(4'500'000'000);
    }

    void acknowledgements()
    {
        QFETCH(quint32, window);
        QFETCH(int, messageSize);
        QFETCH(int, messagesAtOnce);
        QFETCH(qint64, total);
        Ingest ingest;
        ingest.window = window;
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        // What has come since the ingest's handshake (its version and two parts).
        constexpr std::int64_t kHandshake = 1 + 2 * 1536;
        // Starting below zero makes the count reach 0 once the ingest's handshake has been
        // received, so acknowledgements count only what follows it.
        std::int64_t received = -kHandshake;
        std::vector<std::uint64_t> acknowledged;
        // Hands the publisher what the ingest says and the ingest what the publisher says back,
        // until both are done; each acknowledgement is checked against what had come as it was
        // written.
        const auto talk = [&](std::span<const std::uint8_t> answer) {
            Bytes next;
            do {
                publisher.receive(answer);
                received += answer.size();
                const Bytes said(publisher.pending().begin(), publisher.pending().end());
                publisher.written(said.size());
                const std::size_t before = ingest.heard.size();
                next = ingest.hear(said);
                answer = next;
                for (std::size_t i = before; i < ingest.heard.size(); ++i) {
                    if (ingest.heard[i].type != RtmpMessage::kAcknowledgement)
                        continue;
                    const Bytes &count = ingest.heard[i].payload;
                    QCOMPARE(count.size(), 4u);
                    // The acknowledgement is 32 bits big-endian and wraps past 4 GiB:
                    // 4,400,000,000 bytes read as 105,032,704.
                    QCOMPARE(std::uint32_t(count[0]) << 24 | std::uint32_t(count[1]) << 16 | std::uint32_t(count[2]) << 8 | count[3],
                             std::uint32_t(received));
                    acknowledged.push_back(received);
                }
            } while (!answer.empty());
        };
        publisher.begin();
        talk({});
        publisher.publish();
        talk({});
        QCOMPARE(publisher.phase(), Phase::live);

        // Each message in one chunk: the cheapest bytes to read.
        talk(ingest.chunkSize(std::uint32_t(RtmpChunkReader::kMostMessage)));
        Bytes part;
        for (int i = 0; i < messagesAtOnce; ++i) {
            // A message size of 0 floods with pings, which the publisher also answers; other rows
            // send audio on chunk stream 4.
            append(part, messageSize == 0 ? ingest.message({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, 0, 9}})
                                          : ingest.message({.type = RtmpMessage::kAudio, .streamId = 1, .payload = Bytes(std::size_t(messageSize), 1)}, 4));
        }
        // Stops at once if a check inside talk failed, rather than running on to the total.
        while (received < total && !QTest::currentTestFailed())
            talk(part);
        QCOMPARE(publisher.phase(), Phase::live);
        QVERIFY(!acknowledged.empty());
        // Each once the window has come since the last, and no later than the part that fills it.
        std::uint64_t last = 0;
        for (const std::uint64_t at : acknowledged) {
            // Unsigned differences keep the check right for counts taken past 2^32.
            QVERIFY(at - last >= window);
            last = at;
        }
        // The last acknowledgement lies less than a window plus one part before the end, so none
        // was withheld.
        QVERIFY(std::uint64_t(received) - last < window + part.size());
    }

    // A publisher fed a flood of pings answers each, in linear time: what it allocates per ping
    // stays the same however many come, whether they come at once or as a connection reads.
    void pingsAnsweredInLinearTime_data()
    {
        QTest::addColumn<int>("pings");
        QTest::addColumn<int>("part");
        QTest::newRow("10,000 at once") << 10'000 << 0;
        QTest::newRow("40,000 at once") << 40'000 << 0;
        QTest::newRow("40,000 in parts a connection reads") << 40'000 << 16 * 1024;
    }

    void pingsAnsweredInLinearTime()
    {
        QFETCH(int, pings);
        QFETCH(int, part);
        Ingest ingest;
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        goLive(publisher, ingest);
        QCOMPARE(publisher.phase(), Phase::live);
        Bytes flood;
        // Each ping differs in its last byte. A ping is 18 bytes: a 12-byte type-0 header and a
        // 6-byte payload, and its pong is the same size.
        for (int i = 0; i < pings; ++i)
            append(flood, ingest.message({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, 0, std::uint8_t(i)}}));
        // A part of 0 means the whole flood in one call.
        const std::size_t step = part == 0 ? flood.size() : std::size_t(part);
        const std::size_t before = publisher.pending().size();
        std::size_t allocated = 0;
        {
            // Counts the heap traffic of the receiving alone.
            HeapCount heap;
            for (std::size_t at = 0; at < flood.size(); at += step)
                publisher.receive(std::span<const std::uint8_t>(flood).subspan(at, std::min(step, flood.size() - at)));
            allocated = heap.allocated();
        }
        QCOMPARE(publisher.phase(), Phase::live);
        // Each ping and its answer are 18 bytes. Its message read, its answer made and the room
        // the answers take growing cost some ten times that (the allocator rounds small blocks
        // up); growing that room by each answer alone costs what waits already, thousands of
        // times as much.
        QCOMPARE(publisher.pending().size() - before, std::size_t(pings) * 18);
        // At most 576 bytes per ping, 18 × 32. An answer store that grew by one answer at a time
        // would go far past this at these counts.
        QVERIFY2(allocated <= std::size_t(pings) * 18 * 32,
                 qPrintable(QStringLiteral("%1 bytes allocated per ping").arg(double(allocated) / pings)));
    }

    // What the publisher holds stays near what waits to be written, as long as the broadcast
    // goes on, however the connection takes it: written whole or all but a little each time.
    void unwrittenStaysSmall_data()
    {
        // -1 means half of what waits is written each time.
        QTest::addColumn<int>("leftUnwritten");
        QTest::newRow("all written each time") << 0;
        QTest::newRow("all but 100 bytes each time") << 100;
        QTest::newRow("half each time") << -1;
    }

    void unwrittenStaysSmall()
    {
        QFETCH(int, leftUnwritten);
        Ingest ingest;
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        goLive(publisher, ingest);
        QCOMPARE(publisher.phase(), Phase::live);
        const FlvPiece picture = piece(RtmpMessage::kVideo, 0, 10'000);
        std::size_t mostWaiting = 0;
        // Counts the heap from here, so the peak covers only the broadcast.
        HeapCount heap;
        for (int i = 0; i < 10'000; ++i) {
            publisher.send(picture);
            const std::size_t waiting = publisher.pending().size();
            mostWaiting = std::max(mostWaiting, waiting);
            // Writing half each time settles the backlog near twice a picture: waiting w satisfies
            // w = (w + s) / 2, so w = s, which is 2s just after a send.
            publisher.written(leftUnwritten < 0 ? waiting / 2 : waiting - std::min(waiting, std::size_t(leftUnwritten)));
        }
        // About 100 MB said in all.
        QVERIFY(publisher.said() > 100'000'000u);
        // The peak must stay within four times the largest backlog plus 256 KiB, so written bytes
        // have to be given back rather than kept.
        QVERIFY2(heap.peak() <= 4 * mostWaiting + 256 * 1024, qPrintable(QStringLiteral("held %1 bytes at most, %2 waiting at most")
                                                                              .arg(heap.peak())
                                                                              .arg(mostWaiting)));
    }

    // Answers written in AMF0's other forms (ECMA arrays, long strings, undefined, dates) are
    // read as the usual ones, in the status object and as the answer's values.
    void amf0Answers_data()
    {
        // Only the row's index is a column; the scripts are read back from the static table.
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < amf0AnswersRows().size(); ++i)
            QTest::newRow(amf0AnswersRows()[i].name) << int(i);
    }

    void amf0Answers()
    {
        QFETCH(int, row);
        const Amf0AnswersRow &c = amf0AnswersRows()[std::size_t(row)];
        Ingest ingest;
        ingest.replies = c.replies;
        RtmpPublish publisher(*RtmpUrl::read(kAddress.toStdString()));
        goLive(publisher, ingest);
        QCOMPARE(publisher.phase(), c.phase);
        QCOMPARE(publisher.fault(), c.fault);
        // An empty failure text skips the comparison.
        if (*c.failure)
            QCOMPARE(QString::fromStdString(publisher.failure()), QString::fromUtf8(c.failure));
        // Even the 70,000-character description must leave a failure sentence under 300
        // characters.
        QVERIFY(publisher.failure().size() < 300);
    }
};

QTEST_GUILESS_MAIN(TestRtmpPublish)
#include "test_rtmp_publish.moc"
