/*
 * Mirrors the controller's quality options, chosen quality, bitrate notes, title, private-test and
 * recording flags into properties, all recomputed together on each controller `changed`. Each
 * setter forwards to the controller's asynchronous setter without touching the property. The new
 * value comes back through that same refresh. Qualities reach the screen as maps made by
 * `qualityMap`.
 */
#include "ui/setup/choices_view.h"

#include "core/detach.h"
#include "services/platforms/platform_connector.h"
#include "state/app_controller.h"
#include "ui/common/view_value.h"

#include <QVariantMap>

#include <algorithm>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

// Each quality becomes the {name, label, note} map the screen reads; `name` is the key
// `setQuality` looks up.
QVariantMap qualityMap(const StreamQuality &quality)
{
    return {
        {QStringLiteral("name"), quality.name},
        {QStringLiteral("label"), quality.label},
        {QStringLiteral("note"), quality.note},
    };
}

} // namespace

ChoicesView::ChoicesView(QObject *parent)
    : QObject(parent)
{
}

ChoicesView::ChoicesView(AppController &controller, QObject *parent) : ChoicesView(parent)
{
    _controller = &controller;
    connect(&controller, &AppController::changed, this, &ChoicesView::_refresh);
    _refresh();
}

void ChoicesView::_refresh()
{
    if (!_controller)
        return;
    const AppController &c = *_controller;
    QVariantList options;
    for (const StreamQuality &quality : c.qualityOptions())
        options.append(qualityMap(quality));
    updateValue(this, _qualityOptions, options, &ChoicesView::qualityOptionsChanged);
    // Wrapped in a QVariant to match the type of `_quality`.
    updateValue(this, _quality, QVariant(qualityMap(c.quality())), &ChoicesView::qualityChanged);
    // The note and the room kept for it tell of a change together.
    const QString note = c.bitrateNote();
    const QString room = c.bitrateNoteWithUpload();
    // Both notes share `bitrateNoteChanged`, so they are compared and stored here by hand, and the
    // signal goes out once even when both changed.
    if (note != _bitrateNote || room != _bitrateNoteWithUpload) {
        _bitrateNote = note;
        _bitrateNoteWithUpload = room;
        emit bitrateNoteChanged();
    }
    updateValue(this, _qualityShown, c.qualityShown(), &ChoicesView::qualityShownChanged);
    updateValue(this, _title, c.title(), &ChoicesView::titleChanged);
    updateValue(this, _privateTest, c.privateTest(), &ChoicesView::privateTestChanged);
    const QList<PlatformConnector *> shown = c.connectors();
    // Offered as soon as any listed connector supports a private test; with no connectors it is
    // false.
    const bool offered = std::ranges::any_of(shown, [](const PlatformConnector *connector) {
        return connector->supportsPrivateTest();
    });
    updateValue(this, _privateTestOffered, offered, &ChoicesView::privateTestOfferedChanged);
    updateValue(this, _recordEnabled, c.recordEnabled(), &ChoicesView::recordEnabledChanged);
}

void ChoicesView::setQuality(const QString &name)
{
    if (!_controller)
        return;
    // Looks the name up in the current options so the controller gets its own StreamQuality value;
    // a name not found leaves the choice as it is.
    const QList<StreamQuality> options = _controller->qualityOptions();
    const auto found =
        std::ranges::find_if(options, [&](const StreamQuality &quality) { return quality.name == name; });
    if (found != options.end())
        detach(_controller->setQuality(*found), kTag, QStringLiteral("setQuality"));
}

void ChoicesView::setTitle(const QString &title)
{
    // With no controller the edit is dropped; the property changes only when the controller
    // reports it.
    if (_controller)
        detach(_controller->setTitle(title), kTag, QStringLiteral("setTitle"));
}

void ChoicesView::setPrivateTest(bool on)
{
    if (_controller)
        detach(_controller->setPrivateTest(on), kTag, QStringLiteral("setPrivateTest"));
}

void ChoicesView::setRecordEnabled(bool on)
{
    if (_controller)
        detach(_controller->setRecordEnabled(on), kTag, QStringLiteral("setRecordEnabled"));
}

} // namespace beamup
