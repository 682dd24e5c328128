#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace beamup {

// A long-running FFmpeg child as the broadcast sees it: started with an argument list (never a
// shell), its standard output and standard error as lines, its standard input for commands, and
// its exit. The application runs the real program; tests drive a scripted stand-in.
class LiveProcess : public QObject {
    Q_OBJECT

public:
    // Makes a new, not yet started process owned by `parent`.
    using Factory = std::function<LiveProcess *(QObject *parent)>;
    // Real FFmpeg children, killed by the system when the application ends.
    [[nodiscard]] static Factory ffmpeg();

    using QObject::QObject;

    // Starts the FFmpeg of the run (working in `workingFolder` unless empty); the error carries
    // the reason when it could not be started. Every line and the exit are signalled after this
    // returns.
    [[nodiscard]] virtual Result<void> start(const QStringList &arguments, const QString &workingFolder) = 0;
    [[nodiscard]] virtual qint64 pid() const = 0;
    // Writes to standard input at once; false when it could not.
    virtual bool write(const QByteArray &bytes) = 0;
    // Ends the process outright; `exited` follows.
    virtual void kill() = 0;

signals:
    // One line of standard output / standard error, decoded as UTF-8, without its line end.
    void outputLine(const QString &line);
    void errorLine(const QString &line);
    // The process has ended; -1 when it crashed or was killed.
    void exited(int exitCode);
};

} // namespace beamup
