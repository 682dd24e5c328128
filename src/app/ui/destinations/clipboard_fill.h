#pragma once

#include "core/clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace beamup {

// Watches the clipboard while a stream-key dialog is open and hands over what the user copies on
// the service's page: a server address through `server`, a stream key through `key`, both trimmed.
// The text already on the clipboard when the watch starts is never handed over, nor is the same
// text twice in a row. Nothing read is ever logged.
class ClipboardFill : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A clipboard read is under way; a tick that comes meanwhile is skipped.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // What a copied text looks like.
    enum class ClipKind { server, key, none };
    Q_ENUM(ClipKind)

    static constexpr std::chrono::milliseconds kPollInterval{600};
    // Longer texts are never taken for an address or a key.
    static constexpr qsizetype kMaxLength = 2048;

    explicit ClipboardFill(QObject *parent = nullptr);
    explicit ClipboardFill(Clock &clock, QObject *parent = nullptr);

    // The clock the watch polls on; a running watch moves to it.
    void setClock(Clock &clock);

    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool isRunning() const { return _timer != nullptr; }

    // Takes the clipboard's current text as already seen and polls it from then on.
    Q_INVOKABLE void start();
    // Stops for good: no poll runs and nothing is handed over any more.
    Q_INVOKABLE void dispose();
    // One look at the clipboard, as each tick of the watch does.
    Q_INVOKABLE void poll();

    // What a copied text is: an RTMP(S) server address, something that looks like a stream key,
    // or neither. Judged on the text without white space at its ends.
    Q_INVOKABLE static beamup::ClipboardFill::ClipKind classifyClip(const QString &text);

signals:
    void server(const QString &text);
    void key(const QString &text);
    void busyChanged();

private:
    // The text without white space at its ends, white space as JavaScript's \s knows it: the
    // no-break space and the other Unicode spaces included.
    [[nodiscard]] static QString _trimmed(const QString &text);
    // The clipboard's text; none when it holds no text or can't be read.
    [[nodiscard]] static std::optional<QString> _read();
    void _dispatch(const QString &text);
    void _setBusy(bool busy);
    void _startTimer();
    void _stopTimer();

    Clock *_clock;
    ClockTimer *_timer = nullptr;
    std::optional<QString> _lastSeen;
    bool _busy = false;
    bool _disposed = false;
};

} // namespace beamup
