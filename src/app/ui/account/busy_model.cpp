#include "ui/account/busy_model.h"

#include <QPointer>

namespace beamup {

BusyModel::BusyModel(QObject *parent) : QObject(parent) {}

QCoro::Task<bool> BusyModel::_run(Operation operation)
{
    const QPointer<BusyModel> self(this);
    const quint64 visit = _visit;
    _setBusy(true);
    _setError(QString());
    QCoro::Task<Result<void>> running = operation();
    const Result<void> result = co_await std::move(running);
    if (!self || !_shown(visit))
        co_return false;
    _setBusy(false);
    _setError(result ? QString() : result.error().message);
    co_return result.has_value();
}

void BusyModel::_begin()
{
    ++_visit;
    _setBusy(false);
    _setError(QString());
}

void BusyModel::_setError(const QString &error)
{
    if (_error == error)
        return;
    _error = error;
    emit errorChanged();
}

void BusyModel::_setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    emit busyChanged();
}

} // namespace beamup
