/*
 * Scripted FFmpeg process for tests. `start` records its arguments, folder and senders into a
 * trace held by a shared pointer, so the test can still read it after the process is gone.
 * `write`, `kill` and `exit` update the same trace, and `exited` is emitted at most once per run.
 * The factory makes a new trace and process on each call, and passes on its quit and start-failure
 * settings.
 */
#include "scripted_ffmpeg.h"

#include "services/ffmpeg/broadcast_command.h"

#include <QTimer>

namespace beamup::test {

namespace {
// Fake pids count up from here, so each start gets a new one.
qint64 nextPid = 400000;
} // namespace

QString ScriptedTrace::teeOutputs() const
{
    const QString outputs = arguments.value(arguments.indexOf(QStringLiteral("tee")) + 1);
    const QString last = QStringLiteral("|") + BroadcastCommand::kKeepAlive;
    // A trailing keep-alive output is cut off, so only outputs that lead somewhere remain.
    return outputs.endsWith(last) ? outputs.chopped(last.size()) : outputs;
}

QString ScriptedTrace::destinationOf(const QString &teeAddress) const
{
    if (!teeAddress.startsWith(QLatin1String("pipe:")))
        return teeAddress;
    // "pipe:" followed by `OutputSender::kFirstFd` maps to the first sender, the next number to
    // the second, and so on; a number outside the senders gives an empty address.
    const int k = teeAddress.mid(5).toInt() - OutputSender::kFirstFd;
    return k >= 0 && k < senders.size() ? senders.at(k).url : QString();
}

QStringList ScriptedTrace::senderDestinations() const
{
    QStringList destinations;
    for (const OutputSender &sender : senders)
        destinations << sender.url;
    return destinations;
}

ScriptedFfmpeg::ScriptedFfmpeg(std::shared_ptr<ScriptedTrace> trace, QObject *parent)
    : LiveProcess(parent), _trace(std::move(trace))
{
}

Result<void> ScriptedFfmpeg::start(const QStringList &args, const QString &folder, const QList<OutputSender> &senders)
{
    _trace->arguments = args;
    _trace->workingFolder = folder;
    _trace->senders = senders;
    // A failing start still records what it was given, but is never running and gets no pid.
    if (failStart)
        return Err::of(*failStart);
    _trace->running = true;
    _trace->pid = ++nextPid;
    return Ok();
}

bool ScriptedFfmpeg::write(const QByteArray &bytes)
{
    if (!_trace->running)
        return false;
    _trace->input += bytes;
    // Only a write of exactly "q" quits, and the exit waits for the next turn of the event loop,
    // so the caller returns first.
    if (bytes == "q" && honoursQuit)
        QTimer::singleShot(0, this, [this] { exit(0); });
    return true;
}

void ScriptedFfmpeg::kill()
{
    if (!_trace->running)
        return;
    _trace->killed = true;
    // `kill` only marks the trace; the exit with `kEndedBySignal` comes on the next turn of the
    // event loop.
    QTimer::singleShot(0, this, [this] { exit(kEndedBySignal); });
}

void ScriptedFfmpeg::exit(int code)
{
    // This guard makes a second exit do nothing, so a quit followed by a kill emits `exited` only
    // once.
    if (!_trace->running)
        return;
    _trace->running = false;
    // Closing the preview pipe ends the frame stream at the moment of the exit.
    _trace->preview.close();
    emit exited(code);
}

LiveProcess::Factory ScriptedFfmpegFactory::factory()
{
    return [this](QObject *parent) -> LiveProcess * {
        traces.append(std::make_shared<ScriptedTrace>());
        auto *process = new ScriptedFfmpeg(traces.last(), parent);
        process->honoursQuit = honoursQuit;
        // `std::exchange` clears the setting, so only the next start fails.
        process->failStart = std::exchange(failNextStart, std::nullopt);
        // `QPointer` entries become null once the engine deletes a process, which makes `last()`
        // return null.
        made.append(process);
        return process;
    };
}

} // namespace beamup::test
