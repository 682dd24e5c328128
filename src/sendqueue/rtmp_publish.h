#pragma once

#include "amf0.h"
#include "flv_tag_reader.h"
#include "ingest_status.h"
#include "rtmp_chunks.h"
#include "rtmp_url.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace beamup {

// What a publisher says to an RTMP ingest and how it reads the answers, as a conversation over
// bytes without the connection that carries them: the greeting (handshake, connect, the stream
// made), the publish, the stream's pieces as messages, the goodbye. The caller hands what arrived
// to `receive` and writes what `pending` holds.
class RtmpPublish {
public:
    enum class Phase {
        // The greeting: until the ingest has made the stream to publish on.
        greeting,
        // The stream is made; it is published once the broadcast has begun.
        ready,
        // The publish is asked for; the ingest has yet to take it.
        publishing,
        // The ingest takes the stream.
        live,
        // The goodbye has been said.
        ended,
        // The ingest refused, ended the connection or the publish, or spoke something other
        // than RTMP.
        failed,
    };

    // What kind of failure ended the conversation, for the destination to act on.
    enum class Fault {
        none,
        // What the ingest sent can't be read as RTMP.
        notRtmp,
        // The ingest refused the connection.
        refusedConnection,
        // The ingest refused the publish (a wrong, revoked or unknown key, ...).
        refusedStream,
        // The ingest refused the publish because the stream's name is being published already.
        alreadyPublishing,
        // The ingest ended the connection, or the publish once live.
        endedByIngest,
    };

    // The chunk size of what this publisher writes.
    static constexpr std::size_t kChunkSize = 4096;

    explicit RtmpPublish(RtmpUrl url);

    [[nodiscard]] Phase phase() const { return _phase; }
    // Why it failed, for the log: one line, never with the stream's name.
    [[nodiscard]] const std::string &failure() const { return _failure; }
    [[nodiscard]] Fault fault() const { return _fault; }
    // What is worth a line of the log and changes nothing (the ingest declined an announcement),
    // each once, since the last time they were taken.
    [[nodiscard]] std::vector<std::string> takeNotes() { return std::exchange(_notes, {}); }

    // Begins the greeting.
    void begin();
    // Takes what the ingest sent.
    void receive(std::span<const std::uint8_t> bytes);
    // Publishes the stream, once ready.
    void publish();
    // Writes one piece of the FLV stream as its message, once live. The stream's own header has
    // no message.
    void send(const FlvPiece &piece);
    // Ends the publish: the stream is deleted, as a publisher that leaves does.
    void goodbye();

    // What waits to be written to the ingest, and that `count` bytes of it were.
    [[nodiscard]] std::span<const std::uint8_t> pending() const;
    void written(std::size_t count);
    // All it has said so far, in bytes, written or still pending.
    [[nodiscard]] std::uint64_t said() const { return _written + pending().size(); }

private:
    // A call asked of the ingest and not yet answered.
    struct Call {
        double transaction = 0;
        std::string name;
    };

    void _onHandshake();
    void _onMessage(const RtmpMessage &message);
    void _onCommand(std::span<const std::uint8_t> amf);
    void _onAnswer(const std::string &call, bool error, const std::vector<amf0::Value> &values);
    void _onStatus(const amf0::Value &info);
    // The ingest refused: the connection when `connection` is set or its status says so, else
    // the publish.
    void _refused(const IngestStatus &status, bool connection);
    // The transaction of a new call named `name`, asked now.
    double _ask(std::string name);
    void _command(std::uint8_t chunkStream, std::uint32_t streamId, const std::vector<std::uint8_t> &payload);
    void _control(std::uint8_t type, const std::vector<std::uint8_t> &payload);
    void _fail(Fault fault, std::string why);

    RtmpUrl _url;
    Phase _phase = Phase::greeting;
    std::string _failure;
    Fault _fault = Fault::none;
    std::vector<std::string> _notes;
    std::vector<std::uint8_t> _out;
    std::size_t _outAt = 0;
    std::uint64_t _written = 0;
    // The handshake's bytes until all of the ingest's have come, then the messages.
    std::vector<std::uint8_t> _handshake;
    bool _handshaken = false;
    RtmpChunkReader _reader;
    RtmpChunkWriter _writer;
    double _transactions = 0;
    // What the ingest has been asked and not answered; it answers each call once.
    std::vector<Call> _calls;
    std::uint32_t _streamId = 0;
    // The acknowledgement window the ingest asked for, and what has arrived since the last one.
    std::uint32_t _ackWindow = 0;
    std::uint64_t _received = 0;
    std::uint64_t _acknowledged = 0;
};

} // namespace beamup
