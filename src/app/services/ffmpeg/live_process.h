#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "services/ffmpeg/output_sender.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace beamup {

// A long-running FFmpeg child as the broadcast sees it: started with an argument list (never a
// shell), with its RTMP destinations sent by the send queue program (see OutputSender) and a pipe
// for its preview's frames; its standard output and standard error as lines, the send queue's
// lines apart from them, its standard input for commands, how each destination's connection
// fares, and its exit once the send queue has ended too. The processes write their output into
// files rather than pipes, so none of them ever waits for the program to read. The application
// runs the real programs; tests drive a scripted stand-in.
class LiveProcess : public QObject {
    Q_OBJECT

public:
    // Makes a new, not yet started process owned by `parent`.
    using Factory = std::function<LiveProcess *(QObject *parent)>;
    // Real FFmpeg children, killed by the system when the application ends.
    [[nodiscard]] static Factory ffmpeg(Clock &clock = Clock::system());
    // How long the send queue gets to send what waits and say its goodbyes once the broadcast
    // has ended; still running then, it is ended outright.
    static constexpr std::chrono::seconds kSendersGrace{3};
    // The send queue reports every destination a few times a second: silent this long, it is
    // stuck, and nothing it sends gets through any more. A shorter pause (a busy PC) costs nobody
    // anything: what the connections hold goes on to the ingests meanwhile.
    static constexpr std::chrono::seconds kQueueQuietAfter{5};
    // The exit code of a process that did not end by itself: it crashed or was killed.
    static constexpr int kEndedBySignal = -1;

    using QObject::QObject;

    // Starts the FFmpeg of the run (working in `workingFolder` unless empty) and the send queue
    // of its `senders`; the error carries the reason when the broadcast could not be started.
    // Every line and the exit are signalled after this returns.
    [[nodiscard]] virtual Result<void> start(const QStringList &arguments, const QString &workingFolder,
                                             const QList<OutputSender> &senders) = 0;
    [[nodiscard]] virtual qint64 pid() const = 0;
    // The read end of the pipe the broadcast writes the preview's frames into (descriptor
    // `BroadcastCommand::kPreviewFd`), once started; the caller owns it from then on. -1 when
    // there is none or it was taken.
    [[nodiscard]] virtual int takePreviewFrames() = 0;
    // Writes to standard input at once; false when it could not.
    virtual bool write(const QByteArray &bytes) = 0;
    // Ends the process outright; the send queue then ends its streams with their goodbyes, as
    // at any end of the broadcast. `exited` follows.
    virtual void kill() = 0;

signals:
    // One line of the process's standard output / standard error, decoded as UTF-8, without its
    // line end.
    void outputLine(const QString &line);
    void errorLine(const QString &line);
    // One line of what the send queue says of its destinations and of itself (never the
    // process's: an ingest's words quoted there are no verdict on an output).
    void senderLine(const QString &line);
    // This output's connection has begun the stream at its ingest.
    void senderConnected(int output);
    // Nothing of this output gets through to its ingest (true), or it does again (false).
    void senderHeldUp(int output, bool heldUp);
    // This output's ingest refuses the stream (a wrong, revoked or already used key); it is asked
    // again now and then. Nothing gets through until `senderHeldUp(output, false)`.
    void senderRefused(int output);
    // This output's viewers missed this much of the broadcast while nothing got through: told
    // just before it gets through again.
    void senderMissed(int output, qint64 ms);
    // This output's upload can't keep up, so parts of the broadcast are left out (true), or it
    // keeps up again (false).
    void senderTooSlow(int output, bool tooSlow);
    // More of the broadcast waits for this output's connection than it takes at once (true), or
    // no longer (false).
    void senderBackedUp(int output, bool backedUp);
    // The bytes this output's ingest has taken so far, over all its connections.
    void senderTaken(int output, qint64 bytes);
    // Nothing more goes to this output while the broadcast goes on: the send queue gave it up, or
    // the program ended (`SenderEnd::fault`).
    void senderClosed(int output, beamup::SenderEnd why);
    // The process and the send queue have ended; the process's exit code, kEndedBySignal when it
    // crashed or was killed.
    void exited(int exitCode);
};

} // namespace beamup
