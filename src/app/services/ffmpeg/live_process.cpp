#include "services/ffmpeg/live_process.h"

#include "platform/child_pipe.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/line_splitter.h"
#include "services/ffmpeg/owned_process.h"

#include <QPointer>
#include <QProcess>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace beamup {

namespace {

// The broadcast's line when the queue of an output is full: that output takes nothing, and what no
// longer fits is dropped.
const QLatin1String kQueueFull("FIFO queue full");

// One sender, the lines it has begun, when it last reported that it goes on sending, and whether
// its last report said that it has stopped.
struct Sender {
    int output = 0;
    QProcess process;
    LineSplitter err;
    LineSplitter out;
    std::optional<std::chrono::milliseconds> lastReport;
    bool stoppedSending = false;
};

class FfmpegLiveProcess final : public LiveProcess {
public:
    FfmpegLiveProcess(Clock &clock, QObject *parent) : LiveProcess(parent), _clock(clock)
    {
        connect(&_process, &QProcess::readyReadStandardOutput, this, [this] {
            _out.feed(_process.readAllStandardOutput(), [this](const QString &l) { emit outputLine(l); });
        });
        connect(&_process, &QProcess::readyReadStandardError, this, [this] {
            _err.feed(_process.readAllStandardError(), [this](const QString &l) { _onErrorLine(l); });
        });
        connect(&_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            _out.feed(_process.readAllStandardOutput(), [this](const QString &l) { emit outputLine(l); });
            _err.feed(_process.readAllStandardError(), [this](const QString &l) { _onErrorLine(l); });
            _out.flush([this](const QString &l) { emit outputLine(l); });
            _err.flush([this](const QString &l) { _onErrorLine(l); });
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
    void _onErrorLine(const QString &line)
    {
        emit errorLine(line);
        if (line.contains(kQueueFull))
            _endStalledSenders();
    }

    // An output's queue is full: the sender that has stopped reporting, or reported that it
    // stopped sending, has been held up by its ingest since the queue began to fill, seconds ago,
    // and its ingest takes nothing. It is ended now, so that FFmpeg drops that output at once
    // rather than once the sender has timed out on its write and then on its goodbye to the
    // ingest, and the destination shows as lost from the moment its viewers lose the picture. A
    // sender still starting has never reported and is left alone.
    void _endStalledSenders()
    {
        const std::chrono::milliseconds now = _clock.elapsed();
        for (const std::unique_ptr<Sender> &sender : _senders) {
            if (sender->process.state() == QProcess::NotRunning || !sender->lastReport
                || (!sender->stoppedSending && now - *sender->lastReport < kSenderStalledAfter))
                continue;
            emit errorLine(QStringLiteral("sender #%1: its ingest has taken nothing for %2 s; ending it")
                               .arg(sender->output)
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(now - *sender->lastReport).count()));
            sender->process.kill();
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
        // Of its progress report only the last line counts: it goes on sending, or it has stopped
        // (its ingest failed it, or the broadcast ended).
        connect(&sender.process, &QProcess::readyReadStandardOutput, this, [this, &sender] {
            sender.out.feed(sender.process.readAllStandardOutput(), [this, &sender](const QString &line) {
                if (line == QLatin1String("progress=continue"))
                    sender.lastReport = _clock.elapsed();
                else if (line == QLatin1String("progress=end"))
                    sender.stoppedSending = true;
            });
        });
        connect(&sender.process, &QProcess::finished, this, [this, &sender, emitLine](int, QProcess::ExitStatus status) {
            sender.err.feed(sender.process.readAllStandardError(), emitLine);
            sender.err.flush(emitLine);
            // Its ingest got no goodbye.
            if (status == QProcess::CrashExit)
                emitLine(QStringLiteral("ended by a signal"));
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
