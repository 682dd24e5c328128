#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroSignal>
#include <QCoroTask>

namespace beamup {

// Something that happens once, which any number of flows can wait for.
class Completer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] bool isComplete() const { return _complete; }
    // Completes it; later calls do nothing.
    void complete()
    {
        if (_complete)
            return;
        _complete = true;
        emit completed();
    }
    // Completes once it has completed, at once when it already has.
    [[nodiscard]] QCoro::Task<> wait()
    {
        if (_complete)
            co_return;
        co_await qCoro(this, &Completer::completed);
    }

signals:
    void completed();

private:
    bool _complete = false;
};

} // namespace beamup
