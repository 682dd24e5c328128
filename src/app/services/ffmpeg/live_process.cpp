#include "services/ffmpeg/live_process.h"

#include "platform/child_output_file.h"
#include "platform/child_pipe.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/line_splitter.h"
#include "services/ffmpeg/owned_process.h"
#include "services/ffmpeg/send_queue_program.h"

#include "send_queue_report.h"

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

// How one output's connection fares, as the send queue last reported it.
struct SenderState {
    SendQueueReport::State state = SendQueueReport::State::connecting;
    // Its connection has begun the stream once.
    bool connected = false;
    bool backedUp = false;
    // What its ingest had missed by the last report, and when nothing began to get through.
    qint64 missedMs = 0;
    qint64 missedMsWhenHeldUp = 0;
};

// Nothing gets through to an ingest in this state, though its destination goes on.
bool isStuck(SendQueueReport::State state)
{
    return state == SendQueueReport::State::heldUp || state == SendQueueReport::State::refused;
}

SenderEnd endOf(SendQueueReport::Why why)
{
    switch (why) {
    case SendQueueReport::Why::address:
        return SenderEnd::address;
    case SendQueueReport::Why::unreachable:
        return SenderEnd::unreachable;
    case SendQueueReport::Why::refused:
        return SenderEnd::refused;
    case SendQueueReport::Why::gone:
        return SenderEnd::gone;
    case SendQueueReport::Why::fault:
        break;
    }
    return SenderEnd::fault;
}

class FfmpegLiveProcess final : public LiveProcess {
public:
    FfmpegLiveProcess(Clock &clock, QObject *parent) : LiveProcess(parent), _clock(clock)
    {
        _reading.setInterval(kReadEvery);
        connect(&_reading, &QTimer::timeout, this, &FfmpegLiveProcess::_readAll);
        connect(&_encoder.process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            _readAll();
            _exitCode = status == QProcess::NormalExit ? code : kEndedBySignal;
            _endQueue();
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
        // The broadcast writes each RTMP destination's stream into the send queue.
        std::vector<ChildPipe> toQueue(senders.size());
        HandedDescriptors encoder{.numbered = {preview.writeEnd()}, .firstNumbered = BroadcastCommand::kPreviewFd};
        HandedDescriptors queue;
        for (ChildPipe &pipe : toQueue) {
            if (!pipe.isOpen())
                return Err::of(QStringLiteral("no pipe for the send queue"));
            encoder.numbered.push_back(pipe.writeEnd());
            queue.numbered.push_back(pipe.readEnd());
        }

        if (!workingFolder.isEmpty())
            _encoder.process.setWorkingDirectory(workingFolder);
        if (!_encoder.start(FfmpegLocator::resolve(), arguments, std::move(encoder), true))
            return Err::of(_encoder.process.errorString());
        if (!senders.isEmpty() && !_startQueue(senders, std::move(queue)))
            return Err::of(QStringLiteral("could not start the send queue: ") + _queue->process.errorString());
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

    // The send queue is left running: its inputs close with the process, and it ends each stream
    // with its goodbye, within the grace that follows every end.
    void kill() override { _encoder.process.kill(); }

private:
    // Starts the send queue and tells it the destinations on its standard input, where no other
    // user of the computer can read their keys.
    bool _startQueue(const QList<OutputSender> &senders, HandedDescriptors handed)
    {
        _queue = std::make_unique<Child>();
        if (!_queue->hasFiles())
            return false;
        connect(&_queue->process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            _readAll();
            // Ended at the broadcast's end, it was no loss.
            if (!_exitCode)
                _queueLost(status == QProcess::NormalExit ? QStringLiteral("exit %1").arg(code)
                                                          : QStringLiteral("ended by a signal"));
            _settle();
        });
        if (!_queue->start(SendQueueProgram::path(), {}, std::move(handed), true))
            return false;
        QByteArray destinations = "ca " + BroadcastCommand::kCaBundle.toUtf8() + '\n';
        for (const OutputSender &sender : senders) {
            destinations += "output " + QByteArray::number(sender.output) + ' ' + sender.url.toUtf8() + '\n';
            _senders[sender.output] = SenderState();
        }
        _queue->process.write(destinations);
        _queue->process.closeWriteChannel();
        _lastReport = _clock.elapsed();
        return true;
    }

    // Reads what every child has written since the last look.
    void _readAll()
    {
        _encoder.read([this](const QString &l) { emit outputLine(l); }, [this](const QString &l) { emit errorLine(l); });
        if (!_queue)
            return;
        _queue->read([this](const QString &l) { _onQueueReport(l); }, [this](const QString &l) { emit senderLine(l); });
        _watchQueue();
    }

    // A send queue that stops reporting while the broadcast goes on is stuck: nothing it sends gets
    // through until it reports again.
    void _watchQueue()
    {
        if (_exitCode || _queueQuiet || !_queue->running())
            return;
        const std::chrono::milliseconds quiet = _clock.elapsed() - _lastReport;
        if (quiet < kQueueQuietAfter)
            return;
        // Those that get through as far as it last said; one still connecting stays so.
        QList<int> gettingThrough;
        for (const auto &[output, sender] : _senders) {
            if (sender.state == SendQueueReport::State::sending || sender.state == SendQueueReport::State::tooSlow)
                gettingThrough << output;
        }
        if (gettingThrough.isEmpty())
            return;
        _queueQuiet = true;
        emit senderLine(QStringLiteral("the program has reported nothing for %1 s: its destinations are held up until it does")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()));
        for (const int output : std::as_const(gettingThrough))
            _move(output, _senders[output], SendQueueReport::State::heldUp);
    }

    // How an output's connection fares, from the send queue's report.
    void _onQueueReport(const QString &line)
    {
        using State = SendQueueReport::State;
        const std::optional<SendQueueReport> report = SendQueueReport::read(line.toStdString());
        if (!report || !_senders.contains(report->output))
            return;
        _lastReport = _clock.elapsed();
        if (std::exchange(_queueQuiet, false))
            emit senderLine(QStringLiteral("the program reports again"));
        const int output = report->output;
        SenderState &sender = _senders[output];
        if (sender.state == State::closed || sender.state == State::ended)
            return;
        if (report->state == State::closed) {
            sender.state = State::closed;
            emit senderClosed(output, endOf(report->why));
            return;
        }
        if (report->state == State::ended) {
            sender.state = State::ended;
            return;
        }
        emit senderTaken(output, report->takenBytes);
        const bool backedUp = report->backlogMs >= kBackedUpMs;
        if (std::exchange(sender.backedUp, backedUp) != backedUp)
            emit senderBackedUp(output, backedUp);
        sender.missedMs = report->missedMs;
        _move(output, sender, report->state);
    }

    // Tells what changes when an output's connection moves to `state`.
    void _move(int output, SenderState &sender, SendQueueReport::State state)
    {
        using State = SendQueueReport::State;
        const State was = std::exchange(sender.state, state);
        if (was == state)
            return;
        if (!sender.connected && state != State::connecting && state != State::refused) {
            sender.connected = true;
            emit senderConnected(output);
        }
        if (was == State::tooSlow)
            emit senderTooSlow(output, false);
        if (isStuck(state) && !isStuck(was))
            sender.missedMsWhenHeldUp = sender.missedMs;
        if (state == State::heldUp)
            emit senderHeldUp(output, true);
        if (state == State::refused)
            emit senderRefused(output);
        if (isStuck(was) && !isStuck(state)) {
            emit senderMissed(output, sender.missedMs - sender.missedMsWhenHeldUp);
            emit senderHeldUp(output, false);
        }
        if (state == State::tooSlow)
            emit senderTooSlow(output, true);
    }

    // The send queue ended: every destination it still sent to, its stream not yet ended, gets
    // nothing more.
    void _queueLost(const QString &how)
    {
        QList<int> lost;
        for (const auto &[output, sender] : _senders) {
            if (sender.state != SendQueueReport::State::closed && sender.state != SendQueueReport::State::ended)
                lost << output;
        }
        if (lost.isEmpty())
            return;
        emit senderLine(QStringLiteral("the program ended (%1) while the broadcast went on").arg(how));
        for (const int output : std::as_const(lost)) {
            _senders[output].state = SendQueueReport::State::closed;
            emit senderClosed(output, SenderEnd::fault);
        }
    }

    // The broadcast has ended: the send queue sends what waits and says its goodbyes within the
    // grace.
    void _endQueue()
    {
        if (!_queue) {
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

    // `exited` once the broadcast and the send queue have ended.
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
        return all;
    }

    // How much of the broadcast waiting for a connection makes its upload back up: the
    // connection's buffers are full, and more than that waits in front of them.
    static constexpr qint64 kBackedUpMs = 1000;

    Clock &_clock;
    Child _encoder;
    std::unique_ptr<Child> _queue;
    std::map<int, SenderState> _senders;
    // When the send queue last reported, and whether it has been silent too long since.
    std::chrono::milliseconds _lastReport{0};
    bool _queueQuiet = false;
    QTimer _reading;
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
