// What an RTMP ingest answers a publisher: the send queue's reading of the ingest's handshake,
// chunks and commands, fed after a handshake that checks out so that the input reaches the
// messages; the AMF0 and chunk readers on the input alone, and the input as an ingest's words
// for the log.

#include "fuzz_target.h"

#include "amf0.h"
#include "ingest_status.h"
#include "rtmp_chunks.h"
#include "rtmp_publish.h"

#include <cmath>
#include <memory>
#include <span>

namespace beamup::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The ingest's part of the handshake: its version, its own part and the echo of ours.
const Bytes &handshake()
{
    static const Bytes bytes = [] {
        Bytes b(1 + 2 * 1536, 0x5a);
        b[0] = 3;
        return b;
    }();
    return bytes;
}

std::span<const std::uint8_t> bytesOf(QByteArrayView input)
{
    return {reinterpret_cast<const std::uint8_t *>(input.data()), std::size_t(input.size())};
}

// A piece of the broadcast, for a publisher that has gone live to send.
const FlvPiece &picture()
{
    static const FlvPiece piece = [] {
        FlvPiece p{.bytes = Bytes(FlvPiece::kTagHeader + 5000 + FlvPiece::kTagSizeField, 0x17), .ms = 0x1000000, .media = true,
                   .keyFrame = true, .type = RtmpMessage::kVideo};
        return p;
    }();
    return piece;
}

// The parts a connection hands the publisher.
constexpr std::size_t kPart = 512;

void run(QByteArrayView input)
{
    const std::span<const std::uint8_t> bytes = bytesOf(input);
    // As a publisher meets them: after its greeting, the answers in parts as a connection reads
    // them. It publishes once the stream is made and sends once live, and says its goodbye
    // before the last of three parts or more (or after the last).
    RtmpPublish publisher(*RtmpUrl::read("rtmp://127.0.0.1/live/fuzz_key"));
    publisher.begin();
    publisher.receive(handshake());
    for (std::size_t at = 0; at < bytes.size(); at += kPart) {
        if (at >= 2 * kPart && at + kPart >= bytes.size())
            publisher.goodbye();
        publisher.receive(bytes.subspan(at, std::min(kPart, bytes.size() - at)));
        publisher.publish();
        publisher.send(picture());
        publisher.written(publisher.pending().size());
        (void)publisher.takeNotes();
    }
    publisher.goodbye();
    (void)publisher.fault();

    (void)amf0::read(bytes);
    RtmpChunkReader reader;
    reader.feed(bytes);
    while (reader.next()) {
    }
    (void)IngestStatus{.level = {}, .code = {}, .description = std::string(input.begin(), input.end())}.text("fuzz_key");
}

QByteArray of(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// A command message as an ingest writes it.
Bytes command(const std::function<void(amf0::Writer &)> &values, std::uint32_t streamId = 0, std::size_t chunkSize = 128)
{
    Bytes payload;
    amf0::Writer writer(payload);
    values(writer);
    RtmpChunkWriter chunks;
    chunks.setChunkSize(chunkSize);
    Bytes out;
    chunks.write({.type = RtmpMessage::kCommand, .streamId = streamId, .payload = payload}, 3, out);
    return out;
}

// A status as ingests write it, in an onStatus (on the publish's stream) or an _error.
Bytes status(std::string_view name, double transaction, std::string_view level, std::string_view code,
             std::string_view description, std::uint32_t streamId = 1)
{
    return command(
        [&](amf0::Writer &w) {
            w.string(name).number(transaction).null();
            w.beginObject().key("level").string(level).key("code").string(code).key("description").string(description).endObject();
        },
        streamId);
}

// `count` pings, as an ingest that floods them writes them.
Bytes pings(std::size_t count)
{
    RtmpChunkWriter chunks;
    Bytes out;
    for (std::size_t i = 0; i < count; ++i)
        chunks.write({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, std::uint8_t(i >> 8), std::uint8_t(i)}}, 2, out);
    return out;
}

// A message with an extended time in chunks of 128 bytes, whose continuations repeat the time
// or, as some ingests write them, leave it out.
Bytes extendedChunks(bool repeated)
{
    Bytes out{0x04, 0xff, 0xff, 0xff, 0, 1, 0x2c, RtmpMessage::kAudio, 1, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
    for (int chunk = 0; chunk < 3; ++chunk) {
        if (chunk > 0) {
            out.push_back(0xc4);
            if (repeated)
                out.insert(out.end(), {0x01, 0x02, 0x03, 0x04});
        }
        out.insert(out.end(), chunk < 2 ? 128 : 44, std::uint8_t(chunk));
    }
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Answers that come in the parts `run` hands the publisher, one after another: each filled up to
// a part with pings and a message of no meaning to a publisher, so that what follows a publish
// or a goodbye comes after it.
QByteArray inParts(std::initializer_list<Bytes> parts)
{
    Bytes all;
    RtmpChunkWriter chunks;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
        const std::size_t header = 12;
        std::size_t room = (kPart - all.size() % kPart) % kPart;
        if (room > 0 && room < header)
            room += kPart;
        for (; room >= 18 + header; room -= 18)
            chunks.write({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, 0, 0}}, 2, all);
        if (room > 0)
            chunks.write({.type = RtmpMessage::kSetPeerBandwidth, .payload = Bytes(room - header, 0)}, 2, all);
    }
    return of(all);
}

// What nginx's RTMP module answers a publisher, message by message, and what other ingests
// answer in its place: a refusal, an error to an announcement, answers to calls never made, a
// stream id that is none, the publish ended once live, chunks with extended times, a flood.
QList<QByteArray> seeds()
{
    RtmpChunkWriter chunks;
    Bytes control;
    chunks.write({.type = RtmpMessage::kWindowAckSize, .payload = {0, 0x4c, 0x4b, 0x40}}, 2, control);
    chunks.write({.type = RtmpMessage::kSetPeerBandwidth, .payload = {0, 0x4c, 0x4b, 0x40, 2}}, 2, control);
    chunks.write({.type = RtmpMessage::kSetChunkSize, .payload = {0, 0, 0x10, 0}}, 2, control);
    chunks.write({.type = RtmpMessage::kUserControl, .payload = {0, 6, 0, 0, 1, 2}}, 2, control);
    const Bytes connected = command([](amf0::Writer &w) {
        w.string("_result").number(1).beginObject().key("fmsVer").string("FMS/3,0,1,123").key("capabilities").number(31).endObject();
        w.beginObject().key("level").string("status").key("code").string("NetConnection.Connect.Success").endObject();
    });
    const auto created = [](double id) { return command([id](amf0::Writer &w) { w.string("_result").number(4).null().number(id); }); };
    const Bytes started = status("onStatus", 0, "status", "NetStream.Publish.Start", "Start publishing");
    const Bytes refused = status("onStatus", 0, "error", "NetStream.Publish.BadName", "Already publishing");
    const Bytes declined = status("_error", 2, "error", "NetConnection.Call.Failed", "Method not found (releaseStream).");
    const Bytes stray = command([](amf0::Writer &w) { w.string("_result").number(0).null().number(1); });
    const Bytes unpublished = status("onStatus", 0, "status", "NetStream.Unpublish.Success", "Stop publishing");
    const Bytes words = status("onStatus", 0, "error", "NetStream.Publish.Denied",
                               "Slave muxer #0 failed\noutput 0: given up \x1b[31m\x1b]0;t\x07\xc2\x9b" + std::string(300, 'w'));
    const Bytes closed = command([](amf0::Writer &w) { w.string("close").number(0).null(); });

    const Bytes goodbyeDeclined = status("_error", 7, "error", "NetConnection.Call.Failed", "Method not found (deleteStream).");
    return {inParts({join({control, connected, created(1)}), started, unpublished}),
            inParts({join({control, connected, created(1)}), refused}),
            of(connected),
            of(control),
            inParts({join({control, connected, declined, created(7)}), join({started, unpublished})}),
            inParts({join({control, stray, connected, created(1)}), join({started, closed})}),
            inParts({join({control, connected, created(std::nan(""))})}),
            inParts({join({control, connected, created(1e300)})}),
            // Chunks of 128 bytes, as before any chunk size is set.
            inParts({join({connected, created(1)}), words}),
            inParts({join({connected, created(1)}), join({started, extendedChunks(true), extendedChunks(false), pings(100)})}),
            inParts({join({control, connected, created(1)}), started, join({unpublished, goodbyeDeclined, closed})})};
}

// An answer of `size` bytes: one command whose object has many properties of distinct names.
QByteArray manyProperties(qsizetype size)
{
    return of(command(
        [size](amf0::Writer &w) {
            w.string("onStatus").number(0).null().beginObject();
            for (qsizetype i = 0; i * 16 < size - 64; ++i)
                w.key("p" + std::to_string(i)).number(double(i));
            w.endObject();
        },
        1));
}

// An answer of `size` bytes: one long message in chunks of a single byte each.
QByteArray tinyChunks(qsizetype size)
{
    Bytes out;
    RtmpChunkWriter chunks;
    chunks.write({.type = RtmpMessage::kSetChunkSize, .payload = {0, 0, 0, 1}}, 2, out);
    const Bytes payload = command([size](amf0::Writer &w) { w.string("onStatus").number(0).null().string(std::string(std::size_t(size / 3), 'x')); });
    // The command's payload again, now cut into chunks of one byte.
    const std::vector<RtmpMessage> messages = [&] {
        RtmpChunkReader reader;
        reader.feed(payload);
        std::vector<RtmpMessage> found;
        while (std::optional<RtmpMessage> m = reader.next())
            found.push_back(std::move(*m));
        return found;
    }();
    chunks.setChunkSize(1);
    for (const RtmpMessage &m : messages)
        chunks.write(m, 3, out);
    return of(out);
}

// What a reader on the send queue's thread may take over an ingest's longest answer: the
// program reads its broadcast's streams on the same thread, and a pipe holds little of them.
constexpr Budget kAnswer{.size = 240 * 1024, .aim = std::chrono::microseconds(20'000)};
// Ten times this is still one message the reader takes whole.
constexpr qsizetype kGrowthSize = 24 * 1024;

// An answer of `size` bytes: pings, to a publisher taken live that writes none of its answers,
// as to one whose ingest never reads.
QByteArray pingFlood(qsizetype size) { return of(pings(std::size_t(size) / 18)); }

std::function<void(QByteArrayView)> liveAndUnread(QByteArrayView)
{
    auto publisher = std::make_shared<RtmpPublish>(*RtmpUrl::read("rtmp://127.0.0.1/live/fuzz_key"));
    publisher->begin();
    publisher->receive(handshake());
    publisher->receive(bytesOf(seeds().front()));
    publisher->publish();
    publisher->written(publisher->pending().size());
    return [publisher](QByteArrayView input) { publisher->receive(bytesOf(input)); };
}

const FuzzRegistration registration{{.name = QStringLiteral("rtmp_answers"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("a status of many distinct properties"),
                                                 .make = manyProperties,
                                                 .size = kGrowthSize,
                                                 .budget = kAnswer},
                                                {.name = QStringLiteral("a long command in chunks of one byte"),
                                                 .make = tinyChunks,
                                                 .size = kGrowthSize,
                                                 .budget = kAnswer},
                                                {.name = QStringLiteral("a flood of pings never written"),
                                                 .make = pingFlood,
                                                 .size = kGrowthSize,
                                                 .prepare = liveAndUnread,
                                                 .budget = kAnswer}},
                                     .maxInput = 256 * 1024,
                                     .aim = std::chrono::microseconds(20'000)}};

} // namespace

} // namespace beamup::fuzz
