#pragma once

#include "core/app_error.h"
#include "core/clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <optional>

class QTcpSocket;

namespace beamup {

// The small HTTP server on 127.0.0.1 that catches the browser coming back from a sign-in page.
// It listens on a port the system picks, for one sign-in only, and hands the waiting flow the
// parameters of the one reply it accepts: a request that carries a finishing key ("code",
// "error", …) and the sign-in's own `state`. Every such request gets the landing page; a request
// with another state is answered "didn't finish" and ignored, so neither another program on this
// PC nor a web page that finds the port can end or spoof the sign-in. Requests without a
// finishing key (the browser asking for an icon) get 404. Nothing a request carries is logged.
class LoopbackListener : public QObject {
    Q_OBJECT

public:
    using Params = QMap<QString, QString>;

    struct Options {
        // Tag of the log lines.
        QString tag;
        // The value the "state" parameter of the accepted reply must carry.
        QString state;
        // The request methods answered; a POST's form body replaces the address's parameters.
        QList<QByteArray> methods{"GET"};
        // A request with one of these parameters is a reply of the sign-in page.
        QStringList finishKeys{QStringLiteral("code"), QStringLiteral("error")};
        // A reply with one of these (and no "error") gets the signed-in page.
        QStringList successKeys{QStringLiteral("code")};
        // The signed-in page's heading, such as "You're signed in to YouTube".
        QString signedInHeading;
        // What is read of one request, head and body together; a larger one is refused.
        qsizetype requestLimit = 16 * 1024;
    };

    LoopbackListener(Options options, Clock &clock, QObject *parent = nullptr);
    // Closes: the wait, if any, ends with none.
    ~LoopbackListener() override;

    // Starts listening on 127.0.0.1 and a port the system picks.
    [[nodiscard]] Result<void> listen();
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    // "http://127.0.0.1:" and the port, no path: where the sign-in page sends the browser.
    [[nodiscard]] QString redirectUri() const;

    // The parameters of the accepted reply, once its landing page has been written; none when
    // `cancel` or `close` came first, or after `limit`. A reply that came before the call counts.
    // One flow waits at a time: a second call during a wait answers none at once.
    [[nodiscard]] QCoro::Task<std::optional<Params>> reply(std::chrono::milliseconds limit);
    // Ends the wait with none; later replies still get a page but change nothing.
    void cancel();
    // Stops listening and drops every open connection at once; ends the wait with none.
    void close();

    // The page the browser shows: a small dark HTML page titled "Beamup", its heading and one line.
    [[nodiscard]] static QByteArray landingPage(bool signedIn, const QString &signedInHeading);

signals:
    // The wait has ended: with a reply, by `cancel` or `close`, or at its limit.
    void ended();

private:
    struct Connection {
        QByteArray buffer;
        // An answer was given; what else arrives is dropped.
        bool answered = false;
        // The accepted reply's parameters, handed on once the page has been written.
        std::optional<Params> reply;
    };

    void _accept();
    void _read(QTcpSocket *socket);
    void _answer(QTcpSocket *socket, int status, const QByteArray &body = {});
    void _written(QTcpSocket *socket);
    void _finish(std::optional<Params> params);

    // Suspends `reply` until `_finish`, which resumes it directly: the wait ends even when the
    // listener is being destroyed.
    struct EndAwaiter {
        LoopbackListener *listener;
        [[nodiscard]] bool await_ready() const noexcept { return listener->_ended; }
        void await_suspend(std::coroutine_handle<> waiting) const noexcept { listener->_waiting = waiting; }
        void await_resume() const noexcept {}
    };

    Options _options;
    Clock &_clock;
    QTcpServer _server;
    QHash<QTcpSocket *, Connection> _connections;
    bool _ended = false;
    std::optional<Params> _outcome;
    std::coroutine_handle<> _waiting;
};

} // namespace beamup
