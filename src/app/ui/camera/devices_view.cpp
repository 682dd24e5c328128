#include "ui/camera/devices_view.h"

#include "core/detach.h"
#include "state/app_controller.h"
#include "ui/common/view_value.h"

#include <QVariantMap>

#include <algorithm>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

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
    return device ? QVariant(deviceMap(*device)) : QVariant::fromValue(nullptr);
}

std::optional<CaptureDevice> deviceWithId(const QList<CaptureDevice> &devices, const QString &id)
{
    const auto found = std::ranges::find_if(devices, [&](const CaptureDevice &device) { return device.id() == id; });
    if (found == devices.end())
        return std::nullopt;
    return *found;
}

} // namespace

DevicesView::DevicesView(QObject *parent)
    : QObject(parent), _camera(QVariant::fromValue(nullptr)), _microphone(QVariant::fromValue(nullptr))
{
}

DevicesView::DevicesView(AppController &controller, QObject *parent) : DevicesView(parent)
{
    _controller = &controller;
    connect(&controller, &AppController::changed, this, &DevicesView::_refresh);
    connect(&controller, &AppController::micLevelChanged, this, &DevicesView::micLevelChanged);
    _refresh();
}

void DevicesView::_refresh()
{
    if (!_controller)
        return;
    const AppController &c = *_controller;
    updateValue(this, _cameras, deviceList(c.cameras()), &DevicesView::camerasChanged);
    updateValue(this, _microphones, deviceList(c.microphones()), &DevicesView::microphonesChanged);
    updateValue(this, _camera, deviceOrNull(c.camera()), &DevicesView::cameraChanged);
    updateValue(this, _microphone, deviceOrNull(c.microphone()), &DevicesView::microphoneChanged);
    updateValue(this, _probing, c.probing(), &DevicesView::probingChanged);
    updateValue(this, _cameraNoVideo, c.cameraNoVideo(), &DevicesView::cameraNoVideoChanged);
    updateValue(this, _cameraProblem, c.cameraProblem().value_or(QString()), &DevicesView::cameraProblemChanged);
    updateValue(this, _streamQuality, c.streamQuality().value_or(QString()), &DevicesView::streamQualityChanged);
    updateValue(this, _cameraModeKnown, c.cameraModeKnown(), &DevicesView::cameraModeKnownChanged);
    updateValue(this, _usingTestPicture, c.usingTestPicture(), &DevicesView::usingTestPictureChanged);
    updateValue(this, _canFlipCamera, c.canFlipCamera(), &DevicesView::canFlipCameraChanged);
}

QVariant DevicesView::micLevel() const
{
    const std::optional<double> level = _controller ? _controller->micLevel() : std::nullopt;
    return level ? QVariant(*level) : QVariant::fromValue(nullptr);
}

void DevicesView::refreshDevices()
{
    if (_controller)
        detach(_controller->refreshDevices(), kTag, QStringLiteral("refreshDevices"));
}

void DevicesView::setCamera(const QString &id)
{
    if (!_controller)
        return;
    const std::optional<CaptureDevice> device = deviceWithId(_controller->cameras(), id);
    if (device)
        detach(_controller->setCamera(device), kTag, QStringLiteral("setCamera"));
}

void DevicesView::setMicrophone(const QString &id)
{
    if (!_controller)
        return;
    const std::optional<CaptureDevice> device = deviceWithId(_controller->microphones(), id);
    if (device)
        detach(_controller->setMicrophone(device), kTag, QStringLiteral("setMicrophone"));
}

void DevicesView::removeNetworkCamera(const QString &deviceId)
{
    if (!_controller || !deviceId.startsWith(CaptureDevice::kNetworkCameraPrefix))
        return;
    const QString id = deviceId.mid(CaptureDevice::kNetworkCameraPrefix.size());
    detach(_controller->removeNetworkCamera(id), kTag, QStringLiteral("removeNetworkCamera"));
}

void DevicesView::flipCamera()
{
    if (_controller)
        detach(_controller->flipCamera(), kTag, QStringLiteral("flipCamera"));
}

void DevicesView::refreshCameraControls()
{
    if (_controller)
        detach(_controller->refreshCameraControls(), kTag, QStringLiteral("refreshCameraControls"));
}

} // namespace beamup
