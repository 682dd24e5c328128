#pragma once

#include "ui/camera/add_network_camera.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace beamup::test {

// What the add-camera form reaches out to, scripted: the cameras a search finds (held back until
// `releaseSearch` when `holdSearch` is on), the ONVIF answer, the check's probe (held back until
// `releaseCheck` when `holdCheck` is on), the save's answer, and a record of every call with the
// cameras checked and saved.
class ScriptedCameraServices : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    QList<FoundCamera> found;
    bool holdSearch = false;
    std::optional<OnvifStreams> streams;
    CameraProbe probe;
    bool holdCheck = false;
    // The save's answer; a camera that wasn't saved is not in `added`.
    Result<void> saved = Ok();

    // "find", "streams <device> <user> <password>", "test <url>", "add <url>" in order, each
    // address with the password given.
    QStringList calls;
    QList<NetworkCamera> tested;
    QList<NetworkCamera> added;
    QList<std::optional<QString>> addedPasswords;

    [[nodiscard]] AddNetworkCamera::Services services();

    void releaseSearch() { emit searchReleased(); }
    void releaseCheck() { emit checkReleased(); }

signals:
    void searchReleased();
    void checkReleased();
};

} // namespace beamup::test
