/*
 * Runs the publisher's side of an RTMP conversation over bytes. `begin` queues the handshake, and
 * `receive` takes the ingest's handshake and then its chunks, which `RtmpChunkReader` reassembles
 * into messages that drive `_phase` from greeting through ready, publishing and live. Every
 * outgoing message is appended to `_out` through `RtmpChunkWriter`, and the caller drains it with
 * `pending` and `written`. Each command gets a transaction number from `_ask`, and an answer acts
 * only when its number matches a call in `_calls`. Any failure stops the conversation at once and
 * records a `Fault` and a reason.
 */
#include "rtmp_publish.h"

#include "ingest_status.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace beamup {

namespace {

// The RTMP version byte, which is sent first and expected first from the ingest.
constexpr std::uint8_t kVersion = 3;
// The size of each side's handshake part after the version byte.
constexpr std::size_t kHandshakePart = 1536;
// The ingest's version byte, its first part and its echo of ours.
constexpr std::size_t kIngestHandshake = 1 + 2 * kHandshakePart;

// The chunk streams: the connection's control and commands, the stream's commands, its data,
// sound and pictures.
constexpr std::uint8_t kControlChunks = 2;
// Chunk stream ids; 0 and 1 select longer basic headers, so ids start at 2, and audio, data, video
// and the stream's commands each get their own.
constexpr std::uint8_t kCommandChunks = 3;
constexpr std::uint8_t kAudioChunks = 4;
constexpr std::uint8_t kDataChunks = 5;
constexpr std::uint8_t kVideoChunks = 6;
constexpr std::uint8_t kStreamChunks = 8;

// User Control event types of a ping and its answer.
constexpr std::uint16_t kPingRequest = 6;
constexpr std::uint16_t kPingResponse = 7;

void putBig(std::vector<std::uint8_t> &out, std::uint32_t value, int size = 4)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

std::uint32_t big(std::span<const std::uint8_t> bytes, std::size_t at, int size = 4)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[at + std::size_t(i)];
    return value;
}

} // namespace

RtmpPublish::RtmpPublish(RtmpUrl url) : _url(std::move(url)) {}

void RtmpPublish::begin()
{
    // The simple handshake: version, then our part (a time, four zeros and random bytes).
    _out.push_back(kVersion);
    // Eight zero bytes fill the time and the four zeros, and random bytes fill the rest of the
    // part.
    _out.insert(_out.end(), 8, 0);
    std::minstd_rand random(std::random_device{}());
    for (std::size_t i = 8; i < kHandshakePart; ++i)
        _out.push_back(std::uint8_t(random()));
}

void RtmpPublish::receive(std::span<const std::uint8_t> bytes)
{
    if (_phase == Phase::failed)
        return;
    if (!_handshaken) {
        // Takes only what the handshake still lacks; anything beyond it in the same call already
        // belongs to the chunks and is read below.
        const std::size_t take = std::min(bytes.size(), kIngestHandshake - _handshake.size());
        _handshake.insert(_handshake.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(take));
        bytes = bytes.subspan(take);
        if (_handshake.size() < kIngestHandshake)
            return;
        _onHandshake();
        if (_phase == Phase::failed)
            return;
    }
    // Counted from the first chunk on, as ingests count what they send: the handshake is not.
    _received += bytes.size();
    _reader.feed(bytes);
    while (std::optional<RtmpMessage> message = _reader.next()) {
        _onMessage(*message);
        if (_phase == Phase::failed)
            return;
    }
    if (_reader.failed()) {
        _fail(Fault::notRtmp, "the ingest's messages can't be read: " + _reader.failure());
        return;
    }
    // The ingest counts on hearing how much of what it sent has come, once per its window.
    if (_ackWindow > 0 && _received - _acknowledged >= _ackWindow) {
        _acknowledged = _received;
        std::vector<std::uint8_t> count;
        putBig(count, std::uint32_t(_received));
        _control(RtmpMessage::kAcknowledgement, count);
    }
}

void RtmpPublish::_onHandshake()
{
    _handshaken = true;
    // The first byte is the ingest's version; after it comes the ingest's part and then its echo
    // of ours, which is not checked.
    if (_handshake.front() != kVersion) {
        _fail(Fault::notRtmp, "the ingest doesn't speak RTMP");
        return;
    }
    // Our echo of the ingest's part.
    _out.insert(_out.end(), _handshake.begin() + 1, _handshake.begin() + 1 + std::ptrdiff_t(kHandshakePart));
    // Frees the handshake bytes, which are not needed again.
    _handshake = {};

    std::vector<std::uint8_t> size;
    putBig(size, std::uint32_t(kChunkSize));
    // The Set Chunk Size is written at the default size of 128, and the writer switches only
    // afterwards, because the ingest reads that message before it knows the new size.
    _control(RtmpMessage::kSetChunkSize, size);
    _writer.setChunkSize(kChunkSize);

    std::vector<std::uint8_t> connect;
    amf0::Writer(connect)
        .string("connect")
        .number(_ask("connect"))
        .beginObject()
        .key("app")
        .string(_url.app)
        .key("type")
        .string("nonprivate")
        .key("flashVer")
        .string("FMLE/3.0 (compatible; Beamup)")
        .key("tcUrl")
        .string(_url.tcUrl())
        .endObject();
    _command(kCommandChunks, 0, connect);
}

void RtmpPublish::_onMessage(const RtmpMessage &message)
{
    const std::span<const std::uint8_t> payload = message.payload;
    switch (message.type) {
    case RtmpMessage::kWindowAckSize:
        if (payload.size() >= 4)
            _ackWindow = big(payload, 0);
        return;
    case RtmpMessage::kUserControl:
        // The payload holds a 2-byte event type and then a 4-byte time, which the pong echoes.
        if (payload.size() >= 6 && big(payload, 0, 2) == kPingRequest) {
            std::vector<std::uint8_t> pong;
            putBig(pong, kPingResponse, 2);
            putBig(pong, big(payload, 2));
            _control(RtmpMessage::kUserControl, pong);
        }
        return;
    case RtmpMessage::kCommand:
        _onCommand(payload);
        return;
    case RtmpMessage::kAmf3Command:
        // An AMF3 command whose values are AMF0 after its first byte.
        if (!payload.empty())
            _onCommand(payload.subspan(1));
        return;
    default:
        // Chunk sizes and aborts are the reader's; acknowledgements, bandwidth and anything else
        // need no answer from a publisher.
        return;
    }
}

void RtmpPublish::_onCommand(std::span<const std::uint8_t> amf)
{
    const std::optional<std::vector<amf0::Value>> values = amf0::read(amf);
    // Payloads that are not AMF0, or that do not start with a name, are ignored.
    if (!values || values->empty() || !values->front().text())
        return;
    const std::string &name = *values->front().text();
    if (name == "_result" || name == "_error") {
        // An answer counts only for the call that asked for it, once.
        const double *transaction = values->size() > 1 ? values->at(1).number() : nullptr;
        const auto call = std::find_if(_calls.begin(), _calls.end(),
                                       [&](const Call &c) { return transaction && c.transaction == *transaction; });
        if (call == _calls.end())
            return;
        const std::string asked = std::move(call->name);
        // The call is removed before it is handled, so a repeated answer to the same transaction
        // finds nothing.
        _calls.erase(call);
        _onAnswer(asked, name == "_error", *values);
    } else if (name == "onStatus") {
        _onStatus(values->size() > 3 ? values->at(3) : amf0::Value{});
    } else if (name == "close" && _phase != Phase::ended) {
        _fail(Fault::endedByIngest, "the ingest ended the connection");
    }
}

void RtmpPublish::_onAnswer(const std::string &call, bool error, const std::vector<amf0::Value> &values)
{
    const amf0::Value none;
    const amf0::Value &info = values.size() > 3 ? values[3] : none;
    if (error) {
        const IngestStatus status = IngestStatus::of(info);
        // Only a refused connect, createStream or publish before the goodbye ends the
        // conversation; any other refusal becomes a note.
        if (_phase == Phase::ended || (call != "connect" && call != "createStream" && call != "publish")) {
            // An announcement (or a goodbye) the ingest doesn't know: publishing goes on.
            _notes.push_back("the ingest declined " + call + ": " + status.text(_url.stream));
        } else {
            _refused(status, call == "connect");
        }
        return;
    }
    // Successful answers matter only during the greeting, while connect and createStream are under
    // way.
    if (_phase != Phase::greeting)
        return;
    if (call == "connect") {
        // Connected: the stream to publish on is asked for, announced as the encoders of live
        // streams announce it.
        for (const char *announce : {"releaseStream", "FCPublish"}) {
            std::vector<std::uint8_t> payload;
            amf0::Writer(payload).string(announce).number(_ask(announce)).null().string(_url.stream);
            _command(kCommandChunks, 0, payload);
        }
        std::vector<std::uint8_t> create;
        amf0::Writer(create).string("createStream").number(_ask("createStream")).null();
        _command(kCommandChunks, 0, create);
    } else if (call == "createStream") {
        // A message stream's id: a whole number of 32 bits.
        const double *id = info.number();
        // An id that is missing, not finite, negative, above 32 bits or fractional is rejected.
        if (!id || !std::isfinite(*id) || *id < 0 || *id > 0xffffffff || std::floor(*id) != *id) {
            _fail(Fault::notRtmp, "the ingest made no stream to publish on");
            return;
        }
        _streamId = std::uint32_t(*id);
        _phase = Phase::ready;
    }
}

void RtmpPublish::_onStatus(const amf0::Value &info)
{
    const IngestStatus status = IngestStatus::of(info);
    switch (_phase) {
    case Phase::greeting:
    case Phase::ready:
    case Phase::publishing:
        // While publishing, only Publish.Start makes the stream live. An error, a refused
        // connection or any other Publish. code refuses it, and other statuses are ignored.
        if (_phase == Phase::publishing && status.code == "NetStream.Publish.Start") {
            _phase = Phase::live;
        } else if (status.error() || status.refusesConnection()
                   || (_phase == Phase::publishing && status.code.find("Publish.") != std::string::npos)) {
            _refused(status, false);
        }
        return;
    case Phase::live:
        // What ends a live publish: an error, or the publish or unpublish told over.
        if (status.error() || status.code.starts_with("NetStream.Unpublish.")
            || (status.code.starts_with("NetStream.Publish.") && status.code != "NetStream.Publish.Start"))
            _fail(Fault::endedByIngest, "the ingest ended the stream: " + status.text(_url.stream));
        return;
    case Phase::ended:
    case Phase::failed:
        return;
    }
}

void RtmpPublish::_refused(const IngestStatus &status, bool connection)
{
    if (connection || status.refusesConnection())
        _fail(Fault::refusedConnection, "the ingest refused the connection: " + status.text(_url.stream));
    else
        _fail(status.alreadyPublishing() ? Fault::alreadyPublishing : Fault::refusedStream,
              "the ingest refused the stream: " + status.text(_url.stream));
}

void RtmpPublish::publish()
{
    // Called before the stream is made, or after the publish, this does nothing.
    if (_phase != Phase::ready)
        return;
    std::vector<std::uint8_t> payload;
    amf0::Writer(payload).string("publish").number(_ask("publish")).null().string(_url.stream).string("live");
    // Unlike the other commands, the publish goes on the stream's own chunk stream with the
    // message stream id from createStream.
    _command(kStreamChunks, _streamId, payload);
    _phase = Phase::publishing;
}

void RtmpPublish::send(const FlvPiece &piece)
{
    // Pieces of type 0 are the stream's own header and are not sent.
    if (_phase != Phase::live || piece.type == 0)
        return;
    // The time is cut to 32 bits of milliseconds, and the writer extends the header from 0xffffff
    // on.
    const auto time = std::uint32_t(piece.ms);
    if (piece.type == RtmpMessage::kData) {
        // The stream's details are set as its data frame, for the ingest to pass on to viewers.
        std::vector<std::uint8_t> payload;
        amf0::Writer(payload).string("@setDataFrame");
        payload.insert(payload.end(), piece.body().begin(), piece.body().end());
        _writer.write(RtmpMessage::kData, _streamId, time, payload, kDataChunks, _out);
        return;
    }
    // Anything that is not audio goes on the video chunk stream.
    const std::uint8_t chunks = piece.type == RtmpMessage::kAudio ? kAudioChunks : kVideoChunks;
    _writer.write(piece.type, _streamId, time, piece.body(), chunks, _out);
}

void RtmpPublish::goodbye()
{
    if (_phase != Phase::live && _phase != Phase::publishing)
        return;
    std::vector<std::uint8_t> unpublish;
    amf0::Writer(unpublish).string("FCUnpublish").number(_ask("FCUnpublish")).null().string(_url.stream);
    _command(kCommandChunks, 0, unpublish);
    std::vector<std::uint8_t> remove;
    amf0::Writer(remove).string("deleteStream").number(_ask("deleteStream")).null().number(_streamId);
    _command(kCommandChunks, 0, remove);
    // Once ended, refusals of these calls become notes and a close from the ingest is ignored.
    _phase = Phase::ended;
}

std::span<const std::uint8_t> RtmpPublish::pending() const
{
    return std::span<const std::uint8_t>(_out).subspan(_outAt);
}

void RtmpPublish::written(std::size_t count)
{
    _written += count;
    _outAt += count;
    // A fully written buffer is cleared; otherwise the written front is erased only once it is
    // over 64 KiB and more than half the buffer, so most writes move nothing.
    if (_outAt == _out.size()) {
        _out.clear();
        _outAt = 0;
    } else if (_outAt > 64 * 1024 && _outAt > _out.size() / 2) {
        _out.erase(_out.begin(), _out.begin() + std::ptrdiff_t(_outAt));
        _outAt = 0;
    }
}

// Transactions count up from 1, and the result is a double because AMF0 numbers are doubles.
double RtmpPublish::_ask(std::string name)
{
    _calls.push_back({.transaction = ++_transactions, .name = std::move(name)});
    return _transactions;
}

void RtmpPublish::_command(std::uint8_t chunkStream, std::uint32_t streamId, const std::vector<std::uint8_t> &payload)
{
    // Commands carry timestamp 0.
    _writer.write(RtmpMessage::kCommand, streamId, 0, payload, chunkStream, _out);
}

void RtmpPublish::_control(std::uint8_t type, const std::vector<std::uint8_t> &payload)
{
    // Control messages go on chunk stream 2 with message stream 0 and timestamp 0.
    _writer.write(type, 0, 0, payload, kControlChunks, _out);
}

void RtmpPublish::_fail(Fault fault, std::string why)
{
    // Once failed, `receive` ignores everything; what `_out` already holds stays pending.
    _phase = Phase::failed;
    _fault = fault;
    _failure = std::move(why);
}

} // namespace beamup
