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
// shell), with the senders of its RTMP destinations behind their send queue (see SendQueue) and a
// pipe for its preview's frames; its standard output and standard error as lines (a sender's
// error lines too, marked with its output's number), its standard input for commands, how each
// sender fares, and its exit once the senders have ended too. The processes write their output
// into files rather than pipes, so none of them ever waits for the program to read. A sender that
// takes nothing for far longer than a dead spot is ended, so that its output fails. The
// application runs the real programs; tests drive a scripted stand-in.
class LiveProcess : public QObject {
    Q_OBJECT

public:
    // Makes a new, not yet started process owned by `parent`.
    using Factory = std::function<LiveProcess *(QObject *parent)>;
    // Real FFmpeg children, killed by the system when the application ends.
    [[nodiscard]] static Factory ffmpeg(Clock &clock = Clock::system());
    // How long the senders get to pass on the end of the stream once the broadcast has ended;
    // a sender still running then is ended outright.
    static constexpr std::chrono::seconds kSendersGrace{3};
    // The exit code of a process that did not end by itself: it crashed or was killed.
    static constexpr int kEndedBySignal = -1;

    using QObject::QObject;

    // Starts the FFmpeg of the run (working in `workingFolder` unless empty) and its `senders`;
    // the error carries the reason when the broadcast could not be started. A sender that could
    // not be started is reported in an error line, and FFmpeg drops its output. Every line and the
    // exit are signalled after this returns.
    [[nodiscard]] virtual Result<void> start(const QStringList &arguments, const QString &workingFolder,
                                             const QList<OutputSender> &senders) = 0;
    [[nodiscard]] virtual qint64 pid() const = 0;
    // The read end of the pipe the broadcast writes the preview's frames into (descriptor
    // `BroadcastCommand::kPreviewFd`), once started; the caller owns it from then on. -1 when
    // there is none or it was taken.
    [[nodiscard]] virtual int takePreviewFrames() = 0;
    // Writes to standard input at once; false when it could not.
    virtual bool write(const QByteArray &bytes) = 0;
    // Ends the process and its senders outright; `exited` follows.
    virtual void kill() = 0;

signals:
    // One line of standard output / standard error, decoded as UTF-8, without its line end.
    void outputLine(const QString &line);
    void errorLine(const QString &line);
    // The sender of this output has connected to its ingest, which has taken the stream's start.
    void senderConnected(int output);
    // Nothing of this output gets through to its ingest (true), or it does again (false).
    void senderHeldUp(int output, bool heldUp);
    // This output's upload can't keep up: groups of pictures are left out (true), or no longer
    // (false).
    void senderTooSlow(int output, bool tooSlow);
    // More of the broadcast waits for this output's sender than its connection takes at once
    // (true), or no longer (false).
    void senderBackedUp(int output, bool backedUp);
    // The process and its senders have ended; the process's exit code, kEndedBySignal when it
    // crashed or was killed.
    void exited(int exitCode);
};

} // namespace beamup
