#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace beamup::test {

// Watches the event loop of the thread it lives on (the UI thread in the program) for the longest
// it went without turning: a timer due every millisecond, and how much later than that each of
// its ticks came. Starts at once.
class LoopStallWatch : public QObject {
public:
    explicit LoopStallWatch(QObject *parent = nullptr);

    // The longest a tick came late since the start or the last `restart`: how long a call posted
    // to the thread waited at worst, the machine's other work included.
    [[nodiscard]] std::chrono::microseconds longest() const;
    // The most time the thread itself spent between two ticks: how long work on it held the loop,
    // whatever else the machine ran meanwhile.
    [[nodiscard]] std::chrono::microseconds longestHeld() const;
    void restart();

private:
    void _tick();

    QTimer _timer;
    QElapsedTimer _sinceTick;
    std::chrono::nanoseconds _threadTimeAtTick{};
    qint64 _longestNs = 0;
    qint64 _longestHeldNs = 0;
};

} // namespace beamup::test
