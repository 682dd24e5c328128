#include "ui/destinations/destinations_view.h"

#include "core/detach.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "state/app_controller.h"
#include "ui/common/view_value.h"

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

// The preset's name when the user must press the service's own button after going live.
QString pressHint(const PlatformConnector *connector)
{
    const auto *custom = qobject_cast<const CustomRtmpConnector *>(connector);
    if (!custom || !custom->preset().pressHint)
        return {};
    return custom->preset().name;
}

QList<QVariantMap> destinationRows(const AppController &controller)
{
    const QStringList enabled = controller.enabled();
    QList<QVariantMap> rows;
    for (const PlatformConnector *connector : controller.connectors()) {
        rows.append({
            {QStringLiteral("id"), connector->id()},
            {QStringLiteral("kind"), connector->kind()},
            {QStringLiteral("displayName"), connector->displayName()},
            {QStringLiteral("status"), connectionStatusName(connector->status())},
            {QStringLiteral("accountLabel"), connector->accountLabel().value_or(QString())},
            {QStringLiteral("attentionMessage"), connector->attentionMessage().value_or(QString())},
            {QStringLiteral("isCustom"), qobject_cast<const CustomRtmpConnector *>(connector) != nullptr},
            {QStringLiteral("enabled"), enabled.contains(connector->id())},
            {QStringLiteral("pressHint"), pressHint(connector)},
        });
    }
    return rows;
}

} // namespace

DestinationsView::DestinationsView(QObject *parent)
    : QObject(parent), _destinations({"id", "kind", "displayName", "status", "accountLabel", "attentionMessage", "isCustom", "enabled",
                     "pressHint"},
                    "id"), _blockedReason(QVariant::fromValue(nullptr))
{
}

DestinationsView::DestinationsView(AppController &controller, QObject *parent) : DestinationsView(parent)
{
    _controller = &controller;
    connect(&controller, &AppController::changed, this, &DestinationsView::_refresh);
    _refresh();
}

void DestinationsView::_refresh()
{
    if (!_controller)
        return;
    const AppController &c = *_controller;
    _destinations.setRows(destinationRows(c));
    QVariantList presets;
    for (const DestinationPreset &preset : c.offeredPresets())
        presets.append(presetMap(preset));
    updateValue(this, _offeredPresets, presets, &DestinationsView::offeredPresetsChanged);
    updateValue(this, _readyCount, c.readyCount(), &DestinationsView::readyCountChanged);
    const std::optional<QString> reason = c.blockedReason();
    updateValue(this, _blockedReason, reason ? QVariant(*reason) : QVariant::fromValue(nullptr),
                &DestinationsView::blockedReasonChanged);
    updateValue(this, _canBeamup, c.canBeamup(), &DestinationsView::canBeamupChanged);
}

QVariantMap DestinationsView::presetMap(const DestinationPreset &preset)
{
    return {
        {QStringLiteral("kind"), preset.kind},
        {QStringLiteral("name"), preset.name},
        {QStringLiteral("summary"), preset.summary},
    };
}

void DestinationsView::toggleDestination(const QString &id, bool on)
{
    if (_controller && _controller->connectorWithId(id))
        detach(_controller->toggleDestination(id, on), kTag, QStringLiteral("toggleDestination"));
}

void DestinationsView::disconnectDestination(const QString &id)
{
    PlatformConnector *connector = _controller ? _controller->connectorWithId(id) : nullptr;
    if (connector)
        detach(_controller->disconnect(connector), kTag, QStringLiteral("disconnect"));
}

} // namespace beamup
