#include "services/platforms/platform_connector.h"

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

} // namespace beamup
