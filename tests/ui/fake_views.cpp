#include "fake_views.h"

#include <QtQml/qqml.h>

namespace beamup::test {

QList<QVariantMap> rowsOf(const QVariantList &list)
{
    QList<QVariantMap> rows;
    for (const QVariant &entry : list)
        rows.append(entry.toMap());
    return rows;
}

void FakeDestinationsView::setDestinations(const QVariant &rows)
{
    destinations()->setRows(rowsOf(rows.toList()));
    emit rowsWritten();
}

void FakeBroadcastView::setLiveDestinations(const QVariant &rows)
{
    liveDestinations()->setRows(rowsOf(rows.toList()));
    emit rowsWritten();
}

void FakeBroadcastView::setChat(const QVariant &rows)
{
    chat()->setRows(rowsOf(rows.toList()));
    emit rowsWritten();
}

void registerFakeViews()
{
    const char *module = "BeamupTest";
    qmlRegisterType<FakeHomeView>(module, 1, 0, "FakeHomeView");
    qmlRegisterType<FakeDevicesView>(module, 1, 0, "FakeDevicesView");
    qmlRegisterType<FakeChoicesView>(module, 1, 0, "FakeChoicesView");
    qmlRegisterType<FakeDestinationsView>(module, 1, 0, "FakeDestinationsView");
    qmlRegisterType<FakeBroadcastView>(module, 1, 0, "FakeBroadcastView");
    qmlRegisterType<FakePreviewView>(module, 1, 0, "FakePreviewView");
    qmlRegisterType<FakeFacebookTargetsView>(module, 1, 0, "FakeFacebookTargetsView");
}

} // namespace beamup::test
