/*
 * Runs one bonding worker per broadcast. `begin` waits until earlier workers have stopped, then
 * starts a worker through the injected starter and follows its per-second link reports. Each
 * report updates the sent rate, feeds the link log and republishes the upload total. The
 * generation counter ties a start to its broadcast, so an `end` during the start makes `begin`
 * stop the new worker. `_busy` and `workersSettled` let `settled` wait until every start and stop
 * is done.
 */
#include "services/bonding/bond_run.h"

#include "core/detach.h"
#include "core/log.h"
#include "core/next_signal.h"
#include "services/bonding/bonding.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace beamup {

using namespace std::chrono_literals;

BondRun::BondRun(Bonding &bonding, PcBonder::Starter starter, Clock &clock, QObject *parent)
    : QObject(parent), _bonding(bonding), _starter(std::move(starter)), _clock(clock), _linkLog(bonding)
{
}

// A worker still running or stopping ends with its handle.
BondRun::~BondRun() = default;

bool BondRun::isBonded(const StreamTarget &target)
{
    return target.url.startsWith(QLatin1String("srtla://"));
}

QCoro::Task<bool> BondRun::begin(QList<StreamTarget> targets, std::function<std::chrono::milliseconds()> onAir)
{
    // Only the first bonded target's relay is used, but every bonded target is counted for the
    // upload rate.
    const auto bonded = std::ranges::find_if(targets, &BondRun::isBonded);
    if (bonded == targets.end())
        co_return true;
    const quint64 generation = _generation;
    const QPointer<BondRun> self(this);
    // Two workers never run side by side: the last broadcast's goes first.
    while (!_stopping.empty()) {
        co_await nextSignal(this, &BondRun::workersSettled);
        if (!self)
            co_return false;
    }
    // An `end` during the wait raised the generation, so this start belongs to a finished
    // broadcast.
    if (generation != _generation)
        co_return false;

    const QUrl relay(bonded->url);
    // `_busy` is lowered again before the generation check, so both outcomes signal with the count
    // already down.
    ++_busy;
    std::unique_ptr<PcBonder> bonder = co_await _starter(
        relay.host(), relay.port(), [](const QString &text) { Log::i(kTag, text); });
    if (!self)
        co_return false;
    --_busy;
    if (generation != _generation) {
        if (bonder)
            _stop(std::move(bonder));
        emit workersSettled();
        co_return false;
    }
    emit workersSettled();
    if (!bonder)
        co_return false;
    _bonder = std::move(bonder);
    _onAir = std::move(onAir);
    _bondedOutputs = std::ranges::count_if(targets, &BondRun::isBonded);
    connect(_bonder.get(), &PcBonder::links, this, &BondRun::_onSecond);
    co_return true;
}

std::optional<int> BondRun::localPort() const
{
    return _bonder ? std::optional<int>(_bonder->localPort()) : std::nullopt;
}

bool BondRun::backedUp() const
{
    // With a last report at 10000 ms and the clock at 12500 ms, 2500 > 2000, so the answer is
    // false.
    return _bonder && _lastSecond && _clock.elapsed() - *_lastSecond <= kSilentAfter && _bonder->latest().backedUp;
}

void BondRun::setUpload(double kbpsPerOutput, qsizetype outputs)
{
    _kbpsPerOutput = kbpsPerOutput;
    _outputs = std::max<qsizetype>(0, outputs);
    _publishUpload();
}

void BondRun::_onSecond(const QVariantList &perLink)
{
    _lastSecond = _clock.elapsed();
    qint64 bytes = 0;
    for (const QVariant &link : perLink)
        bytes += link.toMap().value(QStringLiteral("bytes")).toLongLong();
    _sentKbps = BondLinkLog::kbpsOf(bytes);
    _linkLog.onSecond(perLink, _onAir ? _onAir() : 0ms);
    _publishUpload();
}

void BondRun::_publishUpload()
{
    if (_sentKbps) {
        // The sender's measured rate covers the bonded outputs; only the others are estimated.
        // With 1500 sent, 2000 per output and 3 outputs of which 1 is bonded, this gives 1500 +
        // 2000 × 2 = 5500.
        const qsizetype others = std::max<qsizetype>(0, _outputs - _bondedOutputs);
        _bonding.setUploadKbps(*_sentKbps + int(std::lround(_kbpsPerOutput.value_or(0) * double(others))));
    } else if (_kbpsPerOutput) {
        _bonding.setUploadKbps(int(std::lround(*_kbpsPerOutput * double(_outputs))));
    }
}

void BondRun::end()
{
    // Raised first, so a `begin` still awaiting its starter stops the worker it gets.
    ++_generation;
    std::unique_ptr<PcBonder> bonder = std::move(_bonder);
    if (bonder)
        disconnect(bonder.get(), nullptr, this, nullptr);
    _linkLog.ended();
    _bonding.ended();
    _onAir = {};
    _lastSecond.reset();
    _bondedOutputs = 0;
    _kbpsPerOutput.reset();
    _outputs = 1;
    _sentKbps.reset();
    if (bonder)
        _stop(std::move(bonder));
}

void BondRun::_stop(std::unique_ptr<PcBonder> bonder)
{
    PcBonder *stopping = bonder.get();
    _stopping.push_back(std::move(bonder));
    // `_busy` stays raised until `_awaitStop` finishes, so `settled` and a later `begin` wait for
    // this stop.
    ++_busy;
    detach(_awaitStop(stopping), kTag, QStringLiteral("stopping the bonding worker"));
}

QCoro::Task<> BondRun::_awaitStop(PcBonder *stopping)
{
    const QPointer<BondRun> self(this);
    // However its stop ends, the worker counts as stopped, so a next start doesn't wait for good.
    QCoro::Task<> stop = loggingFailures(stopping->stop(), kTag, QStringLiteral("stopping the bonding worker"));
    co_await std::move(stop);
    if (!self)
        co_return;
    // `deleteLater` defers destroying the worker to the event loop, outside the call that just
    // finished its stop.
    const auto found = std::ranges::find(_stopping, stopping, &std::unique_ptr<PcBonder>::get);
    if (found != _stopping.end()) {
        found->release()->deleteLater();
        _stopping.erase(found);
    }
    --_busy;
    emit workersSettled();
}

QCoro::Task<> BondRun::settled()
{
    const QPointer<BondRun> self(this);
    // The count is checked before each wait, so this completes at once when nothing is busy.
    while (self && _busy > 0)
        co_await nextSignal(this, &BondRun::workersSettled);
}

} // namespace beamup
