/*
 * Names device kinds and derives a device's stored id. The test, camera-sound and PC-device
 * checks, and the three built-in devices, all rest on that id.
 */
#include "models/capture_device.h"

namespace beamup {

QString deviceKindName(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::video:
        return QStringLiteral("video");
    case DeviceKind::audio:
        return QStringLiteral("audio");
    case DeviceKind::unknown:
        // unknown falls through to the shared return below, which also catches any value outside
        // the enum.
        break;
    }
    return QStringLiteral("unknown");
}

QString CaptureDevice::id() const
{
    // A device without altName, such as one named "Cam", gets the id "name:Cam".
    return altName ? *altName : QStringLiteral("name:") + name;
}

bool CaptureDevice::isTest() const
{
    const QString own = id();
    return own == kTestPictureId || own == kSilenceId;
}

bool CaptureDevice::isCameraSound() const
{
    return id() == kCameraSoundId;
}

bool CaptureDevice::isDshow() const
{
    // A PC device is whatever is neither built in nor has an RTSP url.
    return !isTest() && !url && !isCameraSound();
}

QString CaptureDevice::toString() const
{
    return name + QStringLiteral(" (") + deviceKindName(kind) + QStringLiteral(")");
}

CaptureDevice CaptureDevice::testPicture()
{
    // Each built-in device carries its constant id as altName, so id() matches the checks above.
    return {.name = QStringLiteral("Test picture (no camera found)"), .altName = kTestPictureId, .kind = DeviceKind::video};
}

CaptureDevice CaptureDevice::silence()
{
    return {.name = QStringLiteral("Silence (no microphone found)"), .altName = kSilenceId, .kind = DeviceKind::audio};
}

CaptureDevice CaptureDevice::cameraSound()
{
    return {.name = QStringLiteral("The camera's own sound"), .altName = kCameraSoundId, .kind = DeviceKind::audio};
}

} // namespace beamup
