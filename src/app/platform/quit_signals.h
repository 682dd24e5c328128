#pragma once

#include <QObject>
#include <QString>

#include <csignal>

class QSocketNotifier;

namespace beamup {

// The requests to end the program that come from outside its window: SIGTERM (a log-out, a
// shutdown, `kill`) and SIGINT (Ctrl+C in a terminal). While the one instance lives, neither
// ends the process at once; each is handed to the event loop as `requested`, so the program can
// end its broadcast first. Destroying it gives both signals back their earlier handling.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

signals:
    // `name` is the signal's, for the log: "SIGTERM" or "SIGINT".
    void requested(const QString &name);

private:
    void _onReadable();

    // The signal handler writes the signal's number into [1]; the event loop reads it from [0].
    int _pipe[2] = {-1, -1};
    QSocketNotifier *_notifier = nullptr;
    struct sigaction _oldTerm = {};
    struct sigaction _oldInt = {};
};

} // namespace beamup
