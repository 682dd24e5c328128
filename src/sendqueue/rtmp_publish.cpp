#include "rtmp_publish.h"

#include "amf0.h"

#include <random>

namespace beamup {

namespace {

constexpr std::uint8_t kVersion = 3;
constexpr std::size_t kHandshakePart = 1536;
// The ingest's version byte, its first part and its echo of ours.
constexpr std::size_t kIngestHandshake = 1 + 2 * kHandshakePart;

// The chunk streams: the connection's control and commands, the stream's commands, its data,
// sound and pictures.
constexpr std::uint8_t kControlChunks = 2;
constexpr std::uint8_t kCommandChunks = 3;
constexpr std::uint8_t kAudioChunks = 4;
constexpr std::uint8_t kDataChunks = 5;
constexpr std::uint8_t kVideoChunks = 6;
constexpr std::uint8_t kStreamChunks = 8;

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

// A status's code and description, for the log.
std::string statusText(const amf0::Value &info)
{
    std::string text = info.property("code").value_or("no code");
    if (const std::optional<std::string> description = info.property("description"); description && !description->empty())
        text += " (" + *description + ")";
    return text;
}

} // namespace

RtmpPublish::RtmpPublish(RtmpUrl url) : _url(std::move(url)) {}

void RtmpPublish::begin()
{
    // The simple handshake: version, then our part (a time, four zeros and random bytes).
    _out.push_back(kVersion);
    _out.insert(_out.end(), 8, 0);
    std::minstd_rand random(std::random_device{}());
    for (std::size_t i = 8; i < kHandshakePart; ++i)
        _out.push_back(std::uint8_t(random()));
}

void RtmpPublish::receive(std::span<const std::uint8_t> bytes)
{
    if (_phase == Phase::failed)
        return;
    _received += bytes.size();
    if (!_handshaken) {
        const std::size_t take = std::min(bytes.size(), kIngestHandshake - _handshake.size());
        _handshake.insert(_handshake.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(take));
        bytes = bytes.subspan(take);
        if (_handshake.size() < kIngestHandshake)
            return;
        _onHandshake();
        if (_phase == Phase::failed)
            return;
    }
    _reader.feed(bytes);
    while (std::optional<RtmpMessage> message = _reader.next()) {
        _onMessage(*message);
        if (_phase == Phase::failed)
            return;
    }
    if (_reader.failed()) {
        _fail("the ingest's messages can't be read: " + _reader.failure());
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
    if (_handshake.front() != kVersion) {
        _fail("the ingest doesn't speak RTMP", Fault::notRtmp);
        return;
    }
    // Our echo of the ingest's part.
    _out.insert(_out.end(), _handshake.begin() + 1, _handshake.begin() + 1 + std::ptrdiff_t(kHandshakePart));
    _handshake = {};

    std::vector<std::uint8_t> size;
    putBig(size, std::uint32_t(kChunkSize));
    _control(RtmpMessage::kSetChunkSize, size);
    _writer.setChunkSize(kChunkSize);

    std::vector<std::uint8_t> connect;
    amf0::Writer(connect)
        .string("connect")
        .number(++_transactions)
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
    if (!values || values->empty() || !values->front().text())
        return;
    const std::string &name = *values->front().text();
    const double transaction = values->size() > 1 && values->at(1).number() ? *values->at(1).number() : 0;
    const amf0::Value none;
    const amf0::Value &info = values->size() > 3 ? values->at(3) : none;

    if (name == "_error") {
        _fail("the ingest refused " + std::string(transaction == 1 ? "the connection" : "the stream") + ": "
                  + statusText(info),
              transaction == 1 ? Fault::refusedConnection : Fault::refusedStream);
    } else if (name == "_result" && transaction == 1 && _phase == Phase::greeting && _createStream == 0) {
        // Connected: the stream to publish on is asked for, announced as the encoders of live
        // streams announce it.
        for (const char *announce : {"releaseStream", "FCPublish"}) {
            std::vector<std::uint8_t> payload;
            amf0::Writer(payload).string(announce).number(++_transactions).null().string(_url.stream);
            _command(kCommandChunks, 0, payload);
        }
        std::vector<std::uint8_t> create;
        _createStream = ++_transactions;
        amf0::Writer(create).string("createStream").number(_createStream).null();
        _command(kCommandChunks, 0, create);
    } else if (name == "_result" && transaction == _createStream && _phase == Phase::greeting) {
        const double *id = info.number();
        if (!id || *id < 0 || *id > 0xffffffff) {
            _fail("the ingest made no stream to publish on");
            return;
        }
        _streamId = std::uint32_t(*id);
        _phase = Phase::ready;
    } else if (name == "onStatus" && _phase == Phase::publishing) {
        const std::string code = info.property("code").value_or("");
        if (code == "NetStream.Publish.Start")
            _phase = Phase::live;
        else if (info.property("level") == "error" || code.find("Publish.") != std::string::npos)
            _fail("the ingest refused the stream: " + statusText(info),
                  info.property("description").value_or("").find("lready publishing") != std::string::npos
                      ? Fault::alreadyPublishing
                      : Fault::refusedStream);
    } else if (name == "onStatus" && _phase == Phase::live && info.property("level") == "error") {
        _fail("the ingest ended the stream: " + statusText(info), Fault::endedByIngest);
    } else if (name == "close") {
        _fail("the ingest ended the connection", Fault::endedByIngest);
    }
}

void RtmpPublish::publish()
{
    if (_phase != Phase::ready)
        return;
    std::vector<std::uint8_t> payload;
    amf0::Writer(payload).string("publish").number(++_transactions).null().string(_url.stream).string("live");
    _command(kStreamChunks, _streamId, payload);
    _phase = Phase::publishing;
}

void RtmpPublish::send(const FlvPiece &piece)
{
    if (_phase != Phase::live || piece.type == 0)
        return;
    const auto time = std::uint32_t(piece.ms);
    if (piece.type == RtmpMessage::kData) {
        // The stream's details are set as its data frame, for the ingest to pass on to viewers.
        std::vector<std::uint8_t> payload;
        amf0::Writer(payload).string("@setDataFrame");
        payload.insert(payload.end(), piece.body().begin(), piece.body().end());
        _writer.write(RtmpMessage::kData, _streamId, time, payload, kDataChunks, _out);
        return;
    }
    const std::uint8_t chunks = piece.type == RtmpMessage::kAudio ? kAudioChunks : kVideoChunks;
    _writer.write(piece.type, _streamId, time, piece.body(), chunks, _out);
}

void RtmpPublish::goodbye()
{
    if (_phase != Phase::live && _phase != Phase::publishing)
        return;
    std::vector<std::uint8_t> unpublish;
    amf0::Writer(unpublish).string("FCUnpublish").number(++_transactions).null().string(_url.stream);
    _command(kCommandChunks, 0, unpublish);
    std::vector<std::uint8_t> remove;
    amf0::Writer(remove).string("deleteStream").number(++_transactions).null().number(_streamId);
    _command(kCommandChunks, 0, remove);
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
    if (_outAt == _out.size()) {
        _out.clear();
        _outAt = 0;
    } else if (_outAt > 64 * 1024 && _outAt > _out.size() / 2) {
        _out.erase(_out.begin(), _out.begin() + std::ptrdiff_t(_outAt));
        _outAt = 0;
    }
}

void RtmpPublish::_command(std::uint8_t chunkStream, std::uint32_t streamId, const std::vector<std::uint8_t> &payload)
{
    _writer.write(RtmpMessage::kCommand, streamId, 0, payload, chunkStream, _out);
}

void RtmpPublish::_control(std::uint8_t type, const std::vector<std::uint8_t> &payload)
{
    _writer.write(type, 0, 0, payload, kControlChunks, _out);
}

void RtmpPublish::_fail(std::string why, Fault fault)
{
    _phase = Phase::failed;
    _failure = std::move(why);
    _fault = fault;
}

} // namespace beamup
