#pragma once

#include "controller_fixture.h"
#include "ui/home/controller_views.h"

#include "models/network_camera.h"
#include "services/platforms/custom_rtmp_connector.h"

#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

// What the tests of the controller's views share: a controller over the fixture with its views,
// destinations whose state a test sets, and a record of which properties told of a change.
namespace beamup::test {

// Where the stream-key destinations of these tests would send; nothing is sent.
inline const std::optional<QString> kViewsServer = QStringLiteral("rtmp://127.0.0.1/live");
inline const QString kYardId = QStringLiteral("beamup:net:a1b2c3d4e5f6");

// A destination whose state the test sets; it announces each change as a real one does.
class Tile final : public PlatformConnector {
public:
    Tile(QString id, QString kind, QString name);

    void set(ConnectionStatus status, std::optional<QString> account = {}, std::optional<QString> attention = {});

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] QString kind() const override { return _kind; }
    [[nodiscard]] QString displayName() const override { return _name; }
    [[nodiscard]] std::optional<QString> accountLabel() const override { return _account; }
    [[nodiscard]] std::optional<QString> attentionMessage() const override { return _attention; }
    [[nodiscard]] ConnectionStatus status() const override { return _status; }
    [[nodiscard]] std::optional<AuthPrompt> authPrompt() const override { return std::nullopt; }

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

private:
    QString _id;
    QString _kind;
    QString _name;
    ConnectionStatus _status = ConnectionStatus::disconnected;
    std::optional<QString> _account;
    std::optional<QString> _attention;
};

// The views over a controller whose only built-in destination is a tile the test sets.
struct Tiles {
    Tiles();
    // A stream-key destination of this preset, saved with a key unless `saved` is false, and shown.
    CustomRtmpConnector *addCustom(const DestinationPreset &preset, bool saved);
    // The destinations' row of this id; empty when none.
    [[nodiscard]] QVariantMap destination(const QString &id) const;

    Tile tile{"tv", "youtube", "YouTube"};
    ControllerFixture f;
    std::unique_ptr<ControllerViews> views;
};

// The views over the fixture's controller with built-in YouTube and Facebook destinations that
// deliver comments and viewer counts; `make` is left to the test.
struct Broadcast {
    Broadcast();
    // Makes the views once the controller is made.
    ControllerViews &v();
    AppController &c() { return *f.controller; }

    ControllerFixture f;
    FakeConnector &yt;
    FakeConnector &fb;
    std::unique_ptr<ControllerViews> views;
};

// Which of a view's properties told of a change, by name, once each, in the order of the view's
// properties.
class Notified {
public:
    explicit Notified(QObject *view);
    [[nodiscard]] QStringList names() const;
    void clear();

private:
    struct Watch {
        QString name;
        std::unique_ptr<QSignalSpy> spy;
    };
    std::vector<Watch> _watches;
};

NetworkCamera yard();
CaptureDevice localCamera(const QString &name);
[[nodiscard]] bool isNull(const QVariant &value);

} // namespace beamup::test
