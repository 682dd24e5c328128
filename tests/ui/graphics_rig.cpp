#include "graphics_rig.h"

#include "platform/qt_serial_port_access.h"
#include "services/overlay/pc_location_feed.h"
#include "services/overlay/serial_gps.h"
#include "services/store/settings_store.h"
#include "state/overlay_controller.h"
#include "ui/graphics/overlay_view.h"

#include "controller_fixture.h"
#include "counting_serial_ports.h"
#include "fake_location_platform.h"
#include "test_folders.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QCoroTask>

namespace beamup::test {

namespace {

// A receiver that never says anything.
class QuietWatch final : public GpsWatch {
public:
    QCoro::Task<> stop() override { co_return; }
};

} // namespace

GraphicsRig::GraphicsRig(Clock &clock, const QVariantMap &style, const QStringList &ports, const QString &source,
                         QObject *parent)
    : QObject(parent)
    , _engine(std::make_unique<FakeEngine>())
    , _platform(std::make_shared<FakeLocationPlatform>())
{
    _settings = QCoro::waitFor(SettingsStore::open(_folder.path()));
    QJsonObject json = OverlayStyle().toJson();
    for (auto field = style.cbegin(); field != style.cend(); ++field)
        json.insert(field.key(), QJsonValue::fromVariant(field.value()));
    QCoro::waitFor(_settings->setOverlayJson(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact))));
    QCoro::waitFor(_settings->setGpsSource(source.isEmpty() ? std::nullopt : std::optional(source)));

    QList<SerialPortInfo> serial;
    for (const QString &port : ports) {
        const QStringList parts = port.split(QLatin1Char('='));
        serial.append({parts.first(), parts.value(1, QStringLiteral("/dev/tty") + parts.first())});
    }
    _ports = std::make_shared<CountingSerialPorts>(std::make_shared<QtSerialPortAccess>(serial));
    _gps = std::make_unique<SerialGps>(_ports);
    PcLocationFeed::Receivers receivers{
        .find = []() -> QCoro::Task<GpsSearch> { co_return GpsSearch{}; },
        .watch = [](const QString &) -> std::unique_ptr<GpsWatch> { return std::make_unique<QuietWatch>(); },
        .ports = [gps = _gps.get()] { return gps->ports(); },
    };
    _feed = std::make_unique<PcLocationFeed>(*_settings, std::make_unique<DeviceLocationFeed>(_platform),
                                             std::move(receivers));
    _controller = std::make_unique<OverlayController>(
        *_engine, *_feed, *_settings, clock, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freeTcpPort())));
    QCoro::waitFor(_controller->init());
    _view = std::make_unique<OverlayView>(*_controller);
}

GraphicsRig::~GraphicsRig() = default;

int GraphicsRig::portListings() const { return _ports->listings(); }

void GraphicsRig::move(double lat, double lon)
{
    if (_platform->stream)
        emit _platform->stream->position(PlatformPosition{.latitude = lat, .longitude = lon});
}

QVariantMap GraphicsRig::stored() const
{
    return QJsonDocument::fromJson(_settings->overlayJson().value_or(QString()).toUtf8()).object().toVariantMap();
}

} // namespace beamup::test
