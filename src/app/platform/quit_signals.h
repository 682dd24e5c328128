#pragma once

#include <QObject>
#include <QString>

#include <csignal>

class QSocketNotifier;

namespace beamup {

// The requests to end the program that come from outside its window: SIGTERM (a log-out, a
// shutdown, `kill`), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal that started it
// closed; left ignored when the program was started to outlive it). While the one instance lives,
// none ends the process at once; each is handed to the event loop as `requested`, so the program
// can end its broadcast first. Destroying it gives the signals back their earlier handling.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

signals:
    // `name` is the signal's, for the log: "SIGTERM", "SIGINT" or "SIGHUP".
    void requested(const QString &name);

private:
    void _onReadable();

    // The signal handler writes the signal's number into [1]; the event loop reads it from [0].
    int _pipe[2] = {-1, -1};
    QSocketNotifier *_notifier = nullptr;
    struct sigaction _oldTerm = {};
    struct sigaction _oldInt = {};
    struct sigaction _oldHup = {};
};

} // namespace beamup
