#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace beamup {

class AppController;

// The cameras and microphones, the chosen ones, what the probe of the chosen camera found and
// the microphone's level. A device is a map {id, name, isNetwork, isCameraSound, isTest}; it never
// carries the device's address, as a network camera's holds its password. Devices are named by
// their id; an id that is no longer listed is ignored.
class DevicesView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the view of the devices")

    Q_PROPERTY(QVariantList cameras READ cameras NOTIFY camerasChanged)
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY microphonesChanged)
    // The chosen device's map, or null.
    Q_PROPERTY(QVariant camera READ camera NOTIFY cameraChanged)
    Q_PROPERTY(QVariant microphone READ microphone NOTIFY microphoneChanged)
    Q_PROPERTY(bool probing READ probing NOTIFY probingChanged)
    Q_PROPERTY(bool cameraNoVideo READ cameraNoVideo NOTIFY cameraNoVideoChanged)
    // The problem sentence for the chosen network camera; empty when none.
    Q_PROPERTY(QString cameraProblem READ cameraProblem NOTIFY cameraProblemChanged)
    // "1280×720, 30 fps" for the chosen camera; empty before it is known.
    Q_PROPERTY(QString streamQuality READ streamQuality NOTIFY streamQualityChanged)
    Q_PROPERTY(bool cameraModeKnown READ cameraModeKnown NOTIFY cameraModeKnownChanged)
    Q_PROPERTY(bool usingTestPicture READ usingTestPicture NOTIFY usingTestPictureChanged)
    Q_PROPERTY(bool canFlipCamera READ canFlipCamera NOTIFY canFlipCameraChanged)
    // The microphone's level from 0 to 1, or null while nothing was measured; changes many times
    // a second.
    Q_PROPERTY(QVariant micLevel READ micLevel NOTIFY micLevelChanged)

public:
    explicit DevicesView(AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] QVariantList cameras() const { return _cameras; }
    [[nodiscard]] QVariantList microphones() const { return _microphones; }
    [[nodiscard]] QVariant camera() const { return _camera; }
    [[nodiscard]] QVariant microphone() const { return _microphone; }
    [[nodiscard]] bool probing() const { return _probing; }
    [[nodiscard]] bool cameraNoVideo() const { return _cameraNoVideo; }
    [[nodiscard]] QString cameraProblem() const { return _cameraProblem; }
    [[nodiscard]] QString streamQuality() const { return _streamQuality; }
    [[nodiscard]] bool cameraModeKnown() const { return _cameraModeKnown; }
    [[nodiscard]] bool usingTestPicture() const { return _usingTestPicture; }
    [[nodiscard]] bool canFlipCamera() const { return _canFlipCamera; }
    [[nodiscard]] QVariant micLevel() const;

    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void setCamera(const QString &id);
    Q_INVOKABLE void setMicrophone(const QString &id);
    // Forgets the saved network camera whose device id this is.
    Q_INVOKABLE void removeNetworkCamera(const QString &deviceId);
    Q_INVOKABLE void flipCamera();
    Q_INVOKABLE void refreshCameraControls();

signals:
    void camerasChanged();
    void microphonesChanged();
    void cameraChanged();
    void microphoneChanged();
    void probingChanged();
    void cameraNoVideoChanged();
    void cameraProblemChanged();
    void streamQualityChanged();
    void cameraModeKnownChanged();
    void usingTestPictureChanged();
    void canFlipCameraChanged();
    void micLevelChanged();

protected:
    // A view of no controller, for stand-ins that show values of their own.
    explicit DevicesView(QObject *parent);

private:
    void _refresh();

    QPointer<AppController> _controller;
    QVariantList _cameras;
    QVariantList _microphones;
    QVariant _camera;
    QVariant _microphone;
    bool _probing = false;
    bool _cameraNoVideo = false;
    QString _cameraProblem;
    QString _streamQuality;
    bool _cameraModeKnown = false;
    bool _usingTestPicture = false;
    bool _canFlipCamera = false;
};

} // namespace beamup
