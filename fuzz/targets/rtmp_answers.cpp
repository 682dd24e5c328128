// What an RTMP ingest answers a publisher: the send queue's reading of the ingest's handshake,
// chunks and commands, fed after a handshake that checks out so that the input reaches the
// messages; and the AMF0 and chunk readers on the input alone.

#include "fuzz_target.h"

#include "amf0.h"
#include "rtmp_chunks.h"
#include "rtmp_publish.h"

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

void run(QByteArrayView input)
{
    const std::span<const std::uint8_t> bytes = bytesOf(input);
    // As a publisher meets them: after its greeting, the answers in two parts, then a publish.
    RtmpPublish publisher(*RtmpUrl::read("rtmp://127.0.0.1/live/fuzz_key"));
    publisher.begin();
    publisher.receive(handshake());
    publisher.receive(bytes.first(bytes.size() / 2));
    publisher.publish();
    publisher.receive(bytes.subspan(bytes.size() / 2));
    publisher.written(publisher.pending().size());

    (void)amf0::read(bytes);
    RtmpChunkReader reader;
    reader.feed(bytes);
    while (reader.next()) {
    }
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

// What nginx's RTMP module answers a publisher, message by message.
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
    const Bytes created = command([](amf0::Writer &w) { w.string("_result").number(4).null().number(1); });
    const Bytes started = command(
        [](amf0::Writer &w) {
            w.string("onStatus").number(0).null();
            w.beginObject().key("level").string("status").key("code").string("NetStream.Publish.Start").endObject();
        },
        1);
    const Bytes refused = command(
        [](amf0::Writer &w) {
            w.string("onStatus").number(0).null();
            w.beginObject().key("level").string("error").key("code").string("NetStream.Publish.BadName").key("description").string(
                "Already publishing").endObject();
        },
        1);
    Bytes all = control;
    for (const Bytes *part : {&connected, &created, &started})
        all.insert(all.end(), part->begin(), part->end());
    return {of(all), of(control) + of(connected) + of(created) + of(refused), of(connected), of(control)};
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
                                                 .budget = kAnswer}},
                                     .maxInput = 256 * 1024,
                                     .aim = std::chrono::microseconds(20'000)}};

} // namespace

} // namespace beamup::fuzz
