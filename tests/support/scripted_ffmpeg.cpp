#include "scripted_ffmpeg.h"

#include <QCoreApplication>
#include <QTimer>

namespace beamup::test {

namespace {
qint64 nextPid = 400000;
} // namespace

Result<void> ScriptedFfmpeg::start(const QStringList &args, const QString &folder)
{
    arguments = args;
    workingFolder = folder;
    if (failStart)
        return Err::of(*failStart);
    running = true;
    _pid = ++nextPid;
    return Ok();
}

bool ScriptedFfmpeg::write(const QByteArray &bytes)
{
    if (!running)
        return false;
    input += bytes;
    if (bytes == "q" && honoursQuit)
        QTimer::singleShot(0, this, [this] { exit(0); });
    return true;
}

void ScriptedFfmpeg::kill()
{
    if (!running)
        return;
    killed = true;
    QTimer::singleShot(0, this, [this] { exit(-1); });
}

void ScriptedFfmpeg::progress(qint64 outTimeUs, double speed)
{
    print(QStringLiteral("fps=30.00"));
    print(QStringLiteral("bitrate=N/A"));
    print(QStringLiteral("out_time_us=%1").arg(outTimeUs));
    print(QStringLiteral("speed=%1x").arg(speed));
    print(QStringLiteral("progress=continue"));
}

void ScriptedFfmpeg::exit(int code)
{
    if (!running)
        return;
    running = false;
    emit exited(code);
}

LiveProcess::Factory ScriptedFfmpegFactory::factory()
{
    return [this](QObject *parent) -> LiveProcess * {
        auto *process = new ScriptedFfmpeg(parent);
        process->honoursQuit = honoursQuit;
        process->failStart = std::exchange(failNextStart, std::nullopt);
        made.append(process);
        return process;
    };
}

} // namespace beamup::test
