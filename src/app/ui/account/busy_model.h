#pragma once

#include "core/app_error.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

namespace beamup {

// What the account page and the sign-in sheet share: one account operation at a time runs with
// the screen busy, and its failure stays on the screen as a sentence until the next one starts.
class BusyModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // An operation runs: the controls that would start another are disabled.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Why the last operation failed, for the user; empty when it didn't.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // Starts an account operation; called once the screen is busy.
    using Operation = std::function<QCoro::Task<Result<void>>()>;

    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] QString error() const { return _error; }

signals:
    void busyChanged();
    void errorChanged();

protected:
    explicit BusyModel(QObject *parent = nullptr);

    // Runs the operation with the screen busy and keeps its failure; true when it succeeded.
    // When the screen went away meanwhile (`_leave`, or the object is gone) it answers false and
    // changes nothing.
    [[nodiscard]] QCoro::Task<bool> _run(Operation operation);
    // The screen is shown afresh: not busy, no error, earlier runs change nothing on it.
    void _begin();
    // The screen went away: runs still under way change nothing on it any more.
    void _leave() { ++_visit; }
    // Whether the screen this visit belongs to is still shown.
    [[nodiscard]] bool _shown(quint64 visit) const { return visit == _visit; }
    [[nodiscard]] quint64 _currentVisit() const { return _visit; }
    void _setError(const QString &error);

private:
    void _setBusy(bool busy);

    bool _busy = false;
    QString _error;
    // Counts the screens shown and gone.
    quint64 _visit = 0;
};

} // namespace beamup
