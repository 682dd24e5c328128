/*
 * Tests PcLocationFeed, which picks between serial GPS receivers, scripted by FakeReceivers, and
 * the device location service, backed by FakeLocationPlatform. Each test gets a fresh feed whose
 * source setting decides which path ensureReady takes. The tests then compare the problem text,
 * busy note, chosen port and how often each path was consulted. Stream tests drive a FakeGpsWatch
 * or the fake platform's stream and record positions and problems in arrival order. The last tests
 * run DeviceLocationFeed alone, once on QtLocationPlatform fed NMEA through a buffer.
 */
#include "services/overlay/pc_location_feed.h"

#include "core/log.h"
#include "platform/location_platform.h"
#include "platform/qt_location_platform.h"
#include "services/store/settings_store.h"

#include "fake_location_platform.h"
#include "task_await.h"
#include "test_folders.h"

#include <QBuffer>
#include <QNmeaPositionInfoSource>
#include <QSignalSpy>
#include <QTest>

#include <QCoroSignal>

#include <functional>

using namespace beamup;
using namespace Qt::StringLiterals;

using test::FakeLocationPlatform;

namespace {

// Expected texts are compared whole. The busy and no-access tails follow a port phrase such as
// "COM3 is" or "COM3 and COM5 are", which the rows build.
const QString kNoReceiver =
    u"No GPS receiver found. Plug one in and press Try again, or turn on this PC's location (on GNOME: Settings, Privacy, Location Services)."_s;
const QString kSwitchedOff =
    u"Location is switched off on this device. Turn it on in Settings (on GNOME: Settings, Privacy, Location Services)."_s;
const QString kNotAllowed =
    u"Beamup isn't allowed to use your location. Allow it in Settings to show where you are and nearby weather alerts."_s;
const QString kBusyTail =
    u" in use by another program, so Beamup couldn't check for a GPS receiver there. If yours is on it, close that program (a mapping or radar app, say) and press Try again."_s;
const QString kNoAccessTail =
    u" closed to Beamup, so it couldn't check for a GPS receiver there. If yours is on it, add your user to the dialout group, sign out and back in, and press Try again."_s;

// A receiver's watch that the test drives; its port closes only when the test says so, and
// tells `onClosed` then (the product drops the watch once it is closed).
class FakeGpsWatch final : public GpsWatch {
    Q_OBJECT

public:
    // onClosed runs only when a stop finishes while this watch still exists.
    explicit FakeGpsWatch(std::function<void()> onClosed) : _onClosed(std::move(onClosed)) {}

    bool stopAsked = false;

    // stopAsked is set before any wait, so a test sees the stop began even while the port is held
    // open.
    QCoro::Task<> stop() override
    {
        stopAsked = true;
        // Guards against the watch being deleted while suspended; in that case onClosed is
        // skipped.
        QPointer<FakeGpsWatch> self = this;
        if (!_mayClose)
            co_await qCoro(this, &FakeGpsWatch::mayClose);
        if (self)
            _onClosed();
    }
    // Makes the next stop suspend until letClose.
    void holdPortOpen() { _mayClose = false; }
    void letClose()
    {
        // The flag is set before the signal, so a stop started later also finishes at once.
        _mayClose = true;
        emit mayClose();
    }
    // Emits the GpsWatch event signal as if the receiver had reported it.
    void tell(const GpsEvent &event) { emit this->event(event); }

signals:
    void mayClose();

private:
    std::function<void()> _onClosed;
    bool _mayClose = true;
};

// The serial receivers as a test scripts them: a search answers at once, or when let go.
class FakeReceivers : public QObject {
    Q_OBJECT

public:
    // Each search returns a copy of result. hold makes a search wait for letGo. searches counts
    // every search started, held or not.
    GpsSearch result;
    bool hold = false;
    int searches = 0;
    int portListings = 0;
    QStringList watched;
    // The ports whose watch closed them, in order.
    QStringList closed;
    QPointer<FakeGpsWatch> lastWatch;

    // The three callables capture this, so the fake must outlive the feed that calls them.
    PcLocationFeed::Receivers receivers()
    {
        return {
            .find = [this]() -> QCoro::Task<GpsSearch> {
                // Counted before any wait, so a held search already counts.
                ++searches;
                if (hold)
                    co_await qCoro(this, &FakeReceivers::letGo);
                // Copied when the search ends, not when it starts.
                co_return GpsSearch(result);
            },
            .watch = [this](const QString &port) -> std::unique_ptr<GpsWatch> {
                watched.append(port);
                // The QPointer keeps a watch that outlives the fake from writing into it.
                auto watch = std::make_unique<FakeGpsWatch>([self = QPointer(this), port] {
                    if (self)
                        self->closed.append(port);
                });
                // lastWatch turns null once the feed deletes the watch.
                lastWatch = watch.get();
                return watch;
            },
            .ports = [this]() -> QCoro::Task<QList<SerialPortInfo>> {
                ++portListings;
                // Every listing returns this same single port, so a second listing changes
                // nothing.
                co_return QList<SerialPortInfo>{{u"COM3"_s, u"\\Device\\Serial0"_s}};
            },
        };
    }

signals:
    void letGo();
};

// order interleaves "position" markers with problem messages, in arrival order.
struct Recorded {
    QList<GeoFix> positions;
    QStringList problems;
    QStringList order;
};

// The stream is the connections' context, so they end with it. The shared pointer keeps the record
// alive for the test after that.
std::shared_ptr<Recorded> record(PositionStream &stream)
{
    auto recorded = std::make_shared<Recorded>();
    QObject::connect(&stream, &PositionStream::position, &stream, [recorded](const GeoFix &fix) {
        recorded->positions.append(fix);
        recorded->order.append(u"position"_s);
    });
    QObject::connect(&stream, &PositionStream::problem, &stream, [recorded](const LocationProblem &problem) {
        recorded->problems.append(problem.message);
        recorded->order.append(problem.message);
    });
    return recorded;
}

// NMEA checksum: the XOR of every character between '$' and '*', written as two upper-case hex
// digits, for example 0xa as "0A".
QString nmea(const QString &body)
{
    int sum = 0;
    for (const QChar c : body)
        sum ^= c.unicode();
    return u'$' + body + u'*' + QString::number(sum, 16).rightJustified(2, u'0').toUpper() + u"\r\n"_s;
}

} // namespace

using OptionalText = std::optional<QString>;
// Needed so QTest data columns and QFETCH can hold these types.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(GpsSearch)
Q_DECLARE_METATYPE(LocationPermission)
Q_DECLARE_METATYPE(PlatformPosition)
Q_DECLARE_METATYPE(GeoFix)

class TestLocationFeed : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestFolders> _folders;
    // The platform is shared with the feed, so the test can set its state and read its counters.
    // _feed is declared last and so is destroyed first.
    std::unique_ptr<SettingsStore> _settings;
    std::shared_ptr<FakeLocationPlatform> _platform;
    std::unique_ptr<FakeReceivers> _receivers;
    std::unique_ptr<PcLocationFeed> _feed;

private slots:
    void init()
    {
        // Gives each test a fresh log, so Log::total and Log::since count only its own lines.
        Log::resetForTests(nullptr, true);
        _folders = std::make_unique<test::TestFolders>();
        _settings = QCoro::waitFor(SettingsStore::open(_folders->support()));
        _platform = std::make_shared<FakeLocationPlatform>();
        _receivers = std::make_unique<FakeReceivers>();
        _feed = std::make_unique<PcLocationFeed>(*_settings, std::make_unique<DeviceLocationFeed>(_platform),
                                                 _receivers->receivers());
    }
    void cleanup()
    {
        // Drops the feed before the settings store it was built on.
        _feed.reset();
        _settings.reset();
    }

    // The source chosen by the setting, and what stands in its way.
    void ensureReady_data()
    {
        // setting is the stored source: none for automatic, "windows" for the location service, or
        // a port name.
        QTest::addColumn<OptionalText>("setting");
        QTest::addColumn<GpsSearch>("search");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<LocationPermission>("permission");
        QTest::addColumn<OptionalText>("problem");
        QTest::addColumn<OptionalText>("port");
        QTest::addColumn<OptionalText>("note");
        QTest::addColumn<int>("searches");
        QTest::addColumn<int>("serviceAsked");

        const auto allowed = LocationPermission::whileInUse;
        const GpsSearch none;
        // A GpsSearch lists the found port, then busy ports, then closed ports. A found receiver
        // means the service is never asked.
        QTest::newRow("automatic, receiver found") << OptionalText() << GpsSearch{u"COM4"_s, {u"COM3"_s}, {}} << true << allowed
                                                   << OptionalText() << OptionalText(u"COM4"_s) << OptionalText() << 1 << 0;
        // A busy port gives only a note when the service fallback succeeds.
        QTest::newRow("automatic, one port busy") << OptionalText() << GpsSearch{{}, {u"COM3"_s}, {}} << true << allowed
                                                  << OptionalText() << OptionalText() << OptionalText(u"COM3 is"_s + kBusyTail) << 1 << 1;
        QTest::newRow("automatic, two ports busy")
            << OptionalText() << GpsSearch{{}, {u"COM3"_s, u"COM5"_s}, {}} << true << allowed << OptionalText() << OptionalText()
            << OptionalText(u"COM3 and COM5 are"_s + kBusyTail) << 1 << 1;
        QTest::newRow("automatic, busy and closed ports")
            << OptionalText() << GpsSearch{{}, {u"COM3"_s}, {u"ttyUSB0"_s}} << true << allowed << OptionalText() << OptionalText()
            << OptionalText(u"COM3 is"_s + kBusyTail + u" ttyUSB0 is"_s + kNoAccessTail) << 1 << 1;
        // In automatic mode, nothing found with location off reports no receiver rather than
        // location switched off.
        QTest::newRow("automatic, nothing, location off")
            << OptionalText() << none << false << allowed << OptionalText(kNoReceiver) << OptionalText() << OptionalText() << 1 << 1;
        // A refusal also reports no receiver, and the busy note is kept alongside it.
        QTest::newRow("automatic, nothing, not allowed, busy noted")
            << OptionalText() << GpsSearch{{}, {u"COM3"_s}, {}} << true << LocationPermission::deniedForever << OptionalText(kNoReceiver)
            << OptionalText() << OptionalText(u"COM3 is"_s + kBusyTail) << 1 << 1;
        QTest::newRow("location service") << OptionalText(u"windows"_s) << none << true << LocationPermission::always << OptionalText()
                                          << OptionalText() << OptionalText() << 0 << 1;
        // An undeterminable permission is not treated as a problem.
        QTest::newRow("location service, cannot be determined")
            << OptionalText(u"windows"_s) << none << true << LocationPermission::unableToDetermine << OptionalText() << OptionalText()
            << OptionalText() << 0 << 1;
        QTest::newRow("location service off") << OptionalText(u"windows"_s) << none << false << allowed << OptionalText(kSwitchedOff)
                                              << OptionalText() << OptionalText() << 0 << 1;
        QTest::newRow("location service refused") << OptionalText(u"windows"_s) << none << true << LocationPermission::deniedForever
                                                  << OptionalText(kNotAllowed) << OptionalText() << OptionalText() << 0 << 1;
        // A named port is taken as is: no search, no service query, even with location off.
        QTest::newRow("a port by name") << OptionalText(u"COM7"_s) << none << false << allowed << OptionalText()
                                        << OptionalText(u"COM7"_s) << OptionalText() << 0 << 0;
    }
    void ensureReady()
    {
        QFETCH(OptionalText, setting);
        QFETCH(GpsSearch, search);
        QFETCH(bool, enabled);
        QFETCH(LocationPermission, permission);
        QFETCH(OptionalText, problem);
        QFETCH(OptionalText, port);
        QFETCH(OptionalText, note);
        QFETCH(int, searches);
        QFETCH(int, serviceAsked);

        // The source is set before the fakes are scripted. mark limits the log check to
        // ensureReady's own lines.
        test::await(_feed->setSource(setting));
        _receivers->result = search;
        _platform->enabled = enabled;
        _platform->permissionNow = permission;
        const qint64 mark = Log::total();

        const std::optional<LocationProblem> got = test::await(_feed->ensureReady());
        QCOMPARE(got ? OptionalText(got->message) : OptionalText(), problem);
        QCOMPARE(_feed->port(), port);
        QCOMPARE(_feed->busyNote(), note);
        QCOMPARE(_receivers->searches, searches);
        QCOMPARE(_platform->asked, serviceAsked);
        const QStringList found = Log::since(mark).filter(u"INFO  [location] GPS receiver on "_s);
        // One "GPS receiver on" line only when a search found a port. The named-port row searches
        // nothing, so it logs none.
        QCOMPARE(found.size(), search.port ? 1 : 0);
    }

    // Permission not yet given is asked for once; the answer decides.
    void permissionAskedOnce_data()
    {
        QTest::addColumn<LocationPermission>("answer");
        QTest::addColumn<OptionalText>("problem");
        QTest::newRow("allowed while in use") << LocationPermission::whileInUse << OptionalText();
        QTest::newRow("refused") << LocationPermission::denied << OptionalText(kNotAllowed);
    }
    void permissionAskedOnce()
    {
        QFETCH(LocationPermission, answer);
        QFETCH(OptionalText, problem);
        test::await(_feed->setSource(u"windows"_s));
        // Starting from denied, the feed requests once and the answer alone decides.
        _platform->permissionNow = LocationPermission::denied;
        _platform->answer = answer;
        const std::optional<LocationProblem> got = test::await(_feed->ensureReady());
        QCOMPARE(got ? OptionalText(got->message) : OptionalText(), problem);
        QCOMPARE(_platform->requests, 1);
    }

    void setSourceNoneIsAutomatic()
    {
        test::await(_feed->setSource(u"COM3"_s));
        QCOMPARE(_feed->source(), OptionalText(u"COM3"_s));
        // Clearing the source returns to automatic and removes the stored setting.
        test::await(_feed->setSource(std::nullopt));
        QCOMPARE(_feed->source(), OptionalText());
        QCOMPARE(_settings->gpsSource(), OptionalText());
    }

    // The serial ports are listed only when asked, kept, and told only when they changed.
    void portsListedWhenAsked()
    {
        QSignalSpy changed(_feed.get(), &PcLocationFeed::portsChanged);
        // Nothing is listed until refreshPorts, and ensureReady never lists.
        QCOMPARE(_feed->ports(), QList<SerialPortInfo>());
        test::await(_feed->ensureReady());
        QCOMPARE(_receivers->portListings, 0);
        test::await(_feed->refreshPorts());
        QCOMPARE(_feed->ports(), (QList<SerialPortInfo>{{u"COM3"_s, u"\\Device\\Serial0"_s}}));
        QCOMPARE(changed.count(), 1);
        test::await(_feed->refreshPorts());
        // A second refresh lists again but gets the same ports, so portsChanged stays at one.
        QCOMPARE(_receivers->portListings, 2);
        QCOMPARE(changed.count(), 1);
    }

    // A receiver's statuses come as problems on the open stream, worded with its port, and
    // positions flow again after them.
    void receiverEventsOnOneStream()
    {
        test::await(_feed->setSource(u"COM4"_s));
        // A named port needs no search and reports no problem.
        QVERIFY(!test::await(_feed->ensureReady()));
        const std::unique_ptr<PositionStream> stream = _feed->watch();
        const auto recorded = record(*stream);
        QCOMPARE(_receivers->watched, QStringList{u"COM4"_s});
        // The choice changing later doesn't touch the running stream's wording.
        test::await(_feed->setSource(u"COM9"_s));

        // Latitude, longitude, speed and heading, as the fix fields are read at 717 to 721.
        const GeoFix fix{35.2, -97.4, 3.0, 90.0};
        FakeGpsWatch &watch = *_receivers->lastWatch;
        // Each status becomes a problem worded with the stream's port. A fix after a status is
        // still delivered.
        watch.tell(GpsSearching{});
        watch.tell(GpsFixed{fix});
        watch.tell(GpsBusy{});
        watch.tell(GpsLost{});
        watch.tell(GpsNoAccess{});
        watch.tell(GpsFixed{fix});
        QCOMPARE(recorded->order,
                 (QStringList{
                     u"The GPS receiver on COM4 is on but hasn't found satellites yet. It needs a view of the sky; the first time can take a few minutes."_s,
                     u"position"_s,
                     u"Another program is using the GPS receiver on COM4, and only one can at a time. Close it (a mapping or radar app, say); Beamup keeps trying."_s,
                     u"Can't hear a GPS receiver on COM4. Check it's plugged in; Beamup keeps trying."_s,
                     u"Beamup isn't allowed to open the GPS receiver on COM4. Add your user to the dialout group, then sign out and back in; Beamup keeps trying."_s,
                     u"position"_s}));
        QCOMPARE(recorded->positions, (QList<GeoFix>{fix, fix}));

        test::await(stream->cancel());
        // Cancelling stops the watch, which closes COM4 exactly once.
        QCOMPARE(_receivers->closed, QStringList{u"COM4"_s});
    }

    // "Try again" right after the stream of a receiver ended: the search waits until that
    // receiver's port is closed, so it can't find this app's own port busy.
    void searchWaitsForTheOldReader_data()
    {
        QTest::addColumn<bool>("awaitCancel");
        QTest::newRow("stream cancelled") << true;
        QTest::newRow("stream dropped") << false;
    }
    // Either way the old watch is asked to stop at once but keeps its port until letClose.
    void searchWaitsForTheOldReader()
    {
        QFETCH(bool, awaitCancel);
        _receivers->result = GpsSearch{u"COM4"_s, {}, {}};
        QVERIFY(!test::await(_feed->ensureReady()));
        std::unique_ptr<PositionStream> stream = _feed->watch();
        QPointer<FakeGpsWatch> old = _receivers->lastWatch;
        old->holdPortOpen();

        if (awaitCancel)
            QCoro::connect(stream->cancel(), this, [] {});
        stream.reset();
        QVERIFY(old && old->stopAsked);

        bool ready = false;
        QCoro::connect(_feed->ensureReady(), this, [&](std::optional<LocationProblem>) { ready = true; });
        // After 50 ms only the first search has run and ensureReady is still waiting.
        QTest::qWait(50);
        QCOMPARE(_receivers->searches, 1);
        QVERIFY(!ready);

        old->letClose();
        // Closing the old port lets the second search run and find COM4 again.
        QTRY_VERIFY(ready);
        QCOMPARE(_receivers->searches, 2);
        QCOMPARE(_feed->port(), OptionalText(u"COM4"_s));
    }

    // A source picked while a search is still under way is used when the search ends.
    void sourcePickedDuringAStart()
    {
        _receivers->result = GpsSearch{u"COM4"_s, {}, {}};
        _receivers->hold = true;
        bool ready = false;
        std::optional<LocationProblem> outcome;
        QCoro::connect(_feed->ensureReady(), this, [&](std::optional<LocationProblem> problem) {
            outcome = problem;
            ready = true;
        });
        // The search started synchronously inside ensureReady and is now held.
        QCOMPARE(_receivers->searches, 1);
        test::await(_feed->setSource(u"windows"_s));
        emit _receivers->letGo();
        QTRY_VERIFY(ready);
        // The source set during the search wins: COM4 is discarded, the service is asked once, and
        // no second search runs.
        QCOMPARE(outcome, std::optional<LocationProblem>());
        QCOMPARE(_feed->port(), OptionalText());
        QCOMPARE(_platform->asked, 1);
        QCOMPARE(_receivers->searches, 1);
    }

    // Positions of the location service: speed only when it is known, heading only when given.
    void devicePositions_data()
    {
        QTest::addColumn<PlatformPosition>("position");
        QTest::addColumn<GeoFix>("fix");

        // By these rows, a negative third number gives no heading. A zero speed is kept only with
        // a positive fifth number (row two), while 12.5 is kept with a zero fifth (row three).
        QTest::newRow("speed unknown") << PlatformPosition{35.2, -97.4, -1, 0, 0} << GeoFix{35.2, -97.4, {}, {}};
        QTest::newRow("standing, speed known") << PlatformPosition{35.2, -97.4, 0, 0, 1.5} << GeoFix{35.2, -97.4, 0.0, 0.0};
        QTest::newRow("moving, accuracy unknown") << PlatformPosition{35.2, -97.4, 271.5, 12.5, 0} << GeoFix{35.2, -97.4, 12.5, 271.5};
        QTest::newRow("negative accuracy") << PlatformPosition{1, 2, -0.5, 0, -1} << GeoFix{1, 2, {}, {}};
    }
    void devicePositions()
    {
        QFETCH(PlatformPosition, position);
        QFETCH(GeoFix, fix);
        // Runs the device feed alone, without PcLocationFeed, and feeds it through the fake
        // platform's stream.
        DeviceLocationFeed device(_platform);
        const std::unique_ptr<PositionStream> stream = device.watch();
        const auto recorded = record(*stream);
        emit _platform->stream->position(position);
        QCOMPARE(recorded->positions, QList<GeoFix>{fix});
    }

    void deviceStreamFailure()
    {
        const qint64 mark = Log::total();
        // With no port and no ensureReady, the stream comes from the location service.
        const std::unique_ptr<PositionStream> stream = _feed->watch();
        const auto recorded = record(*stream);
        emit _platform->stream->failed(u"ClosedError"_s);
        emit _platform->stream->position(PlatformPosition{1, 2, -1, 0, 0});
        // A failure becomes one problem and one warning, and positions keep flowing after it.
        QCOMPARE(recorded->order, (QStringList{u"Couldn't find where you are. Check that location is on."_s, u"position"_s}));
        QCOMPARE(Log::since(mark).filter(u"WARN  [location] position stream: ClosedError"_s).size(), 1);
        test::await(stream->cancel());
        // Cancelling releases the platform stream.
        QVERIFY(!_platform->stream);
    }

    // The service through QtPositioning, fed RMC sentences by Qt's own NMEA source.
    void qtPositioningSource()
    {
        QBuffer nmeaInput;
        // A read-write buffer: write appends at the end, then seek moves back so the NMEA source
        // reads what was just written.
        nmeaInput.open(QIODevice::ReadWrite);
        auto platform = std::make_shared<QtLocationPlatform>([&](QObject *parent) {
            auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::RealTimeMode, parent);
            source->setDevice(&nmeaInput);
            return source;
        });
        DeviceLocationFeed device(platform);
        QCOMPARE(test::await(device.ensureReady()), std::optional<LocationProblem>());

        const std::unique_ptr<PositionStream> stream = device.watch();
        const auto recorded = record(*stream);
        const qint64 at = nmeaInput.pos();
        // An RMC sentence with status A. 4807.038 N is 48 + 7.038/60 = 48.1173, and 01131.000 W is
        // -(11 + 31/60) = -11.5167.
        nmeaInput.write(nmea(u"GPRMC,123519,A,4807.038,N,01131.000,W,022.4,084.4,230394,003.1,W"_s).toLatin1());
        nmeaInput.seek(at);
        QTRY_COMPARE(recorded->positions.size(), 1);
        const GeoFix fix = recorded->positions.first();
        QVERIFY(qFuzzyCompare(fix.lat, 48.1173));
        QVERIFY(qFuzzyCompare(fix.lon, -11.516666666666667));
        // 22.4 knots at 0.514444 m/s per knot is about 11.52 m/s.
        QVERIFY(fix.speed && std::abs(*fix.speed - 22.4 * 0.514444) < 0.01);
        QVERIFY(fix.heading && qFuzzyCompare(*fix.heading, 84.4));
    }

    void qtPositioningWithoutSource()
    {
        // A factory that gives no source makes ensureReady report location switched off.
        DeviceLocationFeed device(std::make_shared<QtLocationPlatform>([](QObject *) { return nullptr; }));
        QCOMPARE(test::await(device.ensureReady()), std::optional(LocationProblem{kSwitchedOff}));
    }
};

// A core application with an event loop, enough for the coroutines, signals and timers here.
QTEST_GUILESS_MAIN(TestLocationFeed)
#include "test_location_feed.moc"
