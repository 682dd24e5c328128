#include "services/ffmpeg/live_process.h"

#include "services/ffmpeg/ffmpeg_process.h"

#include <QProcess>

namespace beamup {

namespace {

// Splits a byte stream into UTF-8 lines, keeping a partial line until its end arrives.
class LineSplitter {
public:
    template <typename Emit>
    void feed(const QByteArray &bytes, Emit &&emitLine)
    {
        _pending += bytes;
        qsizetype end;
        while ((end = _pending.indexOf('\n')) >= 0) {
            QByteArray line = _pending.left(end);
            _pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            emitLine(QString::fromUtf8(line));
        }
    }

    template <typename Emit>
    void flush(Emit &&emitLine)
    {
        if (!_pending.isEmpty())
            emitLine(QString::fromUtf8(std::exchange(_pending, {})));
    }

private:
    QByteArray _pending;
};

class FfmpegLiveProcess final : public LiveProcess {
public:
    explicit FfmpegLiveProcess(QObject *parent) : LiveProcess(parent)
    {
        connect(&_process, &QProcess::readyReadStandardOutput, this, [this] {
            _out.feed(_process.readAllStandardOutput(), [this](const QString &l) { emit outputLine(l); });
        });
        connect(&_process, &QProcess::readyReadStandardError, this, [this] {
            _err.feed(_process.readAllStandardError(), [this](const QString &l) { emit errorLine(l); });
        });
        connect(&_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            _out.feed(_process.readAllStandardOutput(), [this](const QString &l) { emit outputLine(l); });
            _err.feed(_process.readAllStandardError(), [this](const QString &l) { emit errorLine(l); });
            _out.flush([this](const QString &l) { emit outputLine(l); });
            _err.flush([this](const QString &l) { emit errorLine(l); });
            emit exited(status == QProcess::NormalExit ? code : -1);
        });
    }

    ~FfmpegLiveProcess() override
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(2000);
        }
    }

    Result<void> start(const QStringList &arguments, const QString &workingFolder) override
    {
        setUpFfmpegProcess(_process, arguments);
        if (!workingFolder.isEmpty())
            _process.setWorkingDirectory(workingFolder);
        _process.start();
        if (!_process.waitForStarted())
            return Err::of(_process.errorString());
        return Ok();
    }

    qint64 pid() const override { return _process.processId(); }

    bool write(const QByteArray &bytes) override
    {
        if (_process.state() != QProcess::Running || _process.write(bytes) != bytes.size())
            return false;
        return _process.waitForBytesWritten(1000) || _process.bytesToWrite() == 0;
    }

    void kill() override { _process.kill(); }

private:
    QProcess _process;
    LineSplitter _out;
    LineSplitter _err;
};

} // namespace

LiveProcess::Factory LiveProcess::ffmpeg()
{
    return [](QObject *parent) -> LiveProcess * { return new FfmpegLiveProcess(parent); };
}

} // namespace beamup
