/*
 * The constructor builds a LiveEngine from the application's services with a few changes. The
 * FFmpeg process factory also follows each process's progress lines. The keep-awake service always
 * fails. The encoder is simply the last candidate. started and stopped turn the engine's
 * coroutines into blocking waits that spin the event loop, failing the test on timeout.
 */
#include "real_engine.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QTest>

namespace beamup::test {

RealEngine::RealEngine(PcBonder::Starter bonder)
    // Nothing to keep awake here; the engine carries on without it.
    : _keepAwake([]() -> Result<std::unique_ptr<SleepInhibitor>> {
          return Err::of(QStringLiteral("no sleep inhibitor in this test"));
      })
{
    Log::resetForTests({}, true);
    // With HOME at the test root and USERPROFILE removed, folders derived from the user's home
    // fall inside the test's folders.
    qputenv("HOME", _folders.root().toUtf8());
    qunsetenv("USERPROFILE");
    LiveEngine::Services services{
        // The application's FFmpeg processes, whose progress the test follows too.
        .process =
            [this](QObject *parent) {
                LiveProcess *process = LiveProcess::ffmpeg()(parent);
                // Reset for each new process, so mediaUs follows only the newest one.
                _mediaUs = 0;
                QObject::connect(process, &LiveProcess::outputLine, process, [this](const QString &line) {
                    bool isNumber = false;
                    // "out_time_us=1500000" gives 1500000; any other key, or a value that is not a
                    // number, leaves the last figure in place.
                    const qint64 us = line.startsWith(QLatin1String("out_time_us=")) ? line.mid(12).toLongLong(&isNumber) : 0;
                    if (isNumber)
                        _mediaUs = us;
                });
                return process;
            },
        .bonder = std::move(bonder),
        .bonding = &_bonding,
        .encoder = []() -> QCoro::Task<VideoEncoder> { co_return VideoEncoder::candidates().last(); },
        .keepAwake = &_keepAwake};
    _owned = std::make_unique<LiveEngine>(_feed, _meter, services);
    _live = _owned.get();
}

RealEngine::~RealEngine() = default;

void RealEngine::stop()
{
    // When the engine is idle, this returns without starting a stop or waiting.
    if (_live->status().phase != LivePhase::idle)
        stopped(_live->stop());
}

Result<void> RealEngine::started(QCoro::Task<Result<void>> starting)
{
    std::optional<Result<void>> result;
    QCoro::connect(std::move(starting), QCoreApplication::instance(), [&](const Result<void> &r) { result = r; });
    // QTRY_VERIFY returns from its function on failure, which must return void. The lambda
    // provides one, so a timeout marks the test failed and falls through to the error below.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000); }();
    return result.value_or(Err::of(QStringLiteral("start did not complete")));
}

void RealEngine::stopped(QCoro::Task<> stopping)
{
    bool done = false;
    QCoro::connect(std::move(stopping), QCoreApplication::instance(), [&] { done = true; });
    // On timeout the test is marked failed and this returns.
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
}

} // namespace beamup::test
