#pragma once

#include "models/network_camera.h"
#include "services/cameras/camera_discovery.h"
#include "services/cameras/onvif_client.h"
#include "services/ffmpeg/camera_modes.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace beamup {

class AppController;
class Clock;

// The cameras a search found, as the add-camera dialog lists them: one chip each.
class FoundCameraList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the add-camera dialog's form")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { LabelRole = Qt::UserRole + 1, AddressRole, PickedRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<FoundCamera> &cameras() const { return _cameras; }
    void setCameras(QList<FoundCamera> cameras);
    // The chip whose address is this one is shown as picked.
    void setPickedAddress(const QString &address);

signals:
    void countChanged();

private:
    QList<FoundCamera> _cameras;
    QString _picked;
};

// The add-camera dialog's state and logic: the maker and its help, the search for cameras on the
// network, the typed or picked address, the login and name, and "Check and add", which builds the
// camera from the maker's fixed path, a pasted rtsp:// address or the camera's own ONVIF answer,
// has it probed and saves it only when a picture came. The dialog shows it and writes the fields
// back; every wait checks that the dialog's form still exists before going on.
class AddNetworkCamera : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the main screen makes the add-camera form")
    Q_PROPERTY(QStringList brandLabels READ brandLabels CONSTANT)
    Q_PROPERTY(int brandIndex READ brandIndex NOTIFY brandChanged)
    Q_PROPERTY(QStringList steps READ steps NOTIFY brandChanged)
    // The maker's hint under the password field; "" when it has none.
    Q_PROPERTY(QString passwordNote READ passwordNote NOTIFY brandChanged)
    // The list of found cameras is offered (not for eufy).
    Q_PROPERTY(bool showsFoundList READ showsFoundList NOTIFY brandChanged)
    // A search is under way; `found` is empty meanwhile.
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged)
    Q_PROPERTY(beamup::FoundCameraList *found READ found CONSTANT)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY fieldsChanged)
    Q_PROPERTY(QString rtspAddress READ rtspAddress WRITE setRtspAddress NOTIFY fieldsChanged)
    Q_PROPERTY(QString user READ user WRITE setUser NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    // "Check and add" asks the picked camera over ONVIF.
    Q_PROPERTY(bool viaOnvif READ viaOnvif NOTIFY fieldsChanged)
    // The whole rtsp:// address is asked for instead of the camera's address.
    Q_PROPERTY(bool asksRtspAddress READ asksRtspAddress NOTIFY fieldsChanged)
    Q_PROPERTY(bool offersLighter READ offersLighter NOTIFY fieldsChanged)
    Q_PROPERTY(bool lighter READ lighter WRITE setLighter NOTIFY lighterChanged)
    Q_PROPERTY(bool passwordShown READ passwordShown WRITE setPasswordShown NOTIFY passwordShownChanged)
    // A check is running.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The sentence under the form; "" when there is none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // What the form reaches out to: the search, the ONVIF client and the controller's camera
    // check and save.
    struct Services {
        // Stops early, with nothing, once `dialog` has gone.
        std::function<QCoro::Task<QList<FoundCamera>>(QObject *dialog)> find;
        std::function<QCoro::Task<std::optional<OnvifStreams>>(QUrl device, QString user, QString password)> streams;
        std::function<QCoro::Task<CameraProbe>(NetworkCamera camera, std::optional<QString> password)> test;
        // An error, with its sentence for the user, when the camera was not saved.
        std::function<QCoro::Task<Result<void>>(NetworkCamera camera, std::optional<QString> password)> add;

        // The real ones: the network search and ONVIF on `clock`, the checks and saves of
        // `controller` (nothing once it has gone).
        [[nodiscard]] static Services of(AppController &controller, Clock &clock);
    };

    static inline const QString kNoRtspAddress = QStringLiteral("Paste the address that starts with rtsp://");
    static inline const QString kNoAddress = QStringLiteral("Type the camera's address, or pick it from the list.");
    static inline const QString kNoPassword = QStringLiteral("Type the camera's password.");
    static inline const QString kNoOnvifStream =
        QStringLiteral("That camera didn't say where its picture is. Paste its rtsp:// address below instead.");

    // Opens on the first maker (Tapo); the search starts with `look`.
    explicit AddNetworkCamera(Services services, QObject *parent = nullptr);

    [[nodiscard]] QStringList brandLabels() const;
    [[nodiscard]] int brandIndex() const;
    [[nodiscard]] const CameraBrand &brand() const { return _brand; }
    [[nodiscard]] QStringList steps() const { return _brand.steps; }
    [[nodiscard]] QString passwordNote() const { return _brand.passwordNote.value_or(QString()); }
    [[nodiscard]] bool showsFoundList() const;
    [[nodiscard]] bool searching() const { return _searching; }
    [[nodiscard]] FoundCameraList *found() const { return _found; }
    [[nodiscard]] std::optional<FoundCamera> picked() const { return _picked; }
    [[nodiscard]] QString address() const { return _address; }
    [[nodiscard]] QString rtspAddress() const { return _rtspAddress; }
    [[nodiscard]] QString user() const { return _user; }
    [[nodiscard]] QString password() const { return _password; }
    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] bool viaOnvif() const;
    [[nodiscard]] bool asksRtspAddress() const;
    [[nodiscard]] bool offersLighter() const;
    [[nodiscard]] bool lighter() const { return _lighter; }
    [[nodiscard]] bool passwordShown() const { return _passwordShown; }
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] QString error() const { return _error; }

    void setAddress(const QString &text);
    void setRtspAddress(const QString &text);
    void setUser(const QString &text);
    void setPassword(const QString &text);
    void setName(const QString &text);
    void setLighter(bool on);
    void setPasswordShown(bool shown);

    // Runs one search and lists its cameras; the single answer is picked while the address
    // field is empty.
    Q_INVOKABLE void look();
    // Fills the form from the found camera in this row.
    Q_INVOKABLE void pick(int row);
    // Switches to the maker in this place of `brandLabels`.
    Q_INVOKABLE void setBrand(int index);
    // "Check and add".
    Q_INVOKABLE void testAndAdd();

    // A new camera id: 6 random bytes from the system's secure generator as 12 hexadecimal digits.
    [[nodiscard]] static QString newId();

    // The steps, for those who wait on them.
    QCoro::Task<> lookFlow();
    QCoro::Task<> testAndAddFlow();

signals:
    void brandChanged();
    void searchChanged();
    void fieldsChanged();
    void lighterChanged();
    void passwordShownChanged();
    void busyChanged();
    void errorChanged();
    // The camera is saved: the dialog closes and shows `message`.
    void added(const QString &message);

private:
    // A camera to check and the password that goes with it.
    struct Pair {
        NetworkCamera camera;
        std::optional<QString> password;
    };

    void _pick(const FoundCamera &found);
    void _setBrand(const CameraBrand &brand);
    // The pair from the typed fields, or none with the error set.
    [[nodiscard]] std::optional<Pair> _camera();
    // The pair from the picked camera's ONVIF answer, or none.
    [[nodiscard]] QCoro::Task<std::optional<Pair>> _fromOnvif();
    void _setBusy(bool busy);
    void _setError(const QString &error);

    Services _services;
    FoundCameraList *_found;
    bool _searching = false;
    std::optional<FoundCamera> _picked;
    CameraBrand _brand;
    bool _lighter = false;
    bool _busy = false;
    QString _error;
    bool _passwordShown = false;
    QString _address;
    QString _rtspAddress;
    QString _user;
    QString _password;
    QString _name;
};

} // namespace beamup
