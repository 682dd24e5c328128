/*
 * Helpers for the view tests. Tile is a connector whose calls finish at once and whose state the
 * test sets; Tiles puts a controller over that one tile, and Broadcast puts one over two fakes
 * with chat and viewers. Notified spies on every notify signal of a view, and the free functions
 * build sample cameras, devices and null checks.
 */
#include "controller_views_rig.h"

#include "no_camera_search.h"

#include <QMetaProperty>

namespace beamup::test {

namespace {

// Given to the controller as its page opener; it reports success without opening anything.
QCoro::Task<bool> openNothing(QUrl)
{
    co_return true;
}

} // namespace

Tile::Tile(QString id, QString kind, QString name) : _id(std::move(id)), _kind(std::move(kind)), _name(std::move(name))
{
}

// The three values change together and are announced once, so a view never sees a mix of old and
// new.
void Tile::set(ConnectionStatus status, std::optional<QString> account, std::optional<QString> attention)
{
    _status = status;
    _account = std::move(account);
    _attention = std::move(attention);
    _notifyChanges();
}

QCoro::Task<Result<void>> Tile::connect()
{
    co_return Ok();
}

QCoro::Task<> Tile::restore()
{
    co_return;
}

QCoro::Task<> Tile::disconnect()
{
    co_return;
}

QCoro::Task<Result<BroadcastStart>> Tile::beginBroadcast(BroadcastInfo)
{
    // Starting a broadcast always fails, so a tile can never go live.
    co_return Err::of(QStringLiteral("Not here."));
}

QCoro::Task<Result<void>> Tile::confirmLive()
{
    co_return Ok();
}

QCoro::Task<> Tile::endBroadcast()
{
    co_return;
}

Tiles::Tiles()
{
    // The controller is built here rather than by the fixture, so the tile is its only built-in
    // connector.
    f.controller = std::make_unique<AppController>(QList<PlatformConnector *>{&tile}, f.engine, f.bonding, &openNothing,
                                                   *f.secure, *f.settings, test::noCameraSearch(), f.clock);
    f.ready();
    views = std::make_unique<ControllerViews>(*f.controller);
}

CustomRtmpConnector *Tiles::addCustom(const DestinationPreset &preset, bool saved)
{
    std::unique_ptr<CustomRtmpConnector> draft = f.controller->draftDestination(preset);
    // An unsaved draft is committed without a key.
    if (saved) {
        const Result<void> stored =
            QCoro::waitFor(draft->save(QStringLiteral("live_0123456789"), std::nullopt, kViewsServer));
        Q_ASSERT(stored);
    }
    CustomRtmpConnector *committed = draft.release();
    const Result<void> taken = ControllerFixture::wait(f.controller->commitDestination(committed));
    Q_ASSERT(taken);
    ControllerFixture::settle();
    return committed;
}

QVariantMap Tiles::destination(const QString &id) const
{
    // Searches the rows in order; an unknown id gives an empty map.
    for (const QVariantMap &row : views->destinations.destinations()->rows()) {
        if (row.value("id") == id)
            return row;
    }
    return {};
}

Broadcast::Broadcast() : yt(f.builtIn("yt", "youtube", "YouTube")), fb(f.builtIn("fb", "facebook", "Facebook"))
{
    for (FakeConnector *connector : {&yt, &fb}) {
        connector->chat = true;
        connector->viewers = true;
    }
    // Chat and viewers are switched on before the controller is made over both fakes.
    f.make();
    views = std::make_unique<ControllerViews>(*f.controller);
}

ControllerViews &Broadcast::v()
{
    return *views;
}

Notified::Notified(QObject *view)
{
    const QMetaObject *meta = view->metaObject();
    // Starts after QObject's own properties, so only the view's properties are watched; the "2"
    // prefix is what Qt's SIGNAL macro adds, which QSignalSpy expects.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal())
            continue;
        const QByteArray signature = "2" + property.notifySignal().methodSignature();
        _watches.push_back({QString::fromLatin1(property.name()),
                            std::make_unique<QSignalSpy>(view, signature.constData())});
    }
}

// The names of the properties whose signal has fired since the last clear.
QStringList Notified::names() const
{
    QStringList names;
    for (const Watch &watch : _watches) {
        if (watch.spy->count() > 0)
            names.append(watch.name);
    }
    return names;
}

void Notified::clear()
{
    for (const Watch &watch : _watches)
        watch.spy->clear();
}

NetworkCamera yard()
{
    NetworkCamera camera;
    camera.id = QStringLiteral("a1b2c3d4e5f6");
    camera.name = QStringLiteral("Yard");
    camera.host = QStringLiteral("127.0.0.1");
    camera.port = 8554;
    camera.path = QStringLiteral("live");
    camera.user = QStringLiteral("admin");
    camera.hasAudio = true;
    return camera;
}

CaptureDevice localCamera(const QString &name)
{
    return {.name = name, .altName = QStringLiteral("@device_pnp_") + name, .kind = DeviceKind::video};
}

bool isNull(const QVariant &value)
{
    // True only for a QVariant holding nullptr, the way QML's null arrives; an invalid QVariant
    // gives false.
    return value.typeId() == QMetaType::Nullptr;
}

} // namespace beamup::test
