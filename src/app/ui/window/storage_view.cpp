#include "ui/window/storage_view.h"

#include "services/store/secure_store.h"
#include "services/store/settings_store.h"

#include <QStringList>

namespace beamup {

StorageView::StorageView(SettingsStore &settings, SecureStore &secure, QObject *parent)
    : QObject(parent), _settings(&settings), _secure(&secure)
{
    connect(&settings, &SettingsStore::problemChanged, this, &StorageView::problemChanged);
    connect(&secure, &SecureStore::problemChanged, this, &StorageView::problemChanged);
    connect(&settings, &SettingsStore::noticeChanged, this, &StorageView::noticeChanged);
}

QString StorageView::problem() const
{
    QStringList problems;
    if (_settings && _settings->problem())
        problems.append(*_settings->problem());
    if (_secure && _secure->problem())
        problems.append(*_secure->problem());
    return problems.join(u'\n');
}

QString StorageView::notice() const
{
    if (!_settings || !_settings->notice() || *_settings->notice() == _dismissed)
        return {};
    return *_settings->notice();
}

void StorageView::dismissNotice()
{
    const QString shown = notice();
    if (shown.isEmpty())
        return;
    _dismissed = shown;
    emit noticeChanged();
}

} // namespace beamup
