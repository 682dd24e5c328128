/*
 * Mirrors a PlatformConnector's sign-in prompt for the dialog. setConnector subscribes to the
 * connector's prompt and name signals, and _onPrompt copies the current prompt into _prompt,
 * emitting promptChanged only when it differs. Every getter reads that cached copy, picks the
 * device-code or browser alternative of the variant, and falls back to empty values. While the
 * view is DeviceCode, _onPrompt keeps one clock timer that drives _tick, which rebuilds the m:ss
 * text from the cached code and the clock.
 */
#include "ui/destinations/sign_in_prompt.h"

#include "services/platforms/platform_connector.h"

#include <QClipboard>
#include <QGuiApplication>

namespace beamup {

using namespace std::chrono_literals;

SignInPrompt::SignInPrompt(QObject *parent)
    : SignInPrompt(Clock::system(), parent)
{
}

SignInPrompt::SignInPrompt(Clock &clock, QObject *parent)
    : QObject(parent)
    , _clock(&clock)
{
}

QObject *SignInPrompt::connector() const
{
    return _connector;
}

void SignInPrompt::setConnector(QObject *connector)
{
    // An object that is not a PlatformConnector casts to null, so it is treated like clearing the
    // connector.
    auto *next = qobject_cast<PlatformConnector *>(connector);
    if (next == _connector)
        return;
    // Drops every connection from the old connector to this object, so its prompt changes no
    // longer arrive here.
    if (_connector)
        _connector->QObject::disconnect(this);
    _connector = next;
    if (_connector) {
        QObject::connect(_connector, &PlatformConnector::authPromptChanged, this, &SignInPrompt::_onPrompt);
        QObject::connect(_connector, &PlatformConnector::displayNameChanged, this,
                         &SignInPrompt::displayNameChanged);
        // Runs _onPrompt again when the connector is destroyed, so the prompt is re-read through
        // the QPointer.
        QObject::connect(_connector, &QObject::destroyed, this, &SignInPrompt::_onPrompt);
    }
    emit connectorChanged();
    emit displayNameChanged();
    // Brings the prompt, timer and time left in line with the new connector at once, without
    // waiting for its next authPromptChanged.
    _onPrompt();
}

void SignInPrompt::setClock(Clock &clock)
{
    // The old timer came from the old clock, so it is deleted; _onPrompt makes a new one from the
    // new clock if a code is shown.
    if (_timer) {
        delete _timer;
        _timer = nullptr;
    }
    _clock = &clock;
    _onPrompt();
}

QString SignInPrompt::kind() const
{
    return _connector ? _connector->kind() : QString();
}

QString SignInPrompt::displayName() const
{
    return _connector ? _connector->displayName() : QString();
}

SignInPrompt::View SignInPrompt::view() const
{
    if (!_prompt)
        return View::Preparing;
    // Any prompt that is not a device code is shown as the browser view.
    return std::holds_alternative<DeviceCodePrompt>(*_prompt) ? View::DeviceCode : View::Browser;
}

QString SignInPrompt::userCode() const
{
    const auto *code = _prompt ? std::get_if<DeviceCodePrompt>(&*_prompt) : nullptr;
    return code ? code->userCode : QString();
}

QUrl SignInPrompt::verificationUri() const
{
    const auto *code = _prompt ? std::get_if<DeviceCodePrompt>(&*_prompt) : nullptr;
    return code ? code->verificationUri : QUrl();
}

QUrl SignInPrompt::page() const
{
    const auto *browser = _prompt ? std::get_if<BrowserPrompt>(&*_prompt) : nullptr;
    return browser ? browser->page : QUrl();
}

bool SignInPrompt::pageOpened() const
{
    const auto *browser = _prompt ? std::get_if<BrowserPrompt>(&*_prompt) : nullptr;
    // True whenever there is no browser prompt, so only a browser prompt whose page did not open
    // reports false.
    return !browser || browser->opened;
}

QStringList SignInPrompt::tips() const
{
    return _prompt ? tipsOf(*_prompt) : QStringList();
}

void SignInPrompt::copyCode() const
{
    if (const QString code = userCode(); !code.isEmpty())
        QGuiApplication::clipboard()->setText(code);
}

void SignInPrompt::copyAddress(const QUrl &address) const
{
    if (!address.isEmpty())
        QGuiApplication::clipboard()->setText(address.toString());
}

QString SignInPrompt::formatTimeLeft(std::chrono::milliseconds left)
{
    // Negative times clamp to zero and the cast truncates: 1999 ms shows 0:01, and 125000 ms is
    // 125 s, shown as 2:05 with the seconds padded to two digits.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::max(left, 0ms)).count();
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void SignInPrompt::_onPrompt()
{
    std::optional<AuthPrompt> prompt = _connector ? _connector->authPrompt() : std::nullopt;
    // Repeated connector signals with an equal prompt don't emit promptChanged.
    if (prompt != _prompt) {
        _prompt = std::move(prompt);
        emit promptChanged();
    }
    if (view() == View::DeviceCode) {
        // The timer is made once per device-code view; an existing one keeps running across prompt
        // changes.
        if (!_timer) {
            _timer = _clock->createTimer(this);
            QObject::connect(_timer, &ClockTimer::timeout, this, &SignInPrompt::_tick);
            _timer->start(1s, true);
        }
    } else if (_timer) {
        delete _timer;
        _timer = nullptr;
    }
    // Ticks at once so the time left shows immediately, or is cleared when the view is no longer a
    // device code.
    _tick();
}

void SignInPrompt::_tick()
{
    const auto *code = _prompt ? std::get_if<DeviceCodePrompt>(&*_prompt) : nullptr;
    // The time left is recomputed from the clock on every tick rather than counted down, so a late
    // tick doesn't drift.
    QString left = code ? formatTimeLeft(code->remaining(*_clock)) : QString();
    if (left != _timeLeft) {
        _timeLeft = std::move(left);
        emit timeLeftChanged();
    }
}

} // namespace beamup
