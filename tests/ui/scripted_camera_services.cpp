#include "scripted_camera_services.h"

#include <QPointer>

#include <QCoroSignal>

namespace beamup::test {

namespace {

// Coroutines of their own rather than coroutine lambdas, whose captures would go with the form
// that holds them while a held answer still waits.
QCoro::Task<QList<FoundCamera>> find(QPointer<ScriptedCameraServices> self)
{
    self->calls.append(QStringLiteral("find"));
    if (self->holdSearch)
        co_await qCoro(self.data(), &ScriptedCameraServices::searchReleased);
    co_return self ? QList<FoundCamera>(self->found) : QList<FoundCamera>();
}

QCoro::Task<CameraProbe> check(QPointer<ScriptedCameraServices> self, NetworkCamera camera,
                               std::optional<QString> password)
{
    self->calls.append(QStringLiteral("test ") + camera.url(password));
    self->tested.append(camera);
    if (self->holdCheck)
        co_await qCoro(self.data(), &ScriptedCameraServices::checkReleased);
    co_return self ? CameraProbe(self->probe) : CameraProbe{};
}

} // namespace

AddNetworkCamera::Services ScriptedCameraServices::services()
{
    QPointer<ScriptedCameraServices> self(this);
    return {
        .find = [self](QObject *) { return find(self); },
        .streams = [self](QUrl device, QString user,
                          QString password) -> QCoro::Task<std::optional<OnvifStreams>> {
            self->calls.append(QStringLiteral("streams ") + device.toString() + u' ' + user + u' ' + password);
            co_return std::optional<OnvifStreams>(self->streams);
        },
        .test = [self](NetworkCamera camera, std::optional<QString> password) {
            return check(self, std::move(camera), std::move(password));
        },
        .add = [self](NetworkCamera camera, std::optional<QString> password) -> QCoro::Task<Result<void>> {
            self->calls.append(QStringLiteral("add ") + camera.url(password));
            if (!self->saved)
                co_return Result<void>(self->saved);
            self->added.append(camera);
            self->addedPasswords.append(password);
            co_return Ok();
        },
    };
}

} // namespace beamup::test
