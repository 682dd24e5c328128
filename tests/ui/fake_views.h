#pragma once

#include "ui/broadcast/broadcast_view.h"
#include "ui/camera/devices_view.h"
#include "ui/camera/preview_view.h"
#include "ui/destinations/destinations_view.h"
#include "ui/facebook/facebook_targets_view.h"
#include "ui/home/home_view.h"
#include "ui/setup/choices_view.h"

#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantList>

// Stand-ins for the controller's views in the screen tests and screenshots: each is the real
// view's type with values the test writes, and its operations told through `called` as
// [name, arguments…] instead of reaching a controller. Lists the real view gives as a RowModel
// are written as lists of maps and read as that model.
namespace beamup::test {

// Rows of maps written as a JavaScript list.
QList<QVariantMap> rowsOf(const QVariantList &list);

class FakeHomeView : public HomeView {
    Q_OBJECT
    Q_PROPERTY(bool loading MEMBER _loading NOTIFY loadingChanged)
    Q_PROPERTY(QString fatalError MEMBER _fatalError NOTIFY fatalErrorChanged)
    Q_PROPERTY(QString notice MEMBER _notice NOTIFY noticeChanged)
    Q_PROPERTY(QString info MEMBER _info NOTIFY infoChanged)

public:
    explicit FakeHomeView(QObject *parent = nullptr) : HomeView(parent) {}

    Q_INVOKABLE void clearNotice() { emit called({QStringLiteral("clearNotice")}); }
    Q_INVOKABLE void clearInfo() { emit called({QStringLiteral("clearInfo")}); }
    Q_INVOKABLE void openUrl(const QUrl &url) { emit called({QStringLiteral("openUrl"), url.toString()}); }

signals:
    // An operation was called: [name, arguments…].
    void called(const QVariantList &call);

private:
    bool _loading = false;
    QString _fatalError;
    QString _notice;
    QString _info;
};

class FakeDevicesView : public DevicesView {
    Q_OBJECT
    Q_PROPERTY(QVariantList cameras MEMBER _cameras NOTIFY camerasChanged)
    Q_PROPERTY(QVariantList microphones MEMBER _microphones NOTIFY microphonesChanged)
    Q_PROPERTY(QVariant camera MEMBER _camera NOTIFY cameraChanged)
    Q_PROPERTY(QVariant microphone MEMBER _microphone NOTIFY microphoneChanged)
    Q_PROPERTY(bool probing MEMBER _probing NOTIFY probingChanged)
    Q_PROPERTY(bool cameraNoVideo MEMBER _cameraNoVideo NOTIFY cameraNoVideoChanged)
    Q_PROPERTY(QString cameraProblem MEMBER _cameraProblem NOTIFY cameraProblemChanged)
    Q_PROPERTY(QString streamQuality MEMBER _streamQuality NOTIFY streamQualityChanged)
    Q_PROPERTY(bool cameraModeKnown MEMBER _cameraModeKnown NOTIFY cameraModeKnownChanged)
    Q_PROPERTY(bool usingTestPicture MEMBER _usingTestPicture NOTIFY usingTestPictureChanged)
    Q_PROPERTY(bool canFlipCamera MEMBER _canFlipCamera NOTIFY canFlipCameraChanged)
    Q_PROPERTY(QVariant micLevel MEMBER _micLevel NOTIFY micLevelChanged)

public:
    explicit FakeDevicesView(QObject *parent = nullptr) : DevicesView(parent) {}

    Q_INVOKABLE void refreshDevices() { emit called({QStringLiteral("refreshDevices")}); }
    Q_INVOKABLE void setCamera(const QString &id) { emit called({QStringLiteral("setCamera"), id}); }
    Q_INVOKABLE void setMicrophone(const QString &id) { emit called({QStringLiteral("setMicrophone"), id}); }
    Q_INVOKABLE void removeNetworkCamera(const QString &id) { emit called({QStringLiteral("removeNetworkCamera"), id}); }
    Q_INVOKABLE void flipCamera() { emit called({QStringLiteral("flipCamera")}); }
    Q_INVOKABLE void refreshCameraControls() { emit called({QStringLiteral("refreshCameraControls")}); }

signals:
    // An operation was called: [name, arguments…].
    void called(const QVariantList &call);

private:
    QVariantList _cameras;
    QVariantList _microphones;
    QVariant _camera = QVariant::fromValue(nullptr);
    QVariant _microphone = QVariant::fromValue(nullptr);
    bool _probing = false;
    bool _cameraNoVideo = false;
    QString _cameraProblem;
    QString _streamQuality;
    bool _cameraModeKnown = false;
    bool _usingTestPicture = false;
    bool _canFlipCamera = false;
    QVariant _micLevel = QVariant::fromValue(nullptr);
};

class FakeChoicesView : public ChoicesView {
    Q_OBJECT
    Q_PROPERTY(QVariantList qualityOptions MEMBER _qualityOptions NOTIFY qualityOptionsChanged)
    Q_PROPERTY(QVariant quality MEMBER _quality NOTIFY qualityChanged)
    Q_PROPERTY(QString bitrateNote MEMBER _bitrateNote NOTIFY bitrateNoteChanged)
    Q_PROPERTY(QString bitrateNoteWithUpload MEMBER _bitrateNoteWithUpload NOTIFY bitrateNoteChanged)
    Q_PROPERTY(QString qualityShown MEMBER _qualityShown NOTIFY qualityShownChanged)
    Q_PROPERTY(QString title MEMBER _title NOTIFY titleChanged)
    Q_PROPERTY(bool privateTest MEMBER _privateTest NOTIFY privateTestChanged)
    Q_PROPERTY(bool privateTestOffered MEMBER _privateTestOffered NOTIFY privateTestOfferedChanged)
    Q_PROPERTY(bool recordEnabled MEMBER _recordEnabled NOTIFY recordEnabledChanged)

public:
    explicit FakeChoicesView(QObject *parent = nullptr) : ChoicesView(parent) {}

    Q_INVOKABLE void setQuality(const QString &name) { emit called({QStringLiteral("setQuality"), name}); }
    Q_INVOKABLE void setTitle(const QString &title) { emit called({QStringLiteral("setTitle"), title}); }
    Q_INVOKABLE void setPrivateTest(bool on) { emit called({QStringLiteral("setPrivateTest"), on}); }
    Q_INVOKABLE void setRecordEnabled(bool on) { emit called({QStringLiteral("setRecordEnabled"), on}); }

signals:
    // An operation was called: [name, arguments…].
    void called(const QVariantList &call);

private:
    QVariantList _qualityOptions;
    QVariant _quality = QVariant::fromValue(nullptr);
    QString _bitrateNote;
    QString _bitrateNoteWithUpload;
    QString _qualityShown;
    QString _title;
    bool _privateTest = false;
    bool _privateTestOffered = true;
    bool _recordEnabled = false;
};

class FakeDestinationsView : public DestinationsView {
    Q_OBJECT
    // Written as a list of maps, read as the real view's model.
    Q_PROPERTY(QVariant destinations READ destinationModel WRITE setDestinations NOTIFY rowsWritten)
    Q_PROPERTY(QVariantList offeredPresets MEMBER _offeredPresets NOTIFY offeredPresetsChanged)
    Q_PROPERTY(int readyCount MEMBER _readyCount NOTIFY readyCountChanged)
    Q_PROPERTY(QVariant blockedReason MEMBER _blockedReason NOTIFY blockedReasonChanged)
    Q_PROPERTY(bool canBeamup MEMBER _canBeamup NOTIFY canBeamupChanged)

public:
    explicit FakeDestinationsView(QObject *parent = nullptr) : DestinationsView(parent) {}

    [[nodiscard]] QVariant destinationModel() { return QVariant::fromValue<QObject *>(destinations()); }
    void setDestinations(const QVariant &rows);

    Q_INVOKABLE void toggleDestination(const QString &id, bool on)
    {
        emit called({QStringLiteral("toggleDestination"), id, on});
    }
    Q_INVOKABLE void disconnectDestination(const QString &id) { emit called({QStringLiteral("disconnectDestination"), id}); }

signals:
    // A list was written.
    void rowsWritten();
    // An operation was called: [name, arguments…].
    void called(const QVariantList &call);

private:
    QVariantList _offeredPresets;
    int _readyCount = 0;
    QVariant _blockedReason = QVariant::fromValue(nullptr);
    bool _canBeamup = false;
};

class FakeBroadcastView : public BroadcastView {
    Q_OBJECT
    Q_PROPERTY(bool starting MEMBER _starting NOTIFY startingChanged)
    Q_PROPERTY(QString phase MEMBER _phase NOTIFY phaseChanged)
    Q_PROPERTY(int elapsedSeconds MEMBER _elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(QVariant fps MEMBER _fps NOTIFY fpsChanged)
    Q_PROPERTY(QString bitrate MEMBER _bitrate NOTIFY bitrateChanged)
    Q_PROPERTY(bool struggling MEMBER _struggling NOTIFY strugglingChanged)
    Q_PROPERTY(bool qualityLowered MEMBER _qualityLowered NOTIFY qualityLoweredChanged)
    Q_PROPERTY(QString recordingTo MEMBER _recordingTo NOTIFY recordingToChanged)
    // Written as lists of maps, read as the real view's models.
    Q_PROPERTY(QVariant liveDestinations READ liveModel WRITE setLiveDestinations NOTIFY rowsWritten)
    Q_PROPERTY(bool reachesNobody MEMBER _reachesNobody NOTIFY reachesNobodyChanged)
    Q_PROPERTY(QString cameraNote MEMBER _cameraNote NOTIFY cameraNoteChanged)
    Q_PROPERTY(bool cameraSendsNothing MEMBER _cameraSendsNothing NOTIFY cameraSendsNothingChanged)
    Q_PROPERTY(QString soundLeftOut MEMBER _soundLeftOut NOTIFY soundLeftOutChanged)
    Q_PROPERTY(bool uprightBroadcast MEMBER _uprightBroadcast NOTIFY uprightBroadcastChanged)
    Q_PROPERTY(bool micMuted MEMBER _micMuted NOTIFY micMutedChanged)
    Q_PROPERTY(bool hasChat MEMBER _hasChat NOTIFY hasChatChanged)
    Q_PROPERTY(QVariantList viewers MEMBER _viewers NOTIFY viewersChanged)
    Q_PROPERTY(QVariant chat READ chatModel WRITE setChat NOTIFY rowsWritten)

public:
    explicit FakeBroadcastView(QObject *parent = nullptr) : BroadcastView(parent) {}

    [[nodiscard]] QVariant liveModel() { return QVariant::fromValue<QObject *>(liveDestinations()); }
    void setLiveDestinations(const QVariant &rows);
    [[nodiscard]] QVariant chatModel() { return QVariant::fromValue<QObject *>(chat()); }
    void setChat(const QVariant &rows);

    Q_INVOKABLE void setMicMuted(bool muted) { emit called({QStringLiteral("setMicMuted"), muted}); }
    Q_INVOKABLE void markLive(int index) { emit called({QStringLiteral("markLive"), index}); }

signals:
    // A list was written.
    void rowsWritten();
    // An operation was called: [name, arguments…].
    void called(const QVariantList &call);

private:
    bool _starting = false;
    QString _phase = QStringLiteral("idle");
    int _elapsedSeconds = 0;
    QVariant _fps = QVariant::fromValue(nullptr);
    QString _bitrate;
    bool _struggling = false;
    bool _qualityLowered = false;
    QString _recordingTo;
    bool _reachesNobody = false;
    QString _cameraNote;
    bool _cameraSendsNothing = false;
    QString _soundLeftOut;
    bool _uprightBroadcast = false;
    bool _micMuted = false;
    bool _hasChat = false;
    QVariantList _viewers;
};

class FakePreviewView : public PreviewView {
    Q_OBJECT
    Q_PROPERTY(bool hasPreview MEMBER _hasPreview NOTIFY hasPreviewChanged)
    Q_PROPERTY(int previewWidth MEMBER _width NOTIFY previewSizeChanged)
    Q_PROPERTY(int previewHeight MEMBER _height NOTIFY previewSizeChanged)
    // Written as a picture or null.
    Q_PROPERTY(QVariant previewFrame MEMBER _frame NOTIFY previewFrameChanged)

public:
    explicit FakePreviewView(QObject *parent = nullptr) : PreviewView(parent) {}

    [[nodiscard]] QImage previewFrame() const override { return _frame.value<QImage>(); }

private:
    bool _hasPreview = false;
    int _width = 0;
    int _height = 0;
    QVariant _frame;
};

class FakeFacebookTargetsView : public FacebookTargetsView {
    Q_OBJECT
    Q_PROPERTY(QVariantList options MEMBER _options NOTIFY optionsChanged)
    Q_PROPERTY(QStringList selected MEMBER _selected NOTIFY selectedChanged)
    Q_PROPERTY(bool profilePublic MEMBER _profilePublic NOTIFY profilePublicChanged)

public:
    explicit FakeFacebookTargetsView(QObject *parent = nullptr) : FacebookTargetsView(parent) {}

    Q_INVOKABLE void setSelected(const QStringList &ids) { emit called({QStringLiteral("setSelected"), ids}); }
    Q_INVOKABLE void openSettings() { emit called({QStringLiteral("openSettings")}); }

signals:
    // An operation was called: [name, arguments…].
    void called(const QVariantList &call);

private:
    QVariantList _options;
    QStringList _selected;
    bool _profilePublic = false;
};

// Makes the stand-ins known to QML under their names in the module "BeamupTest".
void registerFakeViews();

} // namespace beamup::test
