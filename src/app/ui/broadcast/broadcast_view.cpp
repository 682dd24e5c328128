#include "ui/broadcast/broadcast_view.h"

#include "core/detach.h"
#include "services/bonding/bonding.h"
#include "state/app_controller.h"
#include "ui/common/view_value.h"

#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

QString phaseName(DestinationPhase phase)
{
    switch (phase) {
    case DestinationPhase::starting:
        return QStringLiteral("starting");
    case DestinationPhase::live:
        return QStringLiteral("live");
    case DestinationPhase::tooSlow:
        return QStringLiteral("tooSlow");
    case DestinationPhase::waitingOnYou:
        return QStringLiteral("waitingOnYou");
    case DestinationPhase::attention:
        return QStringLiteral("attention");
    case DestinationPhase::reconnecting:
        return QStringLiteral("reconnecting");
    case DestinationPhase::heldUp:
        return QStringLiteral("heldUp");
    case DestinationPhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QList<QVariantMap> liveRows(const QList<LiveDestination> &destinations)
{
    QList<QVariantMap> rows;
    for (const LiveDestination &destination : destinations) {
        rows.append({
            {QStringLiteral("index"), destination.index},
            {QStringLiteral("kind"), destination.kind},
            {QStringLiteral("label"), destination.label},
            {QStringLiteral("phase"), phaseName(destination.phase)},
            {QStringLiteral("message"), destination.message.value_or(QString())},
            {QStringLiteral("link"), destination.link ? destination.link->toString() : QString()},
        });
    }
    return rows;
}

// FFmpeg's "8160.3kbits/s" as a person reads it: "8.2 Mbps"; empty for what is no such figure.
QString rateText(const std::optional<QString> &ffmpegText)
{
    if (!ffmpegText || !ffmpegText->endsWith(QLatin1String("kbits/s")))
        return {};
    bool isNumber = false;
    const double kbps = ffmpegText->chopped(7).toDouble(&isNumber);
    if (!isNumber || !std::isfinite(kbps) || kbps < 0)
        return {};
    return BondLink::rateOf(int(std::lround(kbps)));
}

QVariant numberOrNull(const std::optional<double> &number)
{
    return number ? QVariant(*number) : QVariant::fromValue(nullptr);
}

} // namespace

BroadcastView::BroadcastView(QObject *parent)
    : QObject(parent), _fps(QVariant::fromValue(nullptr)), _liveDestinations({"index", "kind", "label", "phase", "message", "link"}, "index"), _chat({"isNotice", "platform", "author", "target", "text"}, {})
{
}

BroadcastView::BroadcastView(AppController &controller, QObject *parent) : BroadcastView(parent)
{
    _controller = &controller;
    connect(&controller, &AppController::changed, this, &BroadcastView::_refresh);
    connect(&controller, &AppController::viewersChanged, this, &BroadcastView::_refreshViewers);
    connect(&controller, &AppController::chatChanged, this, &BroadcastView::_refreshChat);
    _refresh();
    _refreshViewers();
    _refreshChat();
}

void BroadcastView::_refresh()
{
    if (!_controller)
        return;
    const AppController &c = *_controller;
    const LiveStatus status = c.status();
    updateValue(this, _starting, c.starting(), &BroadcastView::startingChanged);
    updateValue(this, _phase, livePhaseName(status.phase), &BroadcastView::phaseChanged);
    // The engine counts the time on air once a second, a little before or after each whole second:
    // the nearest whole second is the one that has just begun.
    updateValue(this, _elapsedSeconds, int(std::chrono::round<std::chrono::seconds>(status.elapsed).count()),
                &BroadcastView::elapsedSecondsChanged);
    updateValue(this, _fps, numberOrNull(status.fps), &BroadcastView::fpsChanged);
    updateValue(this, _bitrate, rateText(status.bitrate), &BroadcastView::bitrateChanged);
    updateValue(this, _struggling, status.struggling, &BroadcastView::strugglingChanged);
    updateValue(this, _qualityLowered, status.qualityLowered, &BroadcastView::qualityLoweredChanged);
    updateValue(this, _recordingTo, status.recordingTo.value_or(QString()), &BroadcastView::recordingToChanged);
    _liveDestinations.setRows(liveRows(c.liveDestinations()));
    updateValue(this, _reachesNobody, c.reachesNobody(), &BroadcastView::reachesNobodyChanged);
    updateValue(this, _cameraNote, c.cameraNote().value_or(QString()), &BroadcastView::cameraNoteChanged);
    updateValue(this, _cameraSendsNothing, c.cameraSendsNothing(), &BroadcastView::cameraSendsNothingChanged);
    updateValue(this, _soundLeftOut, c.soundLeftOut().value_or(QString()), &BroadcastView::soundLeftOutChanged);
    updateValue(this, _uprightBroadcast, c.uprightBroadcast(), &BroadcastView::uprightBroadcastChanged);
    updateValue(this, _micMuted, c.micMuted(), &BroadcastView::micMutedChanged);
    updateValue(this, _hasChat, c.hasChat(), &BroadcastView::hasChatChanged);
}

void BroadcastView::_refreshViewers()
{
    if (!_controller)
        return;
    QVariantList viewers;
    for (const ViewerCount &count : _controller->viewers())
        viewers.append(QVariantMap{{QStringLiteral("kind"), count.kind}, {QStringLiteral("count"), count.count}});
    updateValue(this, _viewers, viewers, &BroadcastView::viewersChanged);
}

void BroadcastView::_refreshChat()
{
    if (!_controller)
        return;
    QList<QVariantMap> rows;
    const QList<ChatMessage> chat = _controller->chat();
    for (const ChatMessage &message : chat.last(std::min(chat.size(), kShownComments))) {
        rows.append({
            {QStringLiteral("isNotice"), message.isNotice},
            {QStringLiteral("platform"), message.platform},
            {QStringLiteral("author"), message.author},
            {QStringLiteral("target"), message.target.value_or(QString())},
            {QStringLiteral("text"), message.text},
        });
    }
    _chat.setRows(rows);
}

void BroadcastView::setMicMuted(bool muted)
{
    if (_controller)
        detach(_controller->setMicMuted(muted), kTag, QStringLiteral("setMicMuted"));
}

void BroadcastView::markLive(int index)
{
    if (!_controller)
        return;
    const QList<LiveDestination> live = _controller->liveDestinations();
    const auto found =
        std::ranges::find_if(live, [&](const LiveDestination &destination) { return destination.index == index; });
    if (found != live.end())
        _controller->markLive(*found);
}

} // namespace beamup
