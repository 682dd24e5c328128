#include "services/platforms/connector_store.h"

#include "services/store/secure_store.h"

namespace beamup {

// The store lives in the connector: after a wait only the copies of the pointers are used.

ConnectorStore::ConnectorStore(SecureStore &store, QObject &connector)
    : _store(&store)
    , _connector(&connector)
{
}

QCoro::Task<std::optional<QList<std::optional<QString>>>> ConnectorStore::read(QStringList keys) const
{
    const QPointer<SecureStore> store = _store;
    const QPointer<QObject> connector = _connector;
    QList<std::optional<QString>> values;
    for (const QString &key : std::as_const(keys)) {
        if (!store)
            co_return std::nullopt;
        values.append(co_await store->read(key));
        if (!connector)
            co_return std::nullopt;
    }
    co_return values;
}

QCoro::Task<Result<void>> ConnectorStore::put(Values values, RefusalLog refusals) const
{
    const QPointer<SecureStore> store = _store;
    const QPointer<QObject> connector = _connector;
    for (const auto &[key, value] : std::as_const(values)) {
        if (!connector || !store)
            co_return Ok();
        // g++ 12 destroys the result of an await inside a conditional expression twice: one
        // await per statement.
        Result<void> done;
        if (value)
            done = co_await store->write(key, *value, refusals);
        else
            done = co_await store->remove(key, refusals);
        if (!done)
            co_return Result<void>(done);
    }
    co_return Ok();
}

QCoro::Task<> ConnectorStore::forget(QStringList keys) const
{
    const QPointer<SecureStore> store = _store;
    const QPointer<QObject> connector = _connector;
    for (const QString &key : std::as_const(keys)) {
        if (!connector || !store)
            co_return;
        co_await store->remove(key);
    }
}

} // namespace beamup
