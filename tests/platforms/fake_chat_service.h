#pragma once

#include "services/platforms/youtube_chat.h"

#include <QList>
#include <QPointer>

#include <chrono>
#include <optional>

namespace beamup::test {

// YouTube's live-chat streaming call as the tests script it, on the test's clock: each call opened
// takes the next scripted one (its pages come at once, and it ends after its lifetime with its
// status); once the script runs out, calls stay open until cancelled.
class FakeChatService {
public:
    struct Call {
        QList<YouTubeChatPage> pages;
        // None: open until cancelled; 0: ends right after its pages.
        std::optional<std::chrono::milliseconds> lifetime;
        GrpcStatus end;
    };

    struct Opened {
        QString liveChatId;
        std::optional<QString> pageToken;
        QString accessToken;
        // On the clock.
        std::chrono::milliseconds at{0};
    };

    explicit FakeChatService(Clock &clock) : _clock(clock) {}

    [[nodiscard]] YouTubeChatOpener opener();
    void script(QList<Call> calls) { _script = std::move(calls); }
    // Every call opened, oldest first.
    [[nodiscard]] const QList<Opened> &opened() const { return _opened; }
    // Calls open now.
    [[nodiscard]] int openNow() const;

private:
    Clock &_clock;
    QList<Call> _script;
    QList<Opened> _opened;
    QList<QPointer<YouTubeChatStream>> _streams;
};

} // namespace beamup::test
