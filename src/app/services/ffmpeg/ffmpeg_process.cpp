#include "services/ffmpeg/ffmpeg_process.h"

#include "core/log.h"
#include "core/next_signal.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/owned_process.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

// Ends one wait for a one-shot job: the process exited, could not start, or the limit passed.
class RunWatch : public QObject {
    Q_OBJECT

public:
    enum class Outcome { running, exited, failedToStart, timedOut };

    RunWatch(QProcess *process, std::chrono::milliseconds limit, Clock &clock)
    {
        connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            exitCode = status == QProcess::NormalExit ? code : -1;
            _settle(Outcome::exited);
        });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            startError = process->errorString();
            _settle(Outcome::failedToStart);
        });
        ClockTimer *timer = clock.createTimer(this);
        connect(timer, &ClockTimer::timeout, this, [this] { _settle(Outcome::timedOut); });
        timer->start(limit, false);
    }

    Outcome outcome = Outcome::running;
    int exitCode = -1;
    QString startError;

signals:
    void settled();

private:
    void _settle(Outcome o)
    {
        if (outcome != Outcome::running)
            return;
        outcome = o;
        emit settled();
    }
};

// The child is the application's alone: the system kills it when the application ends, and the
// signals a terminal sends to the job it started (its closing, Ctrl+C, Ctrl+Z) reach the
// application only, which ends its FFmpeg children itself, so that a broadcast ends with the end
// of its recording and every destination's goodbye. FFmpeg ends at once on a hang-up and sets its
// own handling of Ctrl+C, so rather than ignore them the child leads a process group of its own,
// which the terminal's signals don't reach.
void dieWithApplication(QProcess &process, HandedDescriptors handed = {})
{
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: system calls only, nothing that allocates.
    process.setChildProcessModifier([parent, handed]() mutable {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setpgid(0, 0) != 0)
            ::_exit(127);
        // The application may have died before the request above was made.
        if (::getppid() != parent)
            ::_exit(127);
        if (handed.input >= 0 && ::dup2(handed.input, STDIN_FILENO) < 0)
            ::_exit(127);
        if (handed.output >= 0 && ::dup2(handed.output, STDOUT_FILENO) < 0)
            ::_exit(127);
        if (handed.error >= 0 && ::dup2(handed.error, STDERR_FILENO) < 0)
            ::_exit(127);
        // Each descriptor is first moved above the numbers handed out, so that none is overwritten
        // before its turn; the copies the child gets stay open across exec, the rest close.
        const int above = handed.firstNumbered + int(handed.numbered.size());
        for (int &fd : handed.numbered) {
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, above);
            if (fd < 0)
                ::_exit(127);
        }
        for (std::size_t k = 0; k < handed.numbered.size(); ++k) {
            if (::dup2(handed.numbered[k], handed.firstNumbered + int(k)) < 0)
                ::_exit(127);
        }
    });
#else
    Q_UNUSED(process);
    Q_UNUSED(handed);
#endif
}

QString whole(std::chrono::milliseconds limit)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

} // namespace

QCoro::Task<FfmpegRun> runFfmpeg(QStringList arguments, std::chrono::milliseconds limit, Clock &clock, QObject *owner)
{
    const QString program = FfmpegLocator::resolve();
    Log::d(u"ffmpeg"_s, u"run: "_s + arguments.join(u' '));

    // The process outlives this job when it overruns or its owner goes: it is killed and deleted
    // once reaped, or with the application when that ends first.
    auto *process = new OwnedProcess(QCoreApplication::instance());
    auto out = std::make_shared<QByteArray>();
    auto err = std::make_shared<QByteArray>();
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process, out] { out->append(process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, err] { err->append(process->readAllStandardError()); });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    dieWithApplication(*process);

    RunWatch watch(process, limit, clock);
    process->start(program, arguments, QIODevice::ReadOnly);
    if (watch.outcome == RunWatch::Outcome::running)
        co_await nextSignal(&watch, &RunWatch::settled, owner);

    FfmpegRun run;
    switch (watch.outcome) {
    case RunWatch::Outcome::failedToStart:
        process->deleteLater();
        run.stderr = QString::fromLatin1(FfmpegRun::kStartFailure) + watch.startError;
        co_return run;
    case RunWatch::Outcome::timedOut:
        Log::w(u"ffmpeg"_s, u"timed out after "_s + whole(limit) + u"s; killing"_s);
        out->append(process->readAllStandardOutput());
        err->append(process->readAllStandardError());
        process->kill();
        run.timedOut = true;
        break;
    case RunWatch::Outcome::exited:
        run.exitCode = watch.exitCode;
        break;
    case RunWatch::Outcome::running:
        // The owner went: nobody wants the answer any more.
        process->kill();
        break;
    }
    run.stdout = QString::fromUtf8(*out);
    run.stderr = QString::fromUtf8(*err);
    co_return run;
}

void setUpFfmpegProcess(QProcess &process, const QStringList &arguments, HandedDescriptors handed)
{
    setUpChildProcess(process, FfmpegLocator::resolve(), arguments, std::move(handed));
}

void setUpChildProcess(QProcess &process, const QString &program, const QStringList &arguments,
                       HandedDescriptors handed)
{
    process.setProgram(program);
    process.setArguments(arguments);
    // Outputs handed over replace the pipes QProcess would read.
    if (handed.output >= 0)
        process.setStandardOutputFile(QProcess::nullDevice());
    if (handed.error >= 0)
        process.setStandardErrorFile(QProcess::nullDevice());
    dieWithApplication(process, std::move(handed));
}

} // namespace beamup

#include "ffmpeg_process.moc"
