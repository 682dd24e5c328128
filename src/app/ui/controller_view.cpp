#include "ui/controller_view.h"

#include "core/detach.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "state/app_controller.h"

#include <QVariantMap>

#include <algorithm>
#include <chrono>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

QVariant null()
{
    return QVariant::fromValue(nullptr);
}

QString phaseName(DestinationPhase phase)
{
    switch (phase) {
    case DestinationPhase::starting:
        return QStringLiteral("starting");
    case DestinationPhase::live:
        return QStringLiteral("live");
    case DestinationPhase::waitingOnYou:
        return QStringLiteral("waitingOnYou");
    case DestinationPhase::attention:
        return QStringLiteral("attention");
    case DestinationPhase::reconnecting:
        return QStringLiteral("reconnecting");
    case DestinationPhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// Never carries the device's address: a network camera's holds its password.
QVariantMap deviceMap(const CaptureDevice &device)
{
    return {
        {QStringLiteral("id"), device.id()},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("isNetwork"), device.url.has_value()},
        {QStringLiteral("isCameraSound"), device.isCameraSound()},
        {QStringLiteral("isTest"), device.isTest()},
    };
}

QVariantList deviceList(const QList<CaptureDevice> &devices)
{
    QVariantList list;
    for (const CaptureDevice &device : devices)
        list.append(deviceMap(device));
    return list;
}

QVariant deviceOrNull(const std::optional<CaptureDevice> &device)
{
    return device ? QVariant(deviceMap(*device)) : null();
}

QVariantMap qualityMap(const StreamQuality &quality)
{
    return {
        {QStringLiteral("name"), quality.name},
        {QStringLiteral("label"), quality.label},
        {QStringLiteral("note"), quality.note},
    };
}

// The preset's name when the user must press the service's own button after going live.
QString pressHint(const PlatformConnector *connector)
{
    const auto *custom = qobject_cast<const CustomRtmpConnector *>(connector);
    if (!custom || !custom->preset().pressHint)
        return {};
    return custom->preset().name;
}

std::optional<CaptureDevice> deviceWithId(const QList<CaptureDevice> &devices, const QString &id)
{
    const auto found = std::ranges::find_if(devices, [&](const CaptureDevice &device) { return device.id() == id; });
    if (found == devices.end())
        return std::nullopt;
    return *found;
}

} // namespace

ControllerView::ControllerView(AppController &controller, QObject *parent) : QObject(parent), _controller(controller)
{
    connect(&_controller, &AppController::changed, this, &ControllerView::changed);
    connect(&_controller, &AppController::micLevelChanged, this, &ControllerView::micLevelChanged);
    connect(&_controller, &AppController::viewersChanged, this, &ControllerView::viewersChanged);
    connect(&_controller, &AppController::chatChanged, this, &ControllerView::chatChanged);
    connect(&_controller, &AppController::previewChanged, this, [this] {
        _followPreview();
        emit previewChanged();
    });
    _followPreview();
}

void ControllerView::_followPreview()
{
    const std::optional<PreviewInfo> preview = _controller.preview();
    PreviewFrames *frames = preview ? preview->frames : nullptr;
    if (frames == _frames)
        return;
    if (_frames)
        disconnect(_frames, nullptr, this, nullptr);
    _frames = frames;
    if (_frames)
        connect(_frames, &PreviewFrames::imageChanged, this, &ControllerView::previewFrameChanged);
    emit previewFrameChanged();
}

// ---------------------------------------------------------------------------------------------
// State

bool ControllerView::loading() const
{
    return _controller.loading();
}

QString ControllerView::fatalError() const
{
    const std::optional<AppError> error = _controller.fatalError();
    return error ? error->message : QString();
}

QString ControllerView::notice() const
{
    return _controller.notice().value_or(QString());
}

QString ControllerView::info() const
{
    return _controller.info().value_or(QString());
}

QVariantList ControllerView::cameras() const
{
    return deviceList(_controller.cameras());
}

QVariantList ControllerView::microphones() const
{
    return deviceList(_controller.microphones());
}

QVariant ControllerView::camera() const
{
    return deviceOrNull(_controller.camera());
}

QVariant ControllerView::microphone() const
{
    return deviceOrNull(_controller.microphone());
}

bool ControllerView::probing() const
{
    return _controller.probing();
}

bool ControllerView::cameraNoVideo() const
{
    return _controller.cameraNoVideo();
}

QString ControllerView::cameraProblem() const
{
    return _controller.cameraProblem().value_or(QString());
}

QString ControllerView::streamQuality() const
{
    return _controller.streamQuality().value_or(QString());
}

bool ControllerView::cameraModeKnown() const
{
    return _controller.cameraModeKnown();
}

bool ControllerView::usingTestPicture() const
{
    return _controller.usingTestPicture();
}

bool ControllerView::canFlipCamera() const
{
    return _controller.canFlipCamera();
}

QVariantList ControllerView::qualityOptions() const
{
    QVariantList list;
    for (const StreamQuality &quality : _controller.qualityOptions())
        list.append(qualityMap(quality));
    return list;
}

QVariant ControllerView::quality() const
{
    return qualityMap(_controller.quality());
}

QString ControllerView::bitrateNote() const
{
    return _controller.bitrateNote();
}

QString ControllerView::title() const
{
    return _controller.title();
}

bool ControllerView::privateTest() const
{
    return _controller.privateTest();
}

bool ControllerView::recordEnabled() const
{
    return _controller.recordEnabled();
}

QVariantList ControllerView::destinations() const
{
    const QStringList enabled = _controller.enabled();
    QVariantList list;
    for (const PlatformConnector *connector : _controller.connectors()) {
        list.append(QVariantMap{
            {QStringLiteral("id"), connector->id()},
            {QStringLiteral("kind"), connector->kind()},
            {QStringLiteral("displayName"), connector->displayName()},
            {QStringLiteral("status"), connectionStatusName(connector->status())},
            {QStringLiteral("accountLabel"), connector->accountLabel().value_or(QString())},
            {QStringLiteral("attentionMessage"), connector->attentionMessage().value_or(QString())},
            {QStringLiteral("isCustom"), qobject_cast<const CustomRtmpConnector *>(connector) != nullptr},
            {QStringLiteral("enabled"), enabled.contains(connector->id())},
            {QStringLiteral("pressHint"), pressHint(connector)},
        });
    }
    return list;
}

QVariantList ControllerView::offeredPresets() const
{
    QVariantList list;
    for (const DestinationPreset &preset : _controller.offeredPresets())
        list.append(presetMap(preset));
    return list;
}

QVariantMap ControllerView::presetMap(const DestinationPreset &preset)
{
    return {
        {QStringLiteral("kind"), preset.kind},
        {QStringLiteral("name"), preset.name},
        {QStringLiteral("summary"), preset.summary},
    };
}

int ControllerView::readyCount() const
{
    return _controller.readyCount();
}

QVariant ControllerView::blockedReason() const
{
    const std::optional<QString> reason = _controller.blockedReason();
    return reason ? QVariant(*reason) : null();
}

bool ControllerView::canBeamup() const
{
    return _controller.canBeamup();
}

bool ControllerView::starting() const
{
    return _controller.starting();
}

QString ControllerView::phase() const
{
    return livePhaseName(_controller.status().phase);
}

int ControllerView::elapsedSeconds() const
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(_controller.status().elapsed).count());
}

QVariant ControllerView::fps() const
{
    const std::optional<double> fps = _controller.status().fps;
    return fps ? QVariant(*fps) : null();
}

QString ControllerView::bitrate() const
{
    return _controller.status().bitrate.value_or(QString());
}

bool ControllerView::struggling() const
{
    return _controller.status().struggling;
}

bool ControllerView::qualityLowered() const
{
    return _controller.status().qualityLowered;
}

QString ControllerView::recordingTo() const
{
    return _controller.status().recordingTo.value_or(QString());
}

QVariantList ControllerView::liveDestinations() const
{
    QVariantList list;
    for (const LiveDestination &destination : _controller.liveDestinations()) {
        list.append(QVariantMap{
            {QStringLiteral("index"), destination.index},
            {QStringLiteral("kind"), destination.kind},
            {QStringLiteral("label"), destination.label},
            {QStringLiteral("phase"), phaseName(destination.phase)},
            {QStringLiteral("message"), destination.message.value_or(QString())},
            {QStringLiteral("link"), destination.link ? destination.link->toString() : QString()},
        });
    }
    return list;
}

bool ControllerView::reachesNobody() const
{
    return _controller.reachesNobody();
}

bool ControllerView::uprightBroadcast() const
{
    return _controller.uprightBroadcast();
}

bool ControllerView::micMuted() const
{
    return _controller.micMuted();
}

bool ControllerView::hasChat() const
{
    return _controller.hasChat();
}

QVariant ControllerView::micLevel() const
{
    const std::optional<double> level = _controller.micLevel();
    return level ? QVariant(*level) : null();
}

QVariantList ControllerView::viewers() const
{
    QVariantList list;
    for (const ViewerCount &viewers : _controller.viewers()) {
        list.append(QVariantMap{
            {QStringLiteral("kind"), viewers.kind},
            {QStringLiteral("count"), viewers.count},
        });
    }
    return list;
}

QVariantList ControllerView::chat() const
{
    QVariantList list;
    for (const ChatMessage &message : _controller.chat()) {
        list.append(QVariantMap{
            {QStringLiteral("isNotice"), message.isNotice},
            {QStringLiteral("platform"), message.platform},
            {QStringLiteral("author"), message.author},
            {QStringLiteral("target"), message.target.value_or(QString())},
            {QStringLiteral("text"), message.text},
        });
    }
    return list;
}

bool ControllerView::hasPreview() const
{
    return _controller.preview().has_value();
}

int ControllerView::previewWidth() const
{
    const std::optional<PreviewInfo> preview = _controller.preview();
    return preview ? preview->width : 0;
}

int ControllerView::previewHeight() const
{
    const std::optional<PreviewInfo> preview = _controller.preview();
    return preview ? preview->height : 0;
}

QImage ControllerView::previewFrame() const
{
    return _frames ? _frames->image() : QImage();
}

// ---------------------------------------------------------------------------------------------
// Operations

void ControllerView::refreshDevices()
{
    detach(_controller.refreshDevices(), kTag, QStringLiteral("refreshDevices"));
}

void ControllerView::setCamera(const QString &id)
{
    const std::optional<CaptureDevice> device = deviceWithId(_controller.cameras(), id);
    if (device)
        detach(_controller.setCamera(device), kTag, QStringLiteral("setCamera"));
}

void ControllerView::setMicrophone(const QString &id)
{
    const std::optional<CaptureDevice> device = deviceWithId(_controller.microphones(), id);
    if (device)
        detach(_controller.setMicrophone(device), kTag, QStringLiteral("setMicrophone"));
}

void ControllerView::setQuality(const QString &name)
{
    const QList<StreamQuality> options = _controller.qualityOptions();
    const auto found =
        std::ranges::find_if(options, [&](const StreamQuality &quality) { return quality.name == name; });
    if (found != options.end())
        detach(_controller.setQuality(*found), kTag, QStringLiteral("setQuality"));
}

void ControllerView::setTitle(const QString &title)
{
    detach(_controller.setTitle(title), kTag, QStringLiteral("setTitle"));
}

void ControllerView::setPrivateTest(bool on)
{
    detach(_controller.setPrivateTest(on), kTag, QStringLiteral("setPrivateTest"));
}

void ControllerView::setRecordEnabled(bool on)
{
    detach(_controller.setRecordEnabled(on), kTag, QStringLiteral("setRecordEnabled"));
}

void ControllerView::setMicMuted(bool muted)
{
    detach(_controller.setMicMuted(muted), kTag, QStringLiteral("setMicMuted"));
}

void ControllerView::removeNetworkCamera(const QString &deviceId)
{
    if (!deviceId.startsWith(CaptureDevice::kNetworkCameraPrefix))
        return;
    const QString id = deviceId.mid(CaptureDevice::kNetworkCameraPrefix.size());
    detach(_controller.removeNetworkCamera(id), kTag, QStringLiteral("removeNetworkCamera"));
}

void ControllerView::flipCamera()
{
    detach(_controller.flipCamera(), kTag, QStringLiteral("flipCamera"));
}

void ControllerView::refreshCameraControls()
{
    detach(_controller.refreshCameraControls(), kTag, QStringLiteral("refreshCameraControls"));
}

void ControllerView::toggleDestination(const QString &id, bool on)
{
    if (_controller.connectorWithId(id))
        detach(_controller.toggleDestination(id, on), kTag, QStringLiteral("toggleDestination"));
}

void ControllerView::disconnectDestination(const QString &id)
{
    PlatformConnector *connector = _controller.connectorWithId(id);
    if (connector)
        detach(_controller.disconnect(connector), kTag, QStringLiteral("disconnect"));
}

void ControllerView::markLive(int index)
{
    const QList<LiveDestination> live = _controller.liveDestinations();
    const auto found =
        std::ranges::find_if(live, [&](const LiveDestination &destination) { return destination.index == index; });
    if (found != live.end())
        _controller.markLive(*found);
}

void ControllerView::clearNotice()
{
    _controller.clearNotice();
}

void ControllerView::clearInfo()
{
    _controller.clearInfo();
}

void ControllerView::openUrl(const QUrl &url)
{
    detach(_controller.openUrl()(url), kTag, QStringLiteral("openUrl"));
}

} // namespace beamup
