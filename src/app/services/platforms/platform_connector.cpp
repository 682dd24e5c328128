#include "services/platforms/platform_connector.h"

namespace beamup {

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
