#pragma once

#include "ui/common/row_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace beamup {

class AppController;
struct DestinationPreset;

// The destinations, the presets the add button offers and whether the user can go live. A change
// a destination reports by itself (signing in, a new account name or warning) changes its row.
//
// The destinations' roles: id, kind, displayName, status ("disconnected", "connecting",
// "connected", "needsReconnect"), accountLabel, attentionMessage, isCustom, enabled, pressHint
// (the preset's name when the user must press the service's own button after going live, else
// ""). A preset is a map {kind, name, summary}.
class DestinationsView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the view of the destinations")

    Q_PROPERTY(RowModel *destinations READ destinations CONSTANT)
    // The presets the add button offers, in order.
    Q_PROPERTY(QVariantList offeredPresets READ offeredPresets NOTIFY offeredPresetsChanged)
    Q_PROPERTY(int readyCount READ readyCount NOTIFY readyCountChanged)
    // Why the user can't go live: a sentence, an empty text to block silently, null when nothing
    // blocks.
    Q_PROPERTY(QVariant blockedReason READ blockedReason NOTIFY blockedReasonChanged)
    Q_PROPERTY(bool canBeamup READ canBeamup NOTIFY canBeamupChanged)

public:
    explicit DestinationsView(AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] RowModel *destinations() { return &_destinations; }
    [[nodiscard]] QVariantList offeredPresets() const { return _offeredPresets; }
    [[nodiscard]] int readyCount() const { return _readyCount; }
    [[nodiscard]] QVariant blockedReason() const { return _blockedReason; }
    [[nodiscard]] bool canBeamup() const { return _canBeamup; }

    // A preset as the lists above give it.
    [[nodiscard]] static QVariantMap presetMap(const DestinationPreset &preset);

    // Destinations are named by their id; an id that is no longer listed is ignored.
    Q_INVOKABLE void toggleDestination(const QString &id, bool on);
    Q_INVOKABLE void disconnectDestination(const QString &id);

signals:
    void offeredPresetsChanged();
    void readyCountChanged();
    void blockedReasonChanged();
    void canBeamupChanged();

protected:
    // A view of no controller, for stand-ins that show values of their own.
    explicit DestinationsView(QObject *parent);

private:
    void _refresh();

    QPointer<AppController> _controller;
    RowModel _destinations;
    QVariantList _offeredPresets;
    int _readyCount = 0;
    QVariant _blockedReason;
    bool _canBeamup = false;
};

} // namespace beamup
