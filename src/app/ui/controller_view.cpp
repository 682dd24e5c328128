// Placeholder bodies until the view is filled in.
#include "ui/controller_view.h"

namespace beamup {

ControllerView::ControllerView(AppController &controller, QObject *parent) : QObject(parent), _controller(controller) {}

bool ControllerView::loading() const { return {}; }
QString ControllerView::fatalError() const { return {}; }
QString ControllerView::notice() const { return {}; }
QString ControllerView::info() const { return {}; }
QVariantList ControllerView::cameras() const { return {}; }
QVariantList ControllerView::microphones() const { return {}; }
QVariant ControllerView::camera() const { return {}; }
QVariant ControllerView::microphone() const { return {}; }
bool ControllerView::probing() const { return {}; }
bool ControllerView::cameraNoVideo() const { return {}; }
QString ControllerView::cameraProblem() const { return {}; }
QString ControllerView::streamQuality() const { return {}; }
bool ControllerView::cameraModeKnown() const { return {}; }
bool ControllerView::usingTestPicture() const { return {}; }
bool ControllerView::canFlipCamera() const { return {}; }
QVariantList ControllerView::qualityOptions() const { return {}; }
QVariant ControllerView::quality() const { return {}; }
QString ControllerView::bitrateNote() const { return {}; }
QString ControllerView::title() const { return {}; }
bool ControllerView::privateTest() const { return {}; }
bool ControllerView::recordEnabled() const { return {}; }
bool ControllerView::bondingSupported() const { return {}; }
bool ControllerView::bondingActive() const { return {}; }
QVariantList ControllerView::destinations() const { return {}; }
QVariantList ControllerView::offeredPresets() const { return {}; }
int ControllerView::readyCount() const { return {}; }
QVariant ControllerView::blockedReason() const { return {}; }
bool ControllerView::canBeamup() const { return {}; }
bool ControllerView::starting() const { return {}; }
QString ControllerView::phase() const { return {}; }
int ControllerView::elapsedSeconds() const { return {}; }
QVariant ControllerView::fps() const { return {}; }
QString ControllerView::bitrate() const { return {}; }
bool ControllerView::struggling() const { return {}; }
bool ControllerView::qualityLowered() const { return {}; }
QString ControllerView::recordingTo() const { return {}; }
QVariantList ControllerView::liveDestinations() const { return {}; }
bool ControllerView::micMuted() const { return {}; }
bool ControllerView::hasChat() const { return {}; }
bool ControllerView::separateUploads() const { return {}; }
QVariant ControllerView::micLevel() const { return {}; }
QVariantList ControllerView::viewers() const { return {}; }
QVariantList ControllerView::chat() const { return {}; }
bool ControllerView::hasPreview() const { return {}; }
int ControllerView::previewWidth() const { return {}; }
int ControllerView::previewHeight() const { return {}; }
QImage ControllerView::previewFrame() const { return {}; }
void ControllerView::refreshDevices() {}
void ControllerView::setCamera(const QString &id) {}
void ControllerView::setMicrophone(const QString &id) {}
void ControllerView::setQuality(const QString &name) {}
void ControllerView::setTitle(const QString &title) {}
void ControllerView::setPrivateTest(bool) {}
void ControllerView::setRecordEnabled(bool) {}
void ControllerView::setBondingEnabled(bool) {}
void ControllerView::setMicMuted(bool) {}
void ControllerView::removeNetworkCamera(const QString &deviceId) {}
void ControllerView::flipCamera() {}
void ControllerView::refreshCameraControls() {}
void ControllerView::toggleDestination(const QString &id, bool) {}
void ControllerView::disconnectDestination(const QString &id) {}
void ControllerView::markLive(int) {}
void ControllerView::clearNotice() {}
void ControllerView::clearInfo() {}
void ControllerView::openUrl(const QUrl &url) {}

} // namespace beamup
