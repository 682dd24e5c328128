#include "services/ffmpeg/live_process.h"

#include "platform/child_output_file.h"
#include "platform/child_pipe.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/line_splitter.h"
#include "services/ffmpeg/owned_process.h"
#include "services/ffmpeg/send_queue_program.h"
#include "services/ffmpeg/sender_watch.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace beamup {

namespace {

using namespace std::chrono_literals;

// How often the children's output is read: the microphone's level comes some 40 times a second,
// the progress a few times.
constexpr auto kReadEvery = 50ms;

// One child process of the broadcast and the files it writes its output into.
struct Child {
    QProcess process;
    ChildOutputFile out;
    ChildOutputFile err;
    LineSplitter outLines;
    LineSplitter errLines;

    [[nodiscard]] bool hasFiles() const { return out.isOpen() && err.isOpen(); }
    [[nodiscard]] bool running() const { return process.state() != QProcess::NotRunning; }

    // Reads what the child has written since; every whole line goes to its emitter. Once the child
    // has ended, a last line without its end goes too.
    template <typename Out, typename Err>
    void read(Out &&emitOut, Err &&emitErr)
    {
        outLines.feed(out.readNew(), emitOut);
        errLines.feed(err.readNew(), emitErr);
        if (!running()) {
            outLines.flush(emitOut);
            errLines.flush(emitErr);
        }
    }

    // Starts the child with its outputs in its files, and its standard input for commands when
    // it `takesCommands`; false when it could not start.
    bool start(const QString &program, const QStringList &arguments, HandedDescriptors handed, bool takesCommands = false)
    {
        handed.output = out.childEnd();
        handed.error = err.childEnd();
        setUpChildProcess(process, program, arguments, std::move(handed));
        process.start(takesCommands ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        const bool started = process.waitForStarted();
        out.closeChildEnd();
        err.closeChildEnd();
        return started;
    }
};

// One sender, and whether it has reported yet: it reports once it has connected to its ingest.
struct Sender : Child {
    int output = 0;
    bool connected = false;
};

class FfmpegLiveProcess final : public LiveProcess {
public:
    FfmpegLiveProcess(Clock &clock, QObject *parent) : LiveProcess(parent), _clock(clock)
    {
        _reading.setInterval(kReadEvery);
        connect(&_reading, &QTimer::timeout, this, &FfmpegLiveProcess::_readAll);
        connect(&_encoder.process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            _readAll();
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
        // This process's ends of the pipes close when the pipes go, once every child has started;
        // the preview's read end stays, for the preview to take.
        ChildPipe preview;
        if (!preview.isOpen() || !_encoder.hasFiles())
            return Err::of(QStringLiteral("no pipe for the preview"));
        // The broadcast writes each sender's stream into the send queue, which passes it on to the
        // sender.
        std::vector<ChildPipe> toQueue(senders.size());
        std::vector<ChildPipe> toSender(senders.size());
        HandedDescriptors encoder{.numbered = {preview.writeEnd()}, .firstNumbered = BroadcastCommand::kPreviewFd};
        HandedDescriptors queue;
        for (qsizetype k = 0; k < senders.size(); ++k) {
            if (!toQueue[k].isOpen() || !toSender[k].isOpen())
                return Err::of(QStringLiteral("no pipe for a sender"));
            encoder.numbered.push_back(toQueue[k].writeEnd());
            queue.numbered.push_back(toQueue[k].readEnd());
        }
        for (const ChildPipe &pipe : toSender)
            queue.numbered.push_back(pipe.writeEnd());

        if (!workingFolder.isEmpty())
            _encoder.process.setWorkingDirectory(workingFolder);
        if (!_encoder.start(FfmpegLocator::resolve(), arguments, std::move(encoder), true))
            return Err::of(_encoder.process.errorString());
        if (!senders.isEmpty() && !_startQueue(senders, std::move(queue)))
            return Err::of(QStringLiteral("could not start the send queue: ") + _queue->process.errorString());
        for (qsizetype k = 0; k < senders.size(); ++k)
            _startSender(senders.at(k), toSender[k]);
        _previewFrames = preview.takeReadEnd();
        _reading.start();
        return Ok();
    }

    qint64 pid() const override { return _encoder.process.processId(); }

    int takePreviewFrames() override { return std::exchange(_previewFrames, -1); }

    bool write(const QByteArray &bytes) override
    {
        QProcess &process = _encoder.process;
        if (process.state() != QProcess::Running || process.write(bytes) != bytes.size())
            return false;
        return process.waitForBytesWritten(1000) || process.bytesToWrite() == 0;
    }

    void kill() override
    {
        for (QProcess *process : _all())
            process->kill();
    }

private:
    bool _startQueue(const QList<OutputSender> &senders, HandedDescriptors handed)
    {
        _queue = std::make_unique<Child>();
        if (!_queue->hasFiles())
            return false;
        connect(&_queue->process, &QProcess::finished, this, [this] {
            _readAll();
            _settle();
        });
        return _queue->start(SendQueueProgram::path(), {QString::number(senders.size())}, std::move(handed));
    }

    void _startSender(const OutputSender &outputSender, const ChildPipe &pipe)
    {
        Sender &sender = *_senders.emplace_back(std::make_unique<Sender>());
        sender.output = outputSender.output;
        connect(&sender.process, &QProcess::finished, this, [this, &sender](int, QProcess::ExitStatus status) {
            _readSender(sender);
            // Its ingest got no goodbye.
            if (status == QProcess::CrashExit)
                _senderLine(sender, QStringLiteral("ended by a signal"));
            _watch.forget(sender.output);
            _settle();
        });
        HandedDescriptors stream;
        stream.input = pipe.readEnd();
        if (sender.hasFiles() && sender.start(FfmpegLocator::resolve(), outputSender.arguments, std::move(stream)))
            return;
        // Told once the caller listens; the broadcast drops this output when its pipe is closed.
        const QString line = QStringLiteral("could not start: ") + sender.process.errorString();
        QMetaObject::invokeMethod(this, [this, &sender, line] { _senderLine(sender, line); }, Qt::QueuedConnection);
    }

    // Reads what every child has written since the last look.
    void _readAll()
    {
        _encoder.read([this](const QString &l) { emit outputLine(l); }, [this](const QString &l) { emit errorLine(l); });
        for (const std::unique_ptr<Sender> &sender : _senders)
            _readSender(*sender);
        if (_queue) {
            _queue->read([this](const QString &l) { _onQueueReport(l); },
                         [this](const QString &l) { emit errorLine(QStringLiteral("send queue: ") + l); });
        }
    }

    void _readSender(Sender &sender)
    {
        // Its progress report comes once its ingest has taken the stream's start.
        sender.read(
            [this, &sender](const QString &line) {
                if (line == QLatin1String("progress=continue") && !std::exchange(sender.connected, true)) {
                    _watch.connected(sender.output);
                    emit senderConnected(sender.output);
                }
            },
            [this, &sender](const QString &line) { _senderLine(sender, line); });
    }

    void _senderLine(const Sender &sender, const QString &line)
    {
        emit errorLine(QStringLiteral("sender #%1: ").arg(sender.output) + line);
    }

    // How a sender fares, from its queue's report. A sender that has taken nothing for far longer
    // than a dead spot is ended, so that its output fails.
    void _onQueueReport(const QString &line)
    {
        const std::optional<SendQueueReport> report = SendQueueReport::read(line.toStdString());
        if (!report)
            return;
        const std::optional<SenderWatch::State> state = _watch.read(*report);
        const auto sender = std::ranges::find(_senders, report->output, [](const auto &s) { return s->output; });
        if (sender == _senders.end())
            return;
        const bool backedUp = (*sender)->connected && SenderWatch::isBackedUp(*report);
        if (std::exchange(_backedUp[report->output], backedUp) != backedUp)
            emit senderBackedUp(report->output, backedUp);
        if (!state)
            return;
        const int output = report->output;
        const QString idle = QString::number(double(_watch.heldUpMs(output)) / 1000, 'f', 1);
        const bool wasHeldUp = std::exchange(_heldUp[output], *state == SenderWatch::State::heldUp);
        const bool wasTooSlow = std::exchange(_tooSlow[output], *state == SenderWatch::State::tooSlow);
        switch (*state) {
        case SenderWatch::State::gone:
            _senderLine(**sender, QStringLiteral("nothing got through for %1 s of the broadcast; ending it").arg(idle));
            // Its output fails next; it is not said to go on.
            _watch.forget(output);
            (*sender)->process.kill();
            return;
        case SenderWatch::State::heldUp:
            _senderLine(**sender, QStringLiteral("nothing gets through for %1 s of the broadcast").arg(idle));
            break;
        case SenderWatch::State::tooSlow:
            _senderLine(**sender, QStringLiteral("its upload can't keep up: %1 groups of pictures left out so far (%2 s)")
                                      .arg(report->droppedGroups)
                                      .arg(QString::number(double(report->droppedMs) / 1000, 'f', 1)));
            break;
        case SenderWatch::State::sending:
            _senderLine(**sender, QStringLiteral("its ingest takes the whole broadcast again"));
            break;
        }
        if (wasHeldUp != _heldUp[output])
            emit senderHeldUp(output, _heldUp[output]);
        if (wasTooSlow != _tooSlow[output])
            emit senderTooSlow(output, _tooSlow[output]);
    }

    // The broadcast has ended: its senders see the end of their stream once the queue has passed on
    // what waited, and pass it on within the grace.
    void _endSenders()
    {
        if (_senders.empty()) {
            _settle();
            return;
        }
        ClockTimer *grace = _clock.createTimer(this);
        connect(grace, &ClockTimer::timeout, this, [this] {
            for (QProcess *process : _all())
                process->kill();
        });
        grace->start(kSendersGrace, false);
        _settle();
    }

    // `exited` once the broadcast, its queue and every sender have ended.
    void _settle()
    {
        if (!_exitCode || _exited)
            return;
        for (QProcess *process : _all()) {
            if (process->state() != QProcess::NotRunning)
                return;
        }
        _reading.stop();
        _exited = true;
        emit exited(*_exitCode);
    }

    [[nodiscard]] QList<QProcess *> _all()
    {
        QList<QProcess *> all{&_encoder.process};
        if (_queue)
            all << &_queue->process;
        for (const std::unique_ptr<Sender> &sender : _senders)
            all << &sender->process;
        return all;
    }

    Clock &_clock;
    Child _encoder;
    std::unique_ptr<Child> _queue;
    std::vector<std::unique_ptr<Sender>> _senders;
    QTimer _reading;
    SenderWatch _watch;
    std::map<int, bool> _heldUp;
    std::map<int, bool> _tooSlow;
    std::map<int, bool> _backedUp;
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
