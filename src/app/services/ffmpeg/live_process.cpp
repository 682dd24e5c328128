#include "services/ffmpeg/live_process.h"

#include "platform/child_pipe.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/encoder_output.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/line_splitter.h"
#include "services/ffmpeg/owned_process.h"
#include "services/ffmpeg/sender_watch.h"

#include <QPointer>
#include <QProcess>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace beamup {

namespace {

// One sender, the lines it has begun, whether it has reported yet (it has connected), and whether
// it is held up by its ingest.
struct Sender {
    int output = 0;
    QProcess process;
    LineSplitter err;
    LineSplitter out;
    bool connected = false;
    bool heldUp = false;
};

// How far a progress report's line says the media has got; none for any other line.
std::optional<qint64> mediaTime(const QString &line)
{
    const std::optional<ProgressReport> report = EncoderOutput::readProgress(line);
    if (const auto *media = report ? std::get_if<progress::MediaTime>(&*report) : nullptr)
        return media->us;
    return std::nullopt;
}

class FfmpegLiveProcess final : public LiveProcess {
public:
    FfmpegLiveProcess(Clock &clock, QObject *parent) : LiveProcess(parent), _clock(clock)
    {
        connect(&_process, &QProcess::readyReadStandardOutput, this, [this] {
            _out.feed(_process.readAllStandardOutput(), [this](const QString &l) { _onOutputLine(l); });
        });
        connect(&_process, &QProcess::readyReadStandardError, this, [this] {
            _err.feed(_process.readAllStandardError(), [this](const QString &l) { emit errorLine(l); });
        });
        connect(&_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            _out.feed(_process.readAllStandardOutput(), [this](const QString &l) { emit outputLine(l); });
            _err.feed(_process.readAllStandardError(), [this](const QString &l) { emit errorLine(l); });
            _out.flush([this](const QString &l) { emit outputLine(l); });
            _err.flush([this](const QString &l) { emit errorLine(l); });
            _exitCode = status == QProcess::NormalExit ? code : kEndedBySignal;
            _endSenders();
        });
    }

    ~FfmpegLiveProcess() override
    {
        if (_previewFrames >= 0)
            ::close(_previewFrames);
        for (QProcess *process : _all())
            endAtOnce(*process);
    }

    Result<void> start(const QStringList &arguments, const QString &workingFolder,
                       const QList<OutputSender> &senders) override
    {
        static_assert(OutputSender::kFirstFd == BroadcastCommand::kPreviewFd + 1);
        // This process's ends close when the pipes go, once both sides have started; the
        // preview's read end stays, for the preview to take.
        ChildPipe preview;
        if (!preview.isOpen())
            return Err::of(QStringLiteral("no pipe for the preview"));
        std::vector<ChildPipe> pipes(senders.size());
        HandedDescriptors handed{.numbered = {preview.writeEnd()}, .firstNumbered = BroadcastCommand::kPreviewFd};
        for (const ChildPipe &pipe : pipes) {
            if (!pipe.isOpen())
                return Err::of(QStringLiteral("no pipe for a sender"));
            handed.numbered.push_back(pipe.writeEnd());
        }
        setUpFfmpegProcess(_process, arguments, std::move(handed));
        if (!workingFolder.isEmpty())
            _process.setWorkingDirectory(workingFolder);
        _process.start();
        if (!_process.waitForStarted())
            return Err::of(_process.errorString());
        for (qsizetype k = 0; k < senders.size(); ++k)
            _startSender(senders.at(k), pipes.at(k));
        _previewFrames = preview.takeReadEnd();
        return Ok();
    }

    qint64 pid() const override { return _process.processId(); }

    int takePreviewFrames() override { return std::exchange(_previewFrames, -1); }

    bool write(const QByteArray &bytes) override
    {
        if (_process.state() != QProcess::Running || _process.write(bytes) != bytes.size())
            return false;
        return _process.waitForBytesWritten(1000) || _process.bytesToWrite() == 0;
    }

    void kill() override
    {
        for (QProcess *process : _all())
            process->kill();
    }

private:
    void _onOutputLine(const QString &line)
    {
        emit outputLine(line);
        if (const std::optional<qint64> us = mediaTime(line))
            _judgeSenders(*us);
    }

    // The broadcast has made its media up to `broadcastUs`. A sender held up by an ingest that
    // takes nothing (see SenderWatch) is told at once, and told again once it sends again. Held
    // up for long, it is ended, so that FFmpeg drops that output before its queue overflows
    // rather than once the sender has timed out on its write and then on its goodbye to the
    // ingest. A sender still starting has never reported and is left alone.
    void _judgeSenders(qint64 broadcastUs)
    {
        // Each sender is judged by what it has written by now, read first: after a time in which
        // the program did not run, the broadcast's reports and the senders' wait in their pipes
        // side by side, and the broadcast's may well be read first.
        for (const std::unique_ptr<Sender> &sender : _senders) {
            if (sender->process.state() == QProcess::Running)
                sender->process.waitForReadyRead(0);
        }
        const std::chrono::milliseconds now = _clock.elapsed();
        _watch.broadcastAt(broadcastUs, now);
        const QList<SenderWatch::Stall> stalls = _watch.heldUp(now);
        for (const std::unique_ptr<Sender> &sender : _senders) {
            const auto stall = std::ranges::find(stalls, sender->output, &SenderWatch::Stall::output);
            if (stall == stalls.end()) {
                if (std::exchange(sender->heldUp, false)) {
                    emit errorLine(QStringLiteral("sender #%1: its ingest takes the stream again").arg(sender->output));
                    emit senderHeldUp(sender->output, false);
                }
                continue;
            }
            if (sender->process.state() == QProcess::NotRunning)
                continue;
            const QString waited = QString::number(double(stall->waited.count()) / 1000, 'f', 1);
            if (stall->waited >= kSenderEndedAfter) {
                emit errorLine(QStringLiteral("sender #%1: its ingest has taken nothing for %2 s; ending it")
                                   .arg(sender->output)
                                   .arg(waited));
                // Its output fails next; it is not said to go on.
                sender->heldUp = false;
                _watch.forget(sender->output);
                sender->process.kill();
            } else if (!std::exchange(sender->heldUp, true)) {
                emit errorLine(QStringLiteral("sender #%1: its ingest has taken nothing for %2 s").arg(sender->output).arg(waited));
                emit senderHeldUp(sender->output, true);
            }
        }
    }

    void _startSender(const OutputSender &outputSender, const ChildPipe &pipe)
    {
        Sender &sender = *_senders.emplace_back(std::make_unique<Sender>());
        sender.output = outputSender.output;
        const auto emitLine = [this, output = outputSender.output](const QString &line) {
            emit errorLine(QStringLiteral("sender #%1: ").arg(output) + line);
        };
        connect(&sender.process, &QProcess::readyReadStandardError, this,
                [&sender, emitLine] { sender.err.feed(sender.process.readAllStandardError(), emitLine); });
        // Its progress report tells how far it has sent, and its first one that it has connected:
        // it reports once its ingest has taken the stream's start.
        connect(&sender.process, &QProcess::readyReadStandardOutput, this, [this, &sender] {
            sender.out.feed(sender.process.readAllStandardOutput(), [this, &sender](const QString &line) {
                if (const std::optional<qint64> us = mediaTime(line))
                    _watch.senderAt(sender.output, *us);
                else if (line == QLatin1String("progress=continue") && !std::exchange(sender.connected, true))
                    emit senderConnected(sender.output);
            });
        });
        connect(&sender.process, &QProcess::finished, this, [this, &sender, emitLine](int, QProcess::ExitStatus status) {
            sender.err.feed(sender.process.readAllStandardError(), emitLine);
            sender.err.flush(emitLine);
            // Its ingest got no goodbye.
            if (status == QProcess::CrashExit)
                emitLine(QStringLiteral("ended by a signal"));
            _watch.forget(sender.output);
            _settle();
        });
        setUpFfmpegProcess(sender.process, outputSender.arguments, {.input = pipe.readEnd()});
        sender.process.start(QIODevice::ReadOnly);
        if (sender.process.waitForStarted())
            return;
        // Told once the caller listens; the broadcast drops this output when its pipe is closed.
        const QString line = QStringLiteral("could not start: ") + sender.process.errorString();
        QMetaObject::invokeMethod(this, [emitLine, line] { emitLine(line); }, Qt::QueuedConnection);
    }

    // The broadcast has ended: its senders see the end of their stream and pass it on, within
    // the grace.
    void _endSenders()
    {
        if (_senders.empty()) {
            _settle();
            return;
        }
        ClockTimer *grace = _clock.createTimer(this);
        connect(grace, &ClockTimer::timeout, this, [this] {
            for (const std::unique_ptr<Sender> &sender : _senders)
                sender->process.kill();
        });
        grace->start(kSendersGrace, false);
        _settle();
    }

    // `exited` once the broadcast and every sender have ended.
    void _settle()
    {
        if (!_exitCode || _exited)
            return;
        for (QProcess *process : _all()) {
            if (process->state() != QProcess::NotRunning)
                return;
        }
        _exited = true;
        emit exited(*_exitCode);
    }

    [[nodiscard]] QList<QProcess *> _all()
    {
        QList<QProcess *> all{&_process};
        for (const std::unique_ptr<Sender> &sender : _senders)
            all << &sender->process;
        return all;
    }

    Clock &_clock;
    QProcess _process;
    LineSplitter _out;
    LineSplitter _err;
    std::vector<std::unique_ptr<Sender>> _senders;
    SenderWatch _watch;
    std::optional<int> _exitCode;
    bool _exited = false;
    // The read end of the preview's pipe until the preview takes it.
    int _previewFrames = -1;
};

} // namespace

LiveProcess::Factory LiveProcess::ffmpeg(Clock &clock)
{
    return [&clock](QObject *parent) -> LiveProcess * { return new FfmpegLiveProcess(clock, parent); };
}

} // namespace beamup
