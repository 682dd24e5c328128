#include "platform/quit_signals.h"

#include "core/log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace beamup {

namespace {

// The write end of the live instance's pipe; -1 while there is none.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int number)
{
    // Only what is safe inside a signal handler: one write, keeping errno as it was.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (writeEnd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    }
    errno = saved;
}

QString nameOf(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (writeEnd >= 0 || ::pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::w(QStringLiteral("app"), QStringLiteral("could not take over SIGTERM, SIGINT and SIGHUP: ")
                                          + (writeEnd >= 0 ? QStringLiteral("already taken")
                                                           : QString::fromLocal8Bit(std::strerror(errno))));
        _pipe[0] = _pipe[1] = -1;
        return;
    }
    _notifier = new QSocketNotifier(_pipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &QuitSignals::_onReadable);
    writeEnd = _pipe[1];

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &_oldTerm);
    sigaction(SIGINT, &action, &_oldInt);
    // A program started with its hang-up ignored (nohup) was asked to outlive its terminal.
    sigaction(SIGHUP, nullptr, &_oldHup);
    if (_oldHup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (_pipe[1] < 0)
        return;
    sigaction(SIGTERM, &_oldTerm, nullptr);
    sigaction(SIGINT, &_oldInt, nullptr);
    sigaction(SIGHUP, &_oldHup, nullptr);
    writeEnd = -1;
    ::close(_pipe[0]);
    ::close(_pipe[1]);
}

void QuitSignals::_onReadable()
{
    unsigned char byte = 0;
    while (::read(_pipe[0], &byte, 1) == 1)
        emit requested(nameOf(byte));
}

} // namespace beamup
