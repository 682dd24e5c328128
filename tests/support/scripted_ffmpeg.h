#pragma once

#include "platform/child_pipe.h"
#include "services/ffmpeg/live_process.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace beamup::test {

// What happened to one scripted process; kept by the test after the process is gone.
struct ScriptedTrace {
    QStringList arguments;
    QString workingFolder;
    QList<OutputSender> senders;
    qint64 pid = 0;
    // Everything written to standard input, in order.
    QByteArray input;
    bool running = false;
    bool killed = false;
    // The pipe of the preview's frames: the test writes frames into its write end while the
    // process runs; the engine takes the read end. Its end of the stream comes with the exit.
    ChildPipe preview;

    // The tee outputs that lead somewhere, as given to FFmpeg: the destinations and the recording
    // (without the last, empty one).
    [[nodiscard]] QString teeOutputs() const;
    // The address a tee output writes to; for a sender's pipe ("pipe:N"), that sender's destination.
    [[nodiscard]] QString destinationOf(const QString &teeAddress) const;
    // The destinations reached through senders, in order.
    [[nodiscard]] QStringList senderDestinations() const;
};

// A stand-in for the broadcast's FFmpeg process that the test scripts: it prints the lines the
// test gives it and exits when told, and records its arguments and everything written to it.
class ScriptedFfmpeg final : public LiveProcess {
    Q_OBJECT

public:
    ScriptedFfmpeg(std::shared_ptr<ScriptedTrace> trace, QObject *parent);

    Result<void> start(const QStringList &arguments, const QString &workingFolder,
                       const QList<OutputSender> &senders) override;
    qint64 pid() const override { return _trace->pid; }
    int takePreviewFrames() override { return _trace->preview.takeReadEnd(); }
    bool write(const QByteArray &bytes) override;
    void kill() override;

    // Prints on standard output / standard error.
    void print(const QString &line) { emit outputLine(line); }
    void warn(const QString &line) { emit errorLine(line); }
    // Ends with `code`.
    void exit(int code);
    // The sender of `output` has connected to its ingest.
    void connectSender(int output) { emit senderConnected(output); }
    // Nothing of `output` gets through to its ingest, or it does again.
    void holdUpSender(int output, bool heldUp) { emit senderHeldUp(output, heldUp); }
    // The viewers of `output` missed `ms` of the broadcast while nothing got through.
    void missSender(int output, qint64 ms) { emit senderMissed(output, ms); }
    // The send queue sends nothing more to `output`, for `why`.
    void closeSender(int output, SenderEnd why = SenderEnd::fault) { emit senderClosed(output, why); }
    // The ingest of `output` refuses the stream.
    void refuseSender(int output) { emit senderRefused(output); }
    // The ingest of `output` has taken `bytes` in all.
    void takeSender(int output, qint64 bytes) { emit senderTaken(output, bytes); }
    // The send queue says `line`.
    void sayAsQueue(const QString &line) { emit senderLine(line); }
    // The upload of `output` can't keep up, or keeps up again.
    void slowSender(int output, bool tooSlow) { emit senderTooSlow(output, tooSlow); }
    // More of the broadcast waits for the sender of `output` than its connection takes, or no longer.
    void backUpSender(int output, bool backedUp) { emit senderBackedUp(output, backedUp); }

    // When set, "q" makes it exit with 0 on the next turn of the event loop.
    bool honoursQuit = true;
    // The reason `start` fails with; none for a start that works.
    std::optional<QString> failStart;

private:
    std::shared_ptr<ScriptedTrace> _trace;
};

// Makes the scripted processes for an engine and keeps their traces for the test; the next
// start can be made to fail.
class ScriptedFfmpegFactory {
public:
    [[nodiscard]] LiveProcess::Factory factory();
    // The newest process while it lives, and its trace.
    [[nodiscard]] ScriptedFfmpeg *last() const { return made.isEmpty() ? nullptr : made.last().data(); }
    [[nodiscard]] ScriptedTrace *lastTrace() const { return traces.isEmpty() ? nullptr : traces.last().get(); }

    QList<QPointer<ScriptedFfmpeg>> made;
    QList<std::shared_ptr<ScriptedTrace>> traces;
    // The reason the next start fails with; none for a start that works.
    std::optional<QString> failNextStart;
    bool honoursQuit = true;
};

} // namespace beamup::test
