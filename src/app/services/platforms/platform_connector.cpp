#include "services/platforms/platform_connector.h"

#include "core/log.h"

namespace beamup {

QString connectionStatusName(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::disconnected:
        return QStringLiteral("disconnected");
    case ConnectionStatus::connecting:
        return QStringLiteral("connecting");
    case ConnectionStatus::connected:
        return QStringLiteral("connected");
    case ConnectionStatus::needsReconnect:
        return QStringLiteral("needsReconnect");
    }
    return {};
}

void PlatformConnector::_notifyChanges()
{
    const Published now{displayName(), accountLabel(), attentionMessage(), status()};
    const Published before = std::exchange(_published, now);
    if (now.status != before.status)
        emit statusChanged();
    if (now.displayName != before.displayName)
        emit displayNameChanged();
    if (now.accountLabel != before.accountLabel)
        emit accountLabelChanged();
    if (now.attentionMessage != before.attentionMessage)
        emit attentionMessageChanged();
}

void PlatformConnector::_setStatus(ConnectionStatus status)
{
    _status = status;
    _notifyChanges();
}

void PlatformConnector::_setPrompt(std::optional<AuthPrompt> prompt)
{
    if (prompt == _prompt)
        return;
    _prompt = std::move(prompt);
    emit authPromptChanged();
}

void PlatformConnector::_beginSignIn() { _endSignIn(ConnectionStatus::connecting); }

void PlatformConnector::_endSignIn(ConnectionStatus status)
{
    // The prompt's change is announced before the status's.
    _status = status;
    _setPrompt(std::nullopt);
    _notifyChanges();
}

void PlatformConnector::_restored(AccountRead read, const QString &tag)
{
    switch (read) {
    case AccountRead::loaded:
        _setStatus(ConnectionStatus::connected);
        return;
    case AccountRead::unreachable:
        // Offline at start-up says nothing about the sign-in: it is kept, and the account is
        // read again when a broadcast begins.
        Log::i(tag, QStringLiteral("saved sign-in kept while ") + displayName() + QStringLiteral(" can't be reached"));
        _setStatus(ConnectionStatus::connected);
        return;
    case AccountRead::refused:
        _setStatus(ConnectionStatus::needsReconnect);
        return;
    }
}

} // namespace beamup
