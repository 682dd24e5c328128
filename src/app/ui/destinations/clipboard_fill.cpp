#include "ui/destinations/clipboard_fill.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScopeGuard>

#include <algorithm>

namespace beamup {

namespace {

// White space as JavaScript's \s knows it: the Unicode space separators, tab,
// vertical tab, form feed, the line breaks, U+2028, U+2029 and the byte-order mark, but not U+0085.
bool isClipSpace(QChar c)
{
    if (c == QChar(0xFEFF))
        return true;
    if (c == QChar(0x0085))
        return false;
    return c.isSpace();
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

ClipboardFill::ClipboardFill(QObject *parent)
    : ClipboardFill(Clock::system(), parent)
{
}

ClipboardFill::ClipboardFill(Clock &clock, QObject *parent)
    : QObject(parent)
    , _clock(&clock)
{
}

void ClipboardFill::setClock(Clock &clock)
{
    _clock = &clock;
    if (_timer) {
        _stopTimer();
        _startTimer();
    }
}

void ClipboardFill::start()
{
    if (_disposed || _timer)
        return;
    _lastSeen = _read();
    if (_disposed)
        return;
    _startTimer();
}

void ClipboardFill::dispose()
{
    _disposed = true;
    _stopTimer();
}

void ClipboardFill::poll()
{
    if (_busy || _disposed)
        return;
    _setBusy(true);
    const auto done = qScopeGuard([this] { _setBusy(false); });
    const std::optional<QString> text = _read();
    if (_disposed || !text || text == _lastSeen)
        return;
    _lastSeen = text;
    _dispatch(*text);
}

ClipboardFill::ClipKind ClipboardFill::classifyClip(const QString &text)
{
    const QString clip = _trimmed(text);
    if (clip.isEmpty() || clip.size() > kMaxLength)
        return ClipKind::none;
    if (std::ranges::any_of(clip, isClipSpace))
        return ClipKind::none;
    if (clip.startsWith(u"rtmp://", Qt::CaseInsensitive) || clip.startsWith(u"rtmps://", Qt::CaseInsensitive))
        return ClipKind::server;
    if (clip.contains(u"://"))
        return ClipKind::none;
    if (!clip.contains(u'@') && clip.size() >= 12 && std::ranges::any_of(clip, isAsciiDigit))
        return ClipKind::key;
    return ClipKind::none;
}

QString ClipboardFill::_trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isClipSpace(text[begin]))
        ++begin;
    while (end > begin && isClipSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<QString> ClipboardFill::_read()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return std::nullopt;
    QString text = clipboard->text();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void ClipboardFill::_dispatch(const QString &text)
{
    switch (classifyClip(text)) {
    case ClipKind::server:
        emit server(_trimmed(text));
        break;
    case ClipKind::key:
        emit key(_trimmed(text));
        break;
    case ClipKind::none:
        break;
    }
}

void ClipboardFill::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    emit busyChanged();
}

void ClipboardFill::_startTimer()
{
    _timer = _clock->createTimer(this);
    QObject::connect(_timer, &ClockTimer::timeout, this, &ClipboardFill::poll);
    _timer->start(kPollInterval, true);
}

void ClipboardFill::_stopTimer()
{
    if (!_timer)
        return;
    // The tick that runs right now may be the one whose handler closes the dialog.
    _timer->stop();
    _timer->deleteLater();
    _timer = nullptr;
}

} // namespace beamup
