#pragma once

#include "core/app_error.h"
#include "services/store/refusal_log.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace beamup {

class SecureStore;

// A connector's values in the secure store, each under a key of its own. Every operation goes
// one key after another and stops at its next step once the store or the connector is gone.
class ConnectorStore {
public:
    // A value to keep under its key, or none to remove the key.
    using Values = QList<std::pair<QString, std::optional<QString>>>;

    ConnectorStore(SecureStore &store, QObject &connector);

    // The stored value of each key, in their order; none when the store or the connector went
    // away before all were read.
    [[nodiscard]] QCoro::Task<std::optional<QList<std::optional<QString>>>> read(QStringList keys) const;
    // Writes each value, or removes its key when it has none; stops at the first the store could
    // not keep, with its error, which the store logs unless `refusals` gives that to the caller.
    QCoro::Task<Result<void>> put(Values values, RefusalLog refusals = RefusalLog::byStore) const;
    // Removes every key, also those after one the store failed to remove.
    QCoro::Task<> forget(QStringList keys) const;

private:
    QPointer<SecureStore> _store;
    QPointer<QObject> _connector;
};

} // namespace beamup
