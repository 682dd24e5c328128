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
// shell), with the senders of its RTMP destinations and a pipe for its preview's frames; its
// standard output and standard error as lines (a sender's error lines too, marked with its
// output's number), its standard input for commands, each sender's connection, and its exit once
// the senders have ended too. A sender whose ingest has stopped taking the stream is told, and
// once that has lasted, ended, so that its output fails. The application runs the real program;
// tests drive a scripted stand-in.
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
    // A sender held up by its ingest for this long is ended, and FFmpeg drops its output. Its
    // queue holds some 8 s of the broadcast, and the sender's own write would time out after 5 s;
    // a sender that times out still says goodbye to its ingest, for seconds more, while its queue
    // fills.
    static constexpr std::chrono::seconds kSenderEndedAfter{4};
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
    // The sender of this output is held up by an ingest that takes nothing (true), or sends
    // again (false).
    void senderHeldUp(int output, bool heldUp);
    // The process and its senders have ended; the process's exit code, kEndedBySignal when it
    // crashed or was killed.
    void exited(int exitCode);
};

} // namespace beamup
