#pragma once

#include "core/clock.h"
#include "models/stream_target.h"
#include "services/bonding/bond_link_log.h"
#include "services/bonding/pc_bonder.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace beamup {

class Bonding;

// The bonded upload of the live engine's broadcast: starts the bonding worker when an output is
// bonded, follows its seconds into the link log and the bonding state, answers whether the
// upload is backed up, publishes the broadcast's upload rate, and at the end stops the worker.
// A worker still stopping is waited for before the next one starts, so two never overlap.
class BondRun : public QObject {
    Q_OBJECT

public:
    // The tag of the worker's own lines.
    static inline const QString kTag = QStringLiteral("bonding");
    // A worker that sent nothing for this long no longer counts: its verdict is stale.
    static constexpr std::chrono::milliseconds kSilentAfter{2000};

    BondRun(Bonding &bonding, PcBonder::Starter starter, Clock &clock, QObject *parent = nullptr);
    ~BondRun() override;

    // An output whose address is bonded.
    [[nodiscard]] static bool isBonded(const StreamTarget &target);

    // Starts the worker for the first bonded target, once any earlier worker has stopped; `onAir`
    // gives the broadcast's time on air for the link log. True when no target is bonded or the
    // worker listens; false when it did not start, or when `end` came first (the worker is then
    // stopped again).
    [[nodiscard]] QCoro::Task<bool> begin(QList<StreamTarget> targets, std::function<std::chrono::milliseconds()> onAir);
    // The worker's loopback port while a bonded upload runs.
    [[nodiscard]] std::optional<int> localPort() const;
    // The worker says the upload is backed up, and it answered within the last 2 s.
    [[nodiscard]] bool backedUp() const;
    // The encoder's rate of one output, and the outputs it is sent to: the broadcast's upload rate
    // is that rate for every output that is not bonded plus what the sender sent in its last
    // second, or that rate times the outputs until the sender has reported.
    void setUpload(double kbpsPerOutput, qsizetype outputs);
    // The broadcast ended: forgets the worker, clears the link log and the bonding state's values
    // of the broadcast, and stops the worker.
    void end();
    // Completes when no worker is starting or stopping.
    [[nodiscard]] QCoro::Task<> settled();

signals:
    // A worker finished starting or stopping.
    void workersSettled();

private:
    void _onSecond(const QVariantList &perLink);
    void _publishUpload();
    void _stop(std::unique_ptr<PcBonder> bonder);
    QCoro::Task<> _awaitStop(PcBonder *stopping);

    Bonding &_bonding;
    const PcBonder::Starter _starter;
    Clock &_clock;
    BondLinkLog _linkLog;

    std::unique_ptr<PcBonder> _bonder;
    std::function<std::chrono::milliseconds()> _onAir;
    // Raised by every `end`; a start that finds it moved stops its worker again.
    quint64 _generation = 0;
    // Workers starting or stopping.
    int _busy = 0;
    // Workers being stopped, kept until they have ended.
    std::vector<std::unique_ptr<PcBonder>> _stopping;

    std::optional<std::chrono::milliseconds> _lastSecond;
    qsizetype _bondedOutputs = 0;
    std::optional<double> _kbpsPerOutput;
    qsizetype _outputs = 1;
    // What the sender sent in its last second, in kbit/s.
    std::optional<int> _sentKbps;
};

} // namespace beamup
