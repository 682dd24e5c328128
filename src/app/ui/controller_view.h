#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace beamup {

class AppController;
class PreviewFrames;
struct DestinationPreset;

// The controller as the screens see it: its state as plain values QML binds to (texts, numbers,
// lists of maps; an absent value is an empty text or null), and its operations by id. Values that
// change many times a second have signals of their own, so a new level, viewer count, comment or
// picture redraws only what shows it. A change a destination reports by itself (signing in, a new
// account name or warning) is a change of the view too.
//
// The maps in the lists:
//   device:           {id, name, isNetwork, isCameraSound, isTest}
//   quality:          {name, label, note}
//   destination:      {id, kind, displayName, status ("disconnected", "connecting", "connected",
//                      "needsReconnect"), accountLabel, attentionMessage, isCustom, enabled,
//                      pressHint (the preset's name when the user must press the service's own
//                      button after going live, else "")}
//   preset:           {kind, name, summary}
//   live destination: {index, kind, label, phase ("starting", "live", "waitingOnYou",
//                      "attention", "reconnecting", "failed"), message, link (the address as
//                      text)}
//   viewer count:     {kind, count}
//   chat message:     {isNotice, platform, author, target, text}
class ControllerView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the one view of its controller")

    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The user sentence of the error that stops everything; empty when none.
    Q_PROPERTY(QString fatalError READ fatalError NOTIFY changed)
    // The problem and the informational sentence; empty when none.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString info READ info NOTIFY changed)

    // Devices and the camera's probe.
    Q_PROPERTY(QVariantList cameras READ cameras NOTIFY changed)
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY changed)
    // The chosen device's map, or null.
    Q_PROPERTY(QVariant camera READ camera NOTIFY changed)
    Q_PROPERTY(QVariant microphone READ microphone NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(bool cameraNoVideo READ cameraNoVideo NOTIFY changed)
    // The problem sentence for the chosen network camera; empty when none.
    Q_PROPERTY(QString cameraProblem READ cameraProblem NOTIFY changed)
    // "1280×720, 30 fps" for the chosen camera; empty before it is known.
    Q_PROPERTY(QString streamQuality READ streamQuality NOTIFY changed)
    Q_PROPERTY(bool cameraModeKnown READ cameraModeKnown NOTIFY changed)
    Q_PROPERTY(bool usingTestPicture READ usingTestPicture NOTIFY changed)
    Q_PROPERTY(bool canFlipCamera READ canFlipCamera NOTIFY changed)

    // The user's choices.
    Q_PROPERTY(QVariantList qualityOptions READ qualityOptions NOTIFY changed)
    // The chosen quality's map.
    Q_PROPERTY(QVariant quality READ quality NOTIFY changed)
    Q_PROPERTY(QString bitrateNote READ bitrateNote NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool privateTest READ privateTest NOTIFY changed)
    Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY changed)

    // Destinations and whether the user can go live.
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY changed)
    // The presets the add button offers, in order.
    Q_PROPERTY(QVariantList offeredPresets READ offeredPresets NOTIFY changed)
    Q_PROPERTY(int readyCount READ readyCount NOTIFY changed)
    // Why the user can't go live: a sentence, an empty text to block silently, null when nothing
    // blocks.
    Q_PROPERTY(QVariant blockedReason READ blockedReason NOTIFY changed)
    Q_PROPERTY(bool canBeamup READ canBeamup NOTIFY changed)

    // The broadcast.
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    // "idle", "starting", "live", "stopping" or "failed".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    // Time on air in whole seconds.
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY changed)
    // Frames per second the encoder reports, or null.
    Q_PROPERTY(QVariant fps READ fps NOTIFY changed)
    // The encoder's bitrate text; empty when none.
    Q_PROPERTY(QString bitrate READ bitrate NOTIFY changed)
    Q_PROPERTY(bool struggling READ struggling NOTIFY changed)
    Q_PROPERTY(bool qualityLowered READ qualityLowered NOTIFY changed)
    // Where the recording goes, as a phrase for the user; empty when not recording.
    Q_PROPERTY(QString recordingTo READ recordingTo NOTIFY changed)
    Q_PROPERTY(QVariantList liveDestinations READ liveDestinations NOTIFY changed)
    // The broadcast runs but every destination dropped: nobody sees it.
    Q_PROPERTY(bool reachesNobody READ reachesNobody NOTIFY changed)
    // The broadcast being started or run sends an upright picture only, so its preview is upright.
    Q_PROPERTY(bool uprightBroadcast READ uprightBroadcast NOTIFY changed)
    Q_PROPERTY(bool micMuted READ micMuted NOTIFY changed)
    // At least one started destination delivers comments.
    Q_PROPERTY(bool hasChat READ hasChat NOTIFY changed)

    // Values that change many times a second.
    // The microphone's level from 0 to 1, or null while nothing was measured.
    Q_PROPERTY(QVariant micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(QVariantList viewers READ viewers NOTIFY viewersChanged)
    Q_PROPERTY(QVariantList chat READ chat NOTIFY chatChanged)
    // A preview runs; its picture size (the height may be 0 while unknown).
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
    Q_PROPERTY(int previewWidth READ previewWidth NOTIFY previewChanged)
    Q_PROPERTY(int previewHeight READ previewHeight NOTIFY previewChanged)
    // The latest preview picture; a null image while there is none.
    Q_PROPERTY(QImage previewFrame READ previewFrame NOTIFY previewFrameChanged)

public:
    explicit ControllerView(AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] AppController &controller() const { return _controller; }

    [[nodiscard]] bool loading() const;
    [[nodiscard]] QString fatalError() const;
    [[nodiscard]] QString notice() const;
    [[nodiscard]] QString info() const;
    [[nodiscard]] QVariantList cameras() const;
    [[nodiscard]] QVariantList microphones() const;
    [[nodiscard]] QVariant camera() const;
    [[nodiscard]] QVariant microphone() const;
    [[nodiscard]] bool probing() const;
    [[nodiscard]] bool cameraNoVideo() const;
    [[nodiscard]] QString cameraProblem() const;
    [[nodiscard]] QString streamQuality() const;
    [[nodiscard]] bool cameraModeKnown() const;
    [[nodiscard]] bool usingTestPicture() const;
    [[nodiscard]] bool canFlipCamera() const;
    [[nodiscard]] QVariantList qualityOptions() const;
    [[nodiscard]] QVariant quality() const;
    [[nodiscard]] QString bitrateNote() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool privateTest() const;
    [[nodiscard]] bool recordEnabled() const;
    [[nodiscard]] QVariantList destinations() const;
    [[nodiscard]] QVariantList offeredPresets() const;
    [[nodiscard]] int readyCount() const;
    [[nodiscard]] QVariant blockedReason() const;
    [[nodiscard]] bool canBeamup() const;
    [[nodiscard]] bool starting() const;
    [[nodiscard]] QString phase() const;
    [[nodiscard]] int elapsedSeconds() const;
    [[nodiscard]] QVariant fps() const;
    [[nodiscard]] QString bitrate() const;
    [[nodiscard]] bool struggling() const;
    [[nodiscard]] bool qualityLowered() const;
    [[nodiscard]] QString recordingTo() const;
    [[nodiscard]] QVariantList liveDestinations() const;
    [[nodiscard]] bool reachesNobody() const;
    [[nodiscard]] bool uprightBroadcast() const;
    [[nodiscard]] bool micMuted() const;
    [[nodiscard]] bool hasChat() const;
    [[nodiscard]] QVariant micLevel() const;
    [[nodiscard]] QVariantList viewers() const;
    [[nodiscard]] QVariantList chat() const;
    [[nodiscard]] bool hasPreview() const;
    [[nodiscard]] int previewWidth() const;
    [[nodiscard]] int previewHeight() const;
    [[nodiscard]] QImage previewFrame() const;

    // A preset as the lists above give it.
    [[nodiscard]] static QVariantMap presetMap(const DestinationPreset &preset);

    // The controller's operations. Devices, qualities and destinations are named by the id or
    // name in their maps; an id that is no longer listed is ignored.
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void setCamera(const QString &id);
    Q_INVOKABLE void setMicrophone(const QString &id);
    Q_INVOKABLE void setQuality(const QString &name);
    Q_INVOKABLE void setTitle(const QString &title);
    Q_INVOKABLE void setPrivateTest(bool on);
    Q_INVOKABLE void setRecordEnabled(bool on);
    Q_INVOKABLE void setMicMuted(bool muted);
    // Forgets the saved network camera whose device id this is.
    Q_INVOKABLE void removeNetworkCamera(const QString &deviceId);
    Q_INVOKABLE void flipCamera();
    Q_INVOKABLE void refreshCameraControls();
    Q_INVOKABLE void toggleDestination(const QString &id, bool on);
    Q_INVOKABLE void disconnectDestination(const QString &id);
    // The user confirms that the live destination at this index is live.
    Q_INVOKABLE void markLive(int index);
    Q_INVOKABLE void clearNotice();
    Q_INVOKABLE void clearInfo();
    // Opens an address in the default browser.
    Q_INVOKABLE void openUrl(const QUrl &url);

signals:
    void changed();
    void micLevelChanged();
    void viewersChanged();
    void chatChanged();
    void previewChanged();
    void previewFrameChanged();

private:
    // Follows the pictures of the controller's current preview.
    void _followPreview();

    AppController &_controller;
    // The feed whose pictures `previewFrame` follows.
    QPointer<PreviewFrames> _frames;
};

} // namespace beamup
