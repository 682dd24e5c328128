/*
 * Picks where the graphics get positions from: a serial GPS receiver or the location service
 * behind _device. ensureReady waits for the receivers of cancelled streams to stop, then resolves
 * the setting (location service, a named port, or an automatic search) and records the port and
 * the busy note. watch uses that record, so it follows ensureReady. Two counters let a newer start
 * or a changed setting overrule an older result.
 */
#include "services/overlay/pc_location_feed.h"

#include "core/detach.h"

#include "core/log.h"
#include "services/store/settings_store.h"

#include <QPointer>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace beamup {

namespace {

const QString kTag = u"location"_s;
// Replaces whatever problem the location service reported when the automatic search also found no
// receiver.
const QString kNoReceiver =
    u"No GPS receiver found. Plug one in and press Try again, or turn on this PC's location (on GNOME: Settings, Privacy, Location Services)."_s;

// "COM3 is" or "COM3 and COM5 are".
QString portsAre(const QStringList &ports)
{
    // [COM3] gives "COM3 is"; [COM3, COM5] gives "COM3 and COM5 are".
    return ports.join(u" and "_s) + (ports.size() == 1 ? u" is"_s : u" are"_s);
}

// What an automatic search that found no receiver tells about the ports it couldn't look at.
std::optional<QString> noteOf(const GpsSearch &search)
{
    QStringList sentences;
    if (!search.busy.isEmpty()) {
        sentences.append(portsAre(search.busy)
                         + u" in use by another program, so Beamup couldn't check for a GPS receiver there. If yours is on it, close that program (a mapping or radar app, say) and press Try again."_s);
    }
    if (!search.noAccess.isEmpty()) {
        sentences.append(portsAre(search.noAccess)
                         + u" closed to Beamup, so it couldn't check for a GPS receiver there. If yours is on it, add your user to the dialout group, sign out and back in, and press Try again."_s);
    }
    // With both lists empty there is nothing to say, so no note; otherwise the sentences are
    // joined by a space.
    if (sentences.isEmpty())
        return std::nullopt;
    return sentences.join(u' ');
}

std::variant<GeoFix, LocationProblem> reportOf(const GpsEvent &event, const QString &port)
{
    // A fix passes through as a position; every other event becomes a problem that names the port.
    if (const auto *fixed = std::get_if<GpsFixed>(&event))
        return fixed->fix;
    if (std::holds_alternative<GpsSearching>(event)) {
        return LocationProblem{u"The GPS receiver on "_s + port
                               + u" is on but hasn't found satellites yet. It needs a view of the sky; the first time can take a few minutes."_s};
    }
    if (std::holds_alternative<GpsBusy>(event)) {
        return LocationProblem{u"Another program is using the GPS receiver on "_s + port
                               + u", and only one can at a time. Close it (a mapping or radar app, say); Beamup keeps trying."_s};
    }
    if (std::holds_alternative<GpsNoAccess>(event)) {
        return LocationProblem{u"Beamup isn't allowed to open the GPS receiver on "_s + port
                               + u". Add your user to the dialout group, then sign out and back in; Beamup keeps trying."_s};
    }
    return LocationProblem{u"Can't hear a GPS receiver on "_s + port + u". Check it's plugged in; Beamup keeps trying."_s};
}

} // namespace

// The events of a serial receiver as positions and problems, worded with the port in use when
// the stream began.
class PcLocationFeed::_SerialStream final : public PositionStream {
public:
    _SerialStream(PcLocationFeed *feed, std::shared_ptr<GpsWatch> watch, const QString &port)
        : _feed(feed)
        , _watch(std::move(watch))
    {
        // Each receiver event is converted on arrival and re-emitted on this stream as a position
        // or a problem.
        connect(_watch.get(), &GpsWatch::event, this, [this, port](const GpsEvent &event) {
            const auto report = reportOf(event, port);
            if (const auto *fix = std::get_if<GeoFix>(&report))
                emit position(*fix);
            else
                emit problem(std::get<LocationProblem>(report));
        });
    }

    ~_SerialStream() override
    {
        // A stream destroyed without cancel still retires its receiver through the feed; after
        // cancel, _watch is null.
        if (_watch && _feed)
            detach(_feed->_retire(std::move(_watch)), kTag, QStringLiteral("closing a GPS receiver"));
    }

    QCoro::Task<> cancel() override
    {
        // Taking the watch out makes a second cancel, and the destructor, do nothing.
        const std::shared_ptr<GpsWatch> watch = std::exchange(_watch, nullptr);
        if (!watch)
            co_return;
        disconnect(watch.get(), nullptr, this, nullptr);
        const QPointer<PcLocationFeed> feed = _feed;
        if (feed)
            co_await feed->_retire(watch);
        else
            co_await watch->stop();
    }

private:
    QPointer<PcLocationFeed> _feed;
    std::shared_ptr<GpsWatch> _watch;
};

PcLocationFeed::Receivers PcLocationFeed::Receivers::of(const SerialGps &gps)
{
    // The lambdas hold gps by reference, which is why it must outlive the feed.
    return Receivers{
        .find = [&gps] { return gps.find(); },
        .watch = [&gps](const QString &port) { return gps.watch(port); },
        .ports = [&gps] { return gps.ports(); },
    };
}

PcLocationFeed::PcLocationFeed(SettingsStore &settings, std::unique_ptr<LocationFeed> device, Receivers receivers,
                               QObject *parent)
    : QObject(parent)
    , _settings(settings)
    , _device(std::move(device))
    , _receivers(std::move(receivers))
{
}

PcLocationFeed::~PcLocationFeed() = default;

std::optional<QString> PcLocationFeed::source() const { return _settings.gpsSource(); }

QCoro::Task<> PcLocationFeed::setSource(std::optional<QString> source)
{
    // Bumped before the store is written, so an ensureReady whose choice was under way sees a new
    // generation when that choice completes and chooses again.
    ++_choiceGeneration;
    co_await _settings.setGpsSource(std::move(source));
}

QCoro::Task<> PcLocationFeed::refreshPorts()
{
    // One listing at a time: the page asks every few seconds, and a listing may take that long.
    if (_listingPorts || !_receivers.ports)
        co_return;
    _listingPorts = true;
    const QPointer<PcLocationFeed> self = this;
    QList<SerialPortInfo> ports = co_await _receivers.ports();
    // If the feed was destroyed during the listing, no member may be touched.
    if (!self)
        co_return;
    _listingPorts = false;
    if (ports == _ports)
        co_return;
    _ports = std::move(ports);
    emit portsChanged();
}

QCoro::Task<std::optional<LocationProblem>> PcLocationFeed::ensureReady()
{
    const QPointer<PcLocationFeed> self = this;
    // Each start takes a new number; an older start still running sees the mismatch and leaves its
    // result unstored.
    const quint64 start = ++_readyGeneration;
    _port.reset();
    _busyNote.reset();

    // Stops retired receivers one by one; _retire may already have removed an entry, and removeOne
    // then finds nothing.
    while (!_closing.isEmpty()) {
        const std::shared_ptr<GpsWatch> watch = _closing.first();
        co_await watch->stop();
        if (!self)
            co_return std::nullopt;
        _closing.removeOne(watch);
    }

    for (;;) {
        const quint64 choice = _choiceGeneration;
        const Choice chosen = co_await _choose();
        // After a newer ensureReady, or once the feed is gone, the problem is handed back but
        // nothing is stored.
        if (!self || start != _readyGeneration)
            co_return chosen.problem;
        // The user picked another source while this one was being made ready: use that one.
        if (choice != _choiceGeneration)
            continue;
        _port = chosen.port;
        _busyNote = chosen.busyNote;
        co_return chosen.problem;
    }
}

std::unique_ptr<PositionStream> PcLocationFeed::watch()
{
    // Without a chosen port the location service streams; otherwise a new watch of that port is
    // wrapped.
    if (!_port)
        return _device->watch();
    return std::make_unique<_SerialStream>(this, std::shared_ptr<GpsWatch>(_receivers.watch(*_port)), *_port);
}

QCoro::Task<PcLocationFeed::Choice> PcLocationFeed::_choose()
{
    const std::optional<QString> setting = _settings.gpsSource();
    // A setting equal to kLocationService means the location service, whose own readiness check
    // supplies the problem.
    if (setting == kLocationService)
        co_return Choice{.port = std::nullopt, .busyNote = std::nullopt, .problem = co_await _device->ensureReady()};
    // Any other stored value is used as a port name as is, without probing it.
    if (setting)
        co_return Choice{.port = setting, .busyNote = std::nullopt, .problem = std::nullopt};
    co_return co_await _search();
}

QCoro::Task<PcLocationFeed::Choice> PcLocationFeed::_search()
{
    const QPointer<PcLocationFeed> self = this;
    const GpsSearch search = co_await _receivers.find();
    if (!self)
        co_return Choice{};
    if (search.port) {
        Log::i(kTag, u"GPS receiver on "_s + *search.port);
        co_return Choice{.port = search.port, .busyNote = std::nullopt, .problem = std::nullopt};
    }
    Choice choice{.port = std::nullopt, .busyNote = noteOf(search), .problem = std::nullopt};
    // The location service is the fallback; the note stays, and any problem it reports becomes the
    // no-receiver text.
    if (co_await _device->ensureReady())
        choice.problem = LocationProblem{kNoReceiver};
    co_return choice;
}

QCoro::Task<> PcLocationFeed::_retire(std::shared_ptr<GpsWatch> watch)
{
    const QPointer<PcLocationFeed> self = this;
    // Listed before stopping, so an ensureReady started meanwhile waits for this port too.
    _closing.append(watch);
    co_await watch->stop();
    if (self)
        _closing.removeOne(watch);
}

} // namespace beamup
