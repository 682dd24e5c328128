#include "ui/camera/add_network_camera.h"

#include "core/clock.h"
#include "core/detach.h"
#include "state/app_controller.h"

#include <QPointer>
#include <QRandomGenerator>

// Every argument of an awaited call here is a named value, never a temporary: g++ 12 destroys the
// temporaries of a co_await expression twice.

namespace beamup {

namespace {

const QString kTag = QStringLiteral("netcam");

const CameraBrand &otherBrand()
{
    return CameraBrand::byId(QStringLiteral("other"));
}

// Coroutines of their own rather than coroutine lambdas: a lambda's captures would go with the
// form that holds it while the check still runs.
QCoro::Task<CameraProbe> testWith(QPointer<AppController> controller, NetworkCamera camera,
                                  std::optional<QString> password)
{
    // Never a picture that wasn't checked.
    if (!controller)
        co_return CameraProbe{.modes = {}, .noVideo = true, .hasAudio = false, .problem = AppController::kCameraNotAdded};
    QCoro::Task<CameraProbe> probing = controller->testNetworkCamera(std::move(camera), std::move(password));
    co_return co_await probing;
}

QCoro::Task<Result<void>> addWith(QPointer<AppController> controller, NetworkCamera camera,
                                  std::optional<QString> password)
{
    if (!controller)
        co_return Err::of(AppController::kCameraNotAdded);
    QCoro::Task<Result<void>> adding = controller->addNetworkCamera(std::move(camera), std::move(password));
    co_return co_await adding;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FoundCameraList

int FoundCameraList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_cameras.size());
}

QVariant FoundCameraList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _cameras.size())
        return {};
    const FoundCamera &camera = _cameras.at(index.row());
    switch (role) {
    case LabelRole:
        return camera.label();
    case AddressRole:
        return camera.address;
    case PickedRole:
        return !_picked.isEmpty() && camera.address == _picked;
    default:
        return {};
    }
}

QHash<int, QByteArray> FoundCameraList::roleNames() const
{
    return {{LabelRole, "label"}, {AddressRole, "address"}, {PickedRole, "picked"}};
}

void FoundCameraList::setCameras(QList<FoundCamera> cameras)
{
    beginResetModel();
    _cameras = std::move(cameras);
    endResetModel();
    emit countChanged();
}

void FoundCameraList::setPickedAddress(const QString &address)
{
    if (address == _picked)
        return;
    _picked = address;
    if (!_cameras.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(_cameras.size()) - 1), {PickedRole});
}

// ---------------------------------------------------------------------------------------------
// AddNetworkCamera

AddNetworkCamera::Services AddNetworkCamera::Services::of(AppController &controller, Clock &clock)
{
    QPointer<AppController> owner(&controller);
    Clock *time = &clock;
    return {
        .find = [time](QObject *dialog) { return CameraDiscovery::find(*time, dialog); },
        .streams = [time](QUrl device, QString user, QString password) {
            return OnvifClient::streams(std::move(device), std::move(user), std::move(password), *time);
        },
        .test = [owner](NetworkCamera camera, std::optional<QString> password) {
            return testWith(owner, std::move(camera), std::move(password));
        },
        .add = [owner](NetworkCamera camera, std::optional<QString> password) {
            return addWith(owner, std::move(camera), std::move(password));
        },
    };
}

AddNetworkCamera::AddNetworkCamera(Services services, QObject *parent)
    : QObject(parent), _services(std::move(services)), _found(new FoundCameraList(this)),
      _brand(CameraBrand::all().first())
{
    _setBrand(CameraBrand::all().first());
}

QStringList AddNetworkCamera::brandLabels() const
{
    QStringList labels;
    for (const CameraBrand &brand : CameraBrand::all())
        labels.append(brand.label);
    return labels;
}

int AddNetworkCamera::brandIndex() const
{
    const QList<CameraBrand> &all = CameraBrand::all();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).id == _brand.id)
            return i;
    }
    return -1;
}

bool AddNetworkCamera::showsFoundList() const
{
    return _brand.id != QStringLiteral("eufy");
}

bool AddNetworkCamera::viaOnvif() const
{
    return _picked && _picked->xaddr && _address.trimmed() == _picked->address;
}

bool AddNetworkCamera::asksRtspAddress() const
{
    return !_brand.mainPath && !viaOnvif();
}

bool AddNetworkCamera::offersLighter() const
{
    return _brand.subPath || viaOnvif();
}

void AddNetworkCamera::setAddress(const QString &text)
{
    if (text == _address)
        return;
    _address = text;
    emit fieldsChanged();
}

void AddNetworkCamera::setRtspAddress(const QString &text)
{
    if (text == _rtspAddress)
        return;
    _rtspAddress = text;
    emit fieldsChanged();
}

void AddNetworkCamera::setUser(const QString &text)
{
    if (text == _user)
        return;
    _user = text;
    emit fieldsChanged();
}

void AddNetworkCamera::setPassword(const QString &text)
{
    if (text == _password)
        return;
    _password = text;
    emit fieldsChanged();
}

void AddNetworkCamera::setName(const QString &text)
{
    if (text == _name)
        return;
    _name = text;
    emit fieldsChanged();
}

void AddNetworkCamera::setLighter(bool on)
{
    if (on == _lighter)
        return;
    _lighter = on;
    emit lighterChanged();
}

void AddNetworkCamera::setPasswordShown(bool shown)
{
    if (shown == _passwordShown)
        return;
    _passwordShown = shown;
    emit passwordShownChanged();
}

void AddNetworkCamera::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    emit busyChanged();
}

void AddNetworkCamera::_setError(const QString &error)
{
    if (error == _error)
        return;
    _error = error;
    emit errorChanged();
}

void AddNetworkCamera::look()
{
    detach(lookFlow(), kTag, QStringLiteral("camera search"));
}

QCoro::Task<> AddNetworkCamera::lookFlow()
{
    QPointer<AddNetworkCamera> self(this);
    _searching = true;
    _found->setCameras({});
    emit searchChanged();
    QCoro::Task<QList<FoundCamera>> search = _services.find(this);
    const QList<FoundCamera> cameras = co_await search;
    if (!self)
        co_return;
    _searching = false;
    _found->setCameras(cameras);
    emit searchChanged();
    if (cameras.size() == 1 && _address.isEmpty())
        _pick(cameras.first());
}

void AddNetworkCamera::pick(int row)
{
    if (_busy || row < 0 || row >= _found->cameras().size())
        return;
    _pick(_found->cameras().at(row));
}

void AddNetworkCamera::_pick(const FoundCamera &found)
{
    _picked = found;
    _found->setPickedAddress(found.address);
    _address = found.address;
    if (found.brand.id != otherBrand().id)
        _setBrand(found.brand);
    if (!found.name.isEmpty())
        _name = found.name;
    emit fieldsChanged();
}

void AddNetworkCamera::setBrand(int index)
{
    const QList<CameraBrand> &all = CameraBrand::all();
    if (_busy || index < 0 || index >= all.size())
        return;
    _setBrand(all.at(index));
}

void AddNetworkCamera::_setBrand(const CameraBrand &brand)
{
    const QString oldDefault = _brand.defaultUser.value_or(QString());
    _brand = brand;
    if (_user.isEmpty() || _user == oldDefault)
        _user = brand.defaultUser.value_or(QString());
    emit brandChanged();
    emit fieldsChanged();
    setLighter(false);
}

QString AddNetworkCamera::newId()
{
    QByteArray bytes(6, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

std::optional<AddNetworkCamera::Pair> AddNetworkCamera::_camera()
{
    QString name = _name.trimmed();
    if (name.isEmpty())
        name = _picked && !_picked->name.isEmpty() ? _picked->name
               : _brand.id == otherBrand().id      ? QStringLiteral("Wi-Fi camera")
                                                   : _brand.label + QStringLiteral(" camera");

    NetworkCamera camera;
    camera.id = newId();
    camera.name = name;
    camera.brandId = _brand.id;
    if (!_brand.mainPath) {
        const std::optional<NetworkCamera::ParsedAddress> parsed = NetworkCamera::parse(_rtspAddress);
        // A saved camera is always reached again as rtsp://, so a TLS address is refused rather
        // than quietly read without TLS.
        if (!parsed || !_rtspAddress.trimmed().startsWith(QStringLiteral("rtsp://"), Qt::CaseInsensitive)) {
            _setError(kNoRtspAddress);
            return std::nullopt;
        }
        camera.host = parsed->host;
        camera.port = parsed->port;
        camera.path = parsed->path;
        const QString typedUser = _user.trimmed();
        camera.user = !typedUser.isEmpty() ? typedUser : parsed->user.value_or(QString());
        return Pair{camera, !_password.isEmpty() ? std::optional(_password) : parsed->password};
    }
    const QString host = _address.trimmed();
    if (host.isEmpty()) {
        _setError(kNoAddress);
        return std::nullopt;
    }
    if (_password.isEmpty()) {
        _setError(kNoPassword);
        return std::nullopt;
    }
    camera.host = host;
    camera.port = NetworkCamera::kDefaultPort;
    camera.path = _lighter && _brand.subPath ? *_brand.subPath : *_brand.mainPath;
    camera.user = _user.trimmed();
    return Pair{camera, _password};
}

QCoro::Task<std::optional<AddNetworkCamera::Pair>> AddNetworkCamera::_fromOnvif()
{
    QPointer<AddNetworkCamera> self(this);
    const FoundCamera picked = *_picked;
    const QString user = _user.trimmed();
    const QString password = _password;
    const QUrl device = *picked.xaddr;
    QCoro::Task<std::optional<OnvifStreams>> asking = _services.streams(device, user, password);
    const std::optional<OnvifStreams> streams = co_await asking;
    if (!self || !streams)
        co_return std::nullopt;
    const QString address = _lighter && streams->sub ? *streams->sub : streams->main;
    const std::optional<NetworkCamera::ParsedAddress> parsed = NetworkCamera::parse(address);
    if (!parsed)
        co_return std::nullopt;

    QString name = _name.trimmed();
    if (name.isEmpty())
        name = !picked.name.isEmpty() ? picked.name : QStringLiteral("Wi-Fi camera");
    NetworkCamera camera;
    camera.id = newId();
    camera.name = name;
    camera.brandId = _brand.id;
    camera.host = parsed->host;
    camera.port = parsed->port;
    camera.path = parsed->path;
    // The login typed here, never one written into the camera's stream address.
    camera.user = user;
    co_return Pair{camera, password};
}

void AddNetworkCamera::testAndAdd()
{
    if (_busy)
        return;
    detach(testAndAddFlow(), kTag, QStringLiteral("camera check"));
}

QCoro::Task<> AddNetworkCamera::testAndAddFlow()
{
    QPointer<AddNetworkCamera> self(this);
    _setError(QString());
    std::optional<Pair> pair;
    if (viaOnvif()) {
        _setBusy(true);
        QCoro::Task<std::optional<Pair>> asking = _fromOnvif();
        pair = co_await asking;
        if (!self)
            co_return;
        if (!pair && !_brand.mainPath) {
            _setBusy(false);
            _picked.reset();
            _found->setPickedAddress(QString());
            emit fieldsChanged();
            _setError(kNoOnvifStream);
            co_return;
        }
    }
    if (!pair) {
        // A maker with a fixed path falls back to it when its ONVIF answer failed.
        pair = _camera();
        if (!pair) {
            _setBusy(false);
            co_return;
        }
    }

    _setBusy(true);
    const NetworkCamera tested = pair->camera;
    const std::optional<QString> password = pair->password;
    QCoro::Task<CameraProbe> checking = _services.test(tested, password);
    const CameraProbe probe = co_await checking;
    if (!self)
        co_return;
    if (probe.noVideo) {
        _setBusy(false);
        _setError(probe.problem.value_or(QString()));
        co_return;
    }

    const NetworkCamera camera = tested.copyWith({.hasAudio = probe.hasAudio});
    QCoro::Task<Result<void>> saving = _services.add(camera, password);
    const Result<void> saved = co_await saving;
    if (!self)
        co_return;
    if (!saved) {
        _setBusy(false);
        _setError(saved.error().message);
        co_return;
    }
    QString message = QStringLiteral("Added ") + camera.name;
    if (!probe.modes.isEmpty())
        message += QStringLiteral(": %1x%2").arg(probe.modes.first().width).arg(probe.modes.first().height);
    message += probe.hasAudio ? QStringLiteral(", with sound.") : QStringLiteral(", no sound.");
    _setBusy(false);
    emit added(message);
}

} // namespace beamup
