#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "models/capture_device.h"

#include <QList>
#include <QString>

#include <QCoroTask>

namespace beamup {

// The two views the controller takes of any device list.
class CaptureDeviceList {
public:
    // Every `video` device in list order, then every `unknown` one.
    [[nodiscard]] static QList<CaptureDevice> cameras(const QList<CaptureDevice> &devices);
    // The `audio` devices in list order.
    [[nodiscard]] static QList<CaptureDevice> microphones(const QList<CaptureDevice> &devices);
};

// The cameras and microphones of the PC, or the test picture and silence when it has no camera.
class DeviceEnumerator {
public:
    static inline const QString kListTimedOut = QStringLiteral(
        "Couldn't read your camera and microphone list. Try unplugging and reconnecting your devices, then reopen "
        "the app.");

    // Asks the capture layer for the devices (20 s at most); an error only when that overran.
    [[nodiscard]] static QCoro::Task<Result<QList<CaptureDevice>>> list(Clock &clock = Clock::system());

    // The devices of FFmpeg's DirectShow listing, in the older (section headers) or newer (kind in
    // parentheses) layout.
    [[nodiscard]] static QList<CaptureDevice> parse(const QString &text);

    // `devices` itself when it holds a camera, else the test picture and silence alone.
    [[nodiscard]] static QList<CaptureDevice> withStandIns(const QList<CaptureDevice> &devices);
};

} // namespace beamup
