/*
 * Checks ControllerView, which turns an AppController's state into QVariant maps, lists and plain
 * values for the screens and sends signals when they change. Two rigs build it: Tiles gives the
 * controller one Tile destination the test sets by hand, plus stream-key destinations it adds.
 * Broadcast uses the fixture's fake YouTube and Facebook connectors, so a broadcast can start,
 * report viewers and deliver comments. Tests bring the fixture ready, or ready to go, before
 * reading the view, settle queued work after operations and stop any broadcast they began. Several
 * check that viewer counts, comments, the mic level and preview pictures raise their own signals
 * and not changed.
 */
#include "controller_fixture.h"

#include "fake_clock.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "test_folders.h"
#include "ui/controller_view.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;
using Number = std::optional<double>;

// The network-camera id as the view lists it: a prefix plus the camera's own id;
// removeNetworkCamera accepts only this prefixed form.
const QString kYardId = QStringLiteral("beamup:net:a1b2c3d4e5f6");
// Where the stream-key destinations of these tests would send; nothing is sent.
const std::optional<QString> kServer = QStringLiteral("rtmp://127.0.0.1/live");

// A destination whose state the test sets; it announces each change as a real one does.
class Tile final : public PlatformConnector {
public:
    // A new Tile starts disconnected, with no account and no warning.
    Tile(QString id, QString kind, QString name) : _id(std::move(id)), _kind(std::move(kind)), _name(std::move(name)) {}

    // All three fields are replaced together, so leaving account or attention out clears what was
    // there before.
    void set(ConnectionStatus status, Text account = {}, Text attention = {})
    {
        _status = status;
        _account = std::move(account);
        _attention = std::move(attention);
        _notifyChanges();
    }

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] QString kind() const override { return _kind; }
    [[nodiscard]] QString displayName() const override { return _name; }
    [[nodiscard]] std::optional<QString> accountLabel() const override { return _account; }
    [[nodiscard]] std::optional<QString> attentionMessage() const override { return _attention; }
    [[nodiscard]] ConnectionStatus status() const override { return _status; }
    [[nodiscard]] std::optional<AuthPrompt> authPrompt() const override { return std::nullopt; }

    // Signing in succeeds at once, and every attempt to begin a broadcast fails, so tests built on
    // Tile never go live.
    [[nodiscard]] QCoro::Task<Result<void>> connect() override { co_return Ok(); }
    QCoro::Task<> restore() override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo) override
    {
        co_return Err::of(QStringLiteral("Not here."));
    }
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override { co_return Ok(); }
    QCoro::Task<> endBroadcast() override { co_return; }

private:
    QString _id;
    QString _kind;
    QString _name;
    ConnectionStatus _status = ConnectionStatus::disconnected;
    Text _account;
    Text _attention;
};

// The URL opener handed to the controller; it reports success and opens nothing.
QCoro::Task<bool> openNothing(QUrl)
{
    co_return true;
}

// The view over a controller whose only built-in destination is a tile the test sets.
struct Tiles {
    Tiles()
    {
        // Replaces the fixture's controller before ready() with one whose only built-in
        // destination is tile; tile is declared before f, so it outlives the controller that
        // points at it.
        f.controller = std::make_unique<AppController>(QList<PlatformConnector *>{&tile}, f.engine, &openNothing,
                                                       *f.secure, *f.settings, test::noCameraSearch(), f.clock);
        f.ready();
        view = std::make_unique<ControllerView>(*f.controller);
    }
    // A stream-key destination of this preset, saved with a key unless `saved` is false, and shown.
    CustomRtmpConnector *addCustom(const DestinationPreset &preset, bool saved)
    {
        // The draft is saved with a key before it is committed when saved is true; an unsaved one
        // is shown as disconnected.
        std::unique_ptr<CustomRtmpConnector> draft = f.controller->draftDestination(preset);
        if (saved) {
            const Result<void> stored =
                QCoro::waitFor(draft->save(QStringLiteral("live_0123456789"), std::nullopt, kServer));
            // Q_ASSERT checks only in debug builds.
            Q_ASSERT(stored);
        }
        // The draft is released from its unique_ptr and handed to the controller as a raw pointer,
        // which is also what the test keeps.
        CustomRtmpConnector *committed = draft.release();
        ControllerFixture::wait(f.controller->commitDestination(committed));
        ControllerFixture::settle();
        return committed;
    }
    // Looks the destination up by id in the view's list and gives an empty map when it is not
    // listed, so the comparison fails with both maps shown.
    [[nodiscard]] QVariantMap destination(const QString &id) const
    {
        for (const QVariant &entry : view->destinations()) {
            if (entry.toMap().value("id") == id)
                return entry.toMap();
        }
        return {};
    }

    Tile tile{"tv", "youtube", "YouTube"};
    ControllerFixture f;
    std::unique_ptr<ControllerView> view;
};

// The view over the fixture's controller with built-in YouTube and Facebook destinations that
// deliver comments and viewer counts.
struct Broadcast {
    // f is declared before yt and fb, so the fixture exists when builtIn runs in the member
    // initializers.
    Broadcast() : yt(f.builtIn("yt", "youtube", "YouTube")), fb(f.builtIn("fb", "facebook", "Facebook"))
    {
        for (FakeConnector *connector : {&yt, &fb}) {
            connector->chat = true;
            connector->viewers = true;
        }
        // Each test then calls ready or readyToGo itself before reading the view.
        f.make();
        view = std::make_unique<ControllerView>(*f.controller);
    }
    AppController &c() { return *f.controller; }

    ControllerFixture f;
    FakeConnector &yt;
    FakeConnector &fb;
    std::unique_ptr<ControllerView> view;
};

// A network camera with a user name; devices() stores its password separately in the secure store.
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
    // The view reports altName as the camera's id, for example "@device_pnp_Front".
    return {.name = name, .altName = QStringLiteral("@device_pnp_") + name, .kind = DeviceKind::video};
}

QVariantMap device(const QString &id, const QString &name, bool isNetwork, bool isCameraSound, bool isTest)
{
    return {{"id", id}, {"name", name}, {"isNetwork", isNetwork}, {"isCameraSound", isCameraSound}, {"isTest", isTest}};
}

bool isNull(const QVariant &value)
{
    // The view gives "none" as a QVariant holding nullptr, which is not the same as an invalid
    // QVariant.
    return value.typeId() == QMetaType::Nullptr;
}

LiveStatus status(LivePhase phase, std::chrono::milliseconds elapsed, Number fps, Text bitrate)
{
    // Starting from idle keeps every field the caller does not set at its idle value.
    LiveStatus made = LiveStatus::idle();
    made.phase = phase;
    made.elapsed = elapsed;
    made.fps = fps;
    made.bitrate = std::move(bitrate);
    return made;
}

} // namespace

class TestControllerView : public QObject {
    Q_OBJECT

private slots:
    // The devices as the pickers get them: never a network camera's address, which holds the
    // camera's password.
    void devices_data()
    {
        QTest::addColumn<bool>("pcCameras");
        QTest::addColumn<QVariantList>("cameras");
        QTest::addColumn<QVariantList>("microphones");
        QTest::addColumn<QVariantMap>("camera");
        QTest::addColumn<QVariantMap>("microphone");

        const QVariantMap front = device("@device_pnp_Front", "Front", false, false, false);
        const QVariantMap yardCamera = device(kYardId, "Yard", true, false, false);
        const QVariantMap sound = device(CaptureDevice::kCameraSoundId, "The camera's own sound", false, true, false);
        const QVariantMap silence =
            device(CaptureDevice::kSilenceId, "Silence (no microphone found)", false, false, true);
        const QVariantMap testPicture =
            device(CaptureDevice::kTestPictureId, "Test picture (no camera found)", false, false, true);
        // The engine also lists the test picture, but with a real camera present only Front and
        // Yard are offered; the yard camera has sound, so its own sound is offered and chosen next
        // to silence.
        QTest::newRow("network camera with sound chosen")
            << true << QVariantList{front, yardCamera} << QVariantList{sound, silence} << yardCamera << sound;
        // With no devices set, the pickers fall back to the test picture and silence, and these
        // are chosen.
        QTest::newRow("nothing plugged in") << false << QVariantList{testPicture} << QVariantList{silence}
                                            << testPicture << silence;
    }
    void devices()
    {
        QFETCH(bool, pcCameras);
        QFETCH(QVariantList, cameras);
        QFETCH(QVariantList, microphones);
        QFETCH(QVariantMap, camera);
        QFETCH(QVariantMap, microphone);

        ControllerFixture f;
        if (pcCameras) {
            f.engine.devices =
                QList<CaptureDevice>{localCamera("Front"), CaptureDevice::testPicture(), CaptureDevice::silence()};
            QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
            // The password is stored under "netcam." plus the camera id; the loop below checks
            // that no value in either list contains it.
            QCoro::waitFor(f.secure->write("netcam.a1b2c3d4e5f6", "camera-password"));
            QCoro::waitFor(f.settings->setCameraId(kYardId));
            // The probe must report audio for the camera's own sound to be offered.
            f.engine.probes[kYardId].hasAudio = true;
            f.engine.probes[kYardId].modes.append(CameraMode{.codec = "h264",
                                                             .pixelFormat = std::nullopt,
                                                             .width = 1920,
                                                             .height = 1080,
                                                             .maxFps = 25,
                                                             .minFps = 25});
        }
        f.ready();
        ControllerView view(*f.controller);

        QCOMPARE(view.cameras(), cameras);
        QCOMPARE(view.microphones(), microphones);
        QCOMPARE(view.camera(), QVariant(camera));
        QCOMPARE(view.microphone(), QVariant(microphone));
        // Every value of every entry is scanned, so a password leaking into the id or the name
        // both fail.
        for (const QVariant &entry : view.cameras() + view.microphones()) {
            for (const QVariant &value : entry.toMap())
                QVERIFY(!value.toString().contains("camera-password"));
        }
    }

    // The chosen camera and microphone are null when none is chosen, and the texts that may be
    // absent are empty.
    void nothingChosen()
    {
        ControllerFixture f;
        // Listing fails: the error's first text becomes the notice, and there is neither camera
        // nor microphone.
        f.engine.devices = std::unexpected(AppError{"The devices could not be listed.", "timed out", false});
        f.ready();
        ControllerView view(*f.controller);

        QVERIFY(isNull(view.camera()));
        QVERIFY(isNull(view.microphone()));
        QCOMPARE(view.cameras(), QVariantList());
        QCOMPARE(view.notice(), QStringLiteral("The devices could not be listed."));
        QCOMPARE(view.streamQuality(), QString());
        QCOMPARE(view.cameraProblem(), QString());
        QCOMPARE(view.fatalError(), QString());
        QVERIFY(!view.loading());
    }

    // Each destination's map follows its own state.
    void destinations_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QVariantMap>("expected");

        const auto tile = [](const QString &status, const QString &account, const QString &attention, bool enabled) {
            return QVariantMap{{"id", "tv"},
                               {"kind", "youtube"},
                               {"displayName", "YouTube"},
                               {"status", status},
                               {"accountLabel", account},
                               {"attentionMessage", attention},
                               {"isCustom", false},
                               {"enabled", enabled},
                               {"pressHint", ""}};
        };
        // Stream-key maps leave the id out; it is only known once the controller creates the
        // destination, and the test adds it later.
        const auto custom = [](const QString &kind, const QString &name, const QString &status, const QString &account,
                               bool enabled, const QString &pressHint) {
            return QVariantMap{{"kind", kind},
                               {"displayName", name},
                               {"status", status},
                               {"accountLabel", account},
                               {"attentionMessage", ""},
                               {"isCustom", true},
                               {"enabled", enabled},
                               {"pressHint", pressHint}};
        };
        // Only the rows that call toggleDestination show the tile enabled; connected without an
        // account name gives an empty label.
        QTest::newRow("not signed in") << "disconnected" << tile("disconnected", "", "", false);
        QTest::newRow("signing in") << "connecting" << tile("connecting", "", "", false);
        QTest::newRow("signed in, switched on") << "connected" << tile("connected", "Storm Chaser TV", "", true);
        QTest::newRow("signed in without an account name") << "connected, no name" << tile("connected", "", "", false);
        QTest::newRow("refused, with a warning")
            << "needsReconnect" << tile("needsReconnect", "", "Sign in again before the stream.", true);
        QTest::newRow("stream key, nothing to press")
            << "kick" << custom("kick", "Kick", "connected", "Stream key saved", true, "");
        // Instagram's account label tells that a new key is needed each stream, and its press hint
        // names the service.
        QTest::newRow("stream key, a button to press on the service")
            << "instagram"
            << custom("instagram", "Instagram", "connected", "Asks for a new key each stream", true, "Instagram");
        // An unsaved stream-key destination shows as disconnected yet enabled.
        QTest::newRow("stream key not set up")
            << "other unsaved" << custom("custom", "Other", "disconnected", "", true, "");
    }
    void destinations()
    {
        QFETCH(QString, which);
        QFETCH(QVariantMap, expected);

        Tiles t;
        QString id = QStringLiteral("tv");
        if (which == "connecting")
            t.tile.set(ConnectionStatus::connecting);
        if (which == "connected") {
            t.tile.set(ConnectionStatus::connected, QStringLiteral("Storm Chaser TV"));
            ControllerFixture::wait(t.f.controller->toggleDestination("tv", true));
        }
        if (which == "connected, no name")
            t.tile.set(ConnectionStatus::connected);
        if (which == "needsReconnect") {
            t.tile.set(ConnectionStatus::needsReconnect, std::nullopt,
                       QStringLiteral("Sign in again before the stream."));
            ControllerFixture::wait(t.f.controller->toggleDestination("tv", true));
        }
        if (which == "kick")
            id = t.addCustom(DestinationPreset::kick(), true)->id();
        if (which == "instagram")
            id = t.addCustom(DestinationPreset::instagram(), true)->id();
        if (which == "other unsaved")
            id = t.addCustom(DestinationPreset::other(), false)->id();
        // The id of a stream-key destination is known only after it is added, so it joins the
        // expected map here.
        expected.insert("id", id);

        QCOMPARE(t.destination(id), expected);
    }

    // A change a destination reports by itself, without the controller, reaches the screens.
    void destinationChangesOnItsOwn_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");

        QTest::newRow("sign-in begins") << "connecting" << "status" << QVariant("connecting");
        QTest::newRow("account named") << "account" << "accountLabel" << QVariant("Storm Chaser TV");
        QTest::newRow("warning") << "attention" << "attentionMessage" << QVariant("Your token expires soon.");
        QTest::newRow("stream-key destination added later, then its key saved") << "key saved" << "status"
                                                                                << QVariant("connected");
    }
    void destinationChangesOnItsOwn()
    {
        QFETCH(QString, change);
        QFETCH(QString, field);
        QFETCH(QVariant, value);

        Tiles t;
        QString id = QStringLiteral("tv");
        // The stream-key destination is added before the spy exists, so only its later key save is
        // counted.
        CustomRtmpConnector *added = change == "key saved" ? t.addCustom(DestinationPreset::other(), false) : nullptr;
        QSignalSpy changes(t.view.get(), &ControllerView::changed);

        if (change == "connecting")
            t.tile.set(ConnectionStatus::connecting);
        if (change == "account")
            t.tile.set(ConnectionStatus::connected, QStringLiteral("Storm Chaser TV"));
        if (change == "attention")
            t.tile.set(ConnectionStatus::connected, std::nullopt, QStringLiteral("Your token expires soon."));
        if (added) {
            id = added->id();
            // The key is saved on the destination directly, without the controller, and must still
            // reach the view.
            QVERIFY(QCoro::waitFor(
                added->save(QStringLiteral("live_0123456789"), std::nullopt, kServer)));
        }

        // At least one changed signal is needed; the exact number is left open.
        QVERIFY(changes.count() >= 1);
        QCOMPARE(t.destination(id).value(field), value);
    }

    void offeredPresets()
    {
        Tiles t;
        // The view offers as many presets as DestinationPreset::offered(false, false); each one
        // carries only kind, name and summary.
        QCOMPARE(t.view->offeredPresets().size(), DestinationPreset::offered(false, false).size());
        QCOMPARE(t.view->offeredPresets().first(),
                 QVariant(QVariantMap{{"kind", "facebook"},
                                      {"name", "Facebook"},
                                      {"summary", DestinationPreset::facebook().summary}}));
    }

    // Why the user can't go live: null when nothing blocks, an empty text to block silently, or
    // the sentence.
    void blockedReason_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<Text>("reason");
        QTest::addColumn<bool>("canBeamup");

        // Loading and live block with an empty text, a missing title with a sentence, and ready
        // gives null.
        QTest::newRow("loading") << "loading" << Text("") << false;
        QTest::newRow("no title") << "no title" << Text("Give your stream a title.") << false;
        QTest::newRow("ready") << "ready" << Text() << true;
        QTest::newRow("live") << "live" << Text("") << false;
    }
    void blockedReason()
    {
        QFETCH(QString, when);
        QFETCH(Text, reason);
        QFETCH(bool, canBeamup);

        Broadcast b;
        if (when == "no title") {
            b.f.readyToGo({&b.yt});
            // A title of one blank counts as no title.
            ControllerFixture::wait(b.c().setTitle(" "));
        }
        if (when == "ready" || when == "live")
            b.f.readyToGo({&b.yt});
        if (when == "live")
            ControllerFixture::wait(b.c().beamUp());

        const QVariant shown = b.view->blockedReason();
        if (reason) {
            // The type is checked so that an empty text is not taken for null.
            QCOMPARE(shown.typeId(), QMetaType::QString);
            QCOMPARE(shown.toString(), *reason);
        } else {
            QVERIFY(isNull(shown));
        }
        QCOMPARE(b.view->canBeamup(), canBeamup);
        QCOMPARE(b.view->loading(), when == "loading");
        // Stops the broadcast so it does not outlive the test.
        if (when == "live")
            ControllerFixture::wait(b.c().stop());
    }

    // The engine's report as the live panel reads it.
    void liveStatus_data()
    {
        QTest::addColumn<LiveStatus>("report");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<Number>("fps");
        QTest::addColumn<QString>("bitrate");

        QTest::newRow("idle") << LiveStatus::idle() << "idle" << 0 << Number() << "";
        QTest::newRow("starting, no figures yet")
            << status(LivePhase::starting, 0ms, std::nullopt, std::nullopt) << "starting" << 0 << Number() << "";
        // Whole seconds are cut, not rounded: 3,599,999 ms gives 3599, and 62,000 ms gives 62.
        QTest::newRow("live, a second short of an hour")
            << status(LivePhase::live, 3599999ms, 29.97, "4500.0kbits/s") << "live" << 3599 << Number(29.97)
            << "4500.0kbits/s";
        // A rate of zero frames is reported as the number 0, not as null; a missing bitrate
        // becomes an empty text.
        QTest::newRow("no frames is a number") << status(LivePhase::live, 1000ms, 0.0, std::nullopt) << "live" << 1
                                               << Number(0.0) << "";
        QTest::newRow("stopping") << status(LivePhase::stopping, 62000ms, 30.0, "1.2Mbits/s") << "stopping" << 62
                                  << Number(30.0) << "1.2Mbits/s";
        QTest::newRow("failed") << status(LivePhase::failed, 0ms, std::nullopt, std::nullopt) << "failed" << 0
                                << Number() << "";
    }
    void liveStatus()
    {
        QFETCH(LiveStatus, report);
        QFETCH(QString, phase);
        QFETCH(int, seconds);
        QFETCH(Number, fps);
        QFETCH(QString, bitrate);

        Broadcast b;
        b.f.ready();
        QSignalSpy changes(b.view.get(), &ControllerView::changed);
        // These three fields are tied to the phase, so each is seen both set and unset across the
        // rows.
        report.struggling = phase == "live";
        report.qualityLowered = phase == "stopping";
        report.recordingTo = phase == "live" ? Text("your Videos folder") : Text();
        // The engine's signal is emitted directly, as the engine sends a new report.
        emit b.f.engine.statusChanged(report);

        QVERIFY(changes.count() >= 1);
        QCOMPARE(b.view->phase(), phase);
        QCOMPARE(b.view->elapsedSeconds(), seconds);
        if (fps)
            QCOMPARE(b.view->fps(), QVariant(*fps));
        else
            QVERIFY(isNull(b.view->fps()));
        QCOMPARE(b.view->bitrate(), bitrate);
        QCOMPARE(b.view->struggling(), phase == "live");
        QCOMPARE(b.view->qualityLowered(), phase == "stopping");
        QCOMPARE(b.view->recordingTo(), phase == "live" ? QStringLiteral("your Videos folder") : QString());
    }

    // Each destination of the running broadcast with its phase, message and link.
    void liveDestinations_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("link");

        // "held" keeps YouTube in starting by shutting its confirm gate; an empty event lets it go
        // live; "waiting" makes its start ask the user, with a message and a link.
        QTest::newRow("starting") << "held" << "starting" << "" << "";
        QTest::newRow("live") << "" << "live" << "" << "";
        QTest::newRow("waiting on the user, with the page")
            << "waiting" << "waitingOnYou" << "Press Go live on YouTube." << "https://127.0.0.1/studio";
        QTest::newRow("attention, with a link")
            << "attention" << "attention" << "Check YouTube." << "https://127.0.0.1/check";
        QTest::newRow("reconnecting") << "reconnecting" << "reconnecting"
                                      << "The connection to YouTube dropped. Reconnecting…" << "";
        // The only destination: nobody receives the broadcast any more.
        QTest::newRow("failed") << "failed" << "failed" << "Lost the connection to YouTube." << "";
    }
    void liveDestinations()
    {
        QFETCH(QString, event);
        QFETCH(QString, phase);
        QFETCH(QString, message);
        QFETCH(QString, link);

        Broadcast b;
        b.f.readyToGo({&b.yt});
        b.yt.confirmGate.shut = event == "held";
        if (event == "waiting") {
            BroadcastStart start;
            start.targets = {b.yt.target("YouTube")};
            start.waitingMessage = QStringLiteral("Press Go live on YouTube.");
            start.link = QUrl("https://127.0.0.1/studio");
            b.yt.begin = start;
        }
        // beamUp is kept as a task rather than waited on, so a held start can be inspected;
        // settling lets it run up to where it waits.
        QCoro::Task<> going = b.c().beamUp();
        ControllerFixture::settle();
        if (event == "attention") {
            LiveNotice notice;
            notice.message = QStringLiteral("Check YouTube.");
            notice.link = QUrl("https://127.0.0.1/check");
            b.yt.notice(notice);
        }
        if (event == "reconnecting")
            b.f.engine.reconnectTarget(0);
        if (event == "failed")
            b.f.engine.failTarget(0);

        QCOMPARE(b.view->liveDestinations(), (QVariantList{QVariantMap{{"index", 0},
                                                                       {"kind", "youtube"},
                                                                       {"label", "YouTube"},
                                                                       {"phase", phase},
                                                                       {"message", message},
                                                                       {"link", link}}}));
        // Nobody is reached only when the single destination has failed.
        QCOMPARE(b.view->reachesNobody(), phase == "failed");
        // The gate is opened so the held beamUp can finish before stop runs.
        b.yt.confirmGate.open();
        ControllerFixture::wait(std::move(going));
        ControllerFixture::wait(b.c().stop());
    }

    // Viewer counts and comments have their own signals and leave the rest of the screen alone.
    void viewersAndChat_data()
    {
        // The first count goes to YouTube, the second, if any, to Facebook.
        QTest::addColumn<QList<int>>("youtubeThenFacebook");
        QTest::addColumn<QVariantList>("viewers");

        QTest::newRow("one destination")
            << QList<int>{12} << QVariantList{QVariantMap{{"kind", "youtube"}, {"count", 12}}};
        QTest::newRow("two, in the order they reported")
            << QList<int>{3, 4}
            << QVariantList{QVariantMap{{"kind", "youtube"}, {"count", 3}},
                            QVariantMap{{"kind", "facebook"}, {"count", 4}}};
        QTest::newRow("nobody watching yet")
            << QList<int>{0} << QVariantList{QVariantMap{{"kind", "youtube"}, {"count", 0}}};
    }
    void viewersAndChat()
    {
        QFETCH(QList<int>, youtubeThenFacebook);
        QFETCH(QVariantList, viewers);

        Broadcast b;
        b.f.readyToGo({&b.yt, &b.fb});
        ControllerFixture::wait(b.c().beamUp());
        QSignalSpy changes(b.view.get(), &ControllerView::changed);
        QSignalSpy viewerChanges(b.view.get(), &ControllerView::viewersChanged);
        QSignalSpy chatChanges(b.view.get(), &ControllerView::chatChanged);

        b.yt.viewing(youtubeThenFacebook.first());
        if (youtubeThenFacebook.size() > 1)
            b.fb.viewing(youtubeThenFacebook.last());
        // The comment text is passed through as given, markup included.
        b.yt.say(ChatMessage::comment("youtube", "Ann", "<b>Hail</b> on the road"));
        b.fb.say(ChatMessage::comment("facebook", "Bo", "Stay safe", QStringLiteral("Storm Chasers Page")));
        // A notice has no author or target; the view gives empty texts for both.
        b.fb.say(ChatMessage::notice("facebook", "Comments can't be read right now."));

        QCOMPARE(b.view->viewers(), viewers);
        // One viewersChanged per count report, one chatChanged per message, and changed not at
        // all.
        QCOMPARE(viewerChanges.count(), youtubeThenFacebook.size());
        QCOMPARE(chatChanges.count(), 3);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(b.view->chat(),
                 (QVariantList{QVariantMap{{"isNotice", false},
                                           {"platform", "youtube"},
                                           {"author", "Ann"},
                                           {"target", ""},
                                           {"text", "<b>Hail</b> on the road"}},
                               QVariantMap{{"isNotice", false},
                                           {"platform", "facebook"},
                                           {"author", "Bo"},
                                           {"target", "Storm Chasers Page"},
                                           {"text", "Stay safe"}},
                               QVariantMap{{"isNotice", true},
                                           {"platform", "facebook"},
                                           {"author", ""},
                                           {"target", ""},
                                           {"text", "Comments can't be read right now."}}}));
        QVERIFY(b.view->hasChat());
        ControllerFixture::wait(b.c().stop());
    }

    void micLevel_data()
    {
        QTest::addColumn<Number>("level");
        QTest::newRow("nothing measured") << Number();
        QTest::newRow("silent") << Number(0.0);
        QTest::newRow("loud") << Number(0.93);
    }
    void micLevel()
    {
        QFETCH(Number, level);

        Broadcast b;
        b.f.ready();
        QSignalSpy changes(b.view.get(), &ControllerView::changed);
        QSignalSpy levels(b.view.get(), &ControllerView::micLevelChanged);
        // The level is set before the signal, since the view reads it when the signal arrives; no
        // level reads as null.
        b.f.engine.level = level;
        emit b.f.engine.micLevelChanged();

        QCOMPARE(levels.count(), 1);
        QCOMPARE(changes.count(), 0);
        if (level)
            QCOMPARE(b.view->micLevel(), QVariant(*level));
        else
            QVERIFY(isNull(b.view->micLevel()));
    }

    // Operations name what they act on by id; an id that isn't listed does nothing.
    void operationsById_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("after");

        QTest::newRow("camera") << "setCamera" << "@device_pnp_Rear" << "@device_pnp_Rear";
        // An id that isn't listed leaves the choice as it was: the camera stays Front and the
        // microphone stays Desk.
        QTest::newRow("camera not listed") << "setCamera" << "@device_pnp_Gone" << "@device_pnp_Front";
        QTest::newRow("microphone") << "setMicrophone" << CaptureDevice::kSilenceId << CaptureDevice::kSilenceId;
        QTest::newRow("microphone not listed") << "setMicrophone" << "@device_cm_Gone" << "@device_cm_Desk";
        QTest::newRow("quality") << "setQuality" << "p720f30" << "p720f30";
        QTest::newRow("quality not offered") << "setQuality" << "p4k" << StreamQuality::defaultPreset().name;
        QTest::newRow("destination on") << "toggleDestination" << "fb" << "yt,fb";
        QTest::newRow("destination not shown") << "toggleDestination" << "nope" << "yt";
        QTest::newRow("disconnect") << "disconnectDestination" << "yt" << "disconnect yt";
        QTest::newRow("disconnect one not shown") << "disconnectDestination" << "nope" << "";
        QTest::newRow("forget network camera") << "removeNetworkCamera" << kYardId << "";
        // Without its prefix the id matches no listed camera, so the yard camera stays saved.
        QTest::newRow("network camera id without its prefix")
            << "removeNetworkCamera" << "a1b2c3d4e5f6" << "a1b2c3d4e5f6";
        QTest::newRow("live destination confirmed") << "markLive" << "0" << "live";
        // Index 3 is not listed, so the only destination stays waiting on the user.
        QTest::newRow("live destination not listed") << "markLive" << "3" << "waitingOnYou";
        QTest::newRow("address") << "openUrl" << "https://127.0.0.1/page" << "https://127.0.0.1/page";
    }
    void operationsById()
    {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(QString, after);

        Broadcast b;
        b.f.engine.devices = QList<CaptureDevice>{
            localCamera("Front"), localCamera("Rear"),
            {.name = "Desk", .altName = QStringLiteral("@device_cm_Desk"), .kind = DeviceKind::audio},
            CaptureDevice::silence()};
        QCoro::waitFor(b.f.settings->setNetworkCameras({yard()}));
        b.f.readyToGo({&b.yt});
        AppController &c = b.c();
        ControllerView &view = *b.view;
        // markLive needs a running broadcast whose destination waits on the user, so this start
        // carries a waiting message.
        if (operation == "markLive") {
            BroadcastStart start;
            start.targets = {b.yt.target("YouTube")};
            start.waitingMessage = QStringLiteral("Press Go live on YouTube.");
            b.yt.begin = start;
            ControllerFixture::wait(c.beamUp());
        }

        if (operation == "setCamera")
            view.setCamera(id);
        if (operation == "setMicrophone")
            view.setMicrophone(id);
        if (operation == "setQuality")
            view.setQuality(id);
        if (operation == "toggleDestination")
            view.toggleDestination(id, true);
        if (operation == "disconnectDestination")
            view.disconnectDestination(id);
        if (operation == "removeNetworkCamera")
            view.removeNetworkCamera(id);
        if (operation == "markLive")
            view.markLive(id.toInt());
        if (operation == "openUrl")
            view.openUrl(QUrl(id));
        ControllerFixture::settle();

        // Reads back, for each operation, the state it should have changed; the last branch lists
        // the URLs the controller opened.
        const auto observed = [&]() -> QString {
            if (operation == "setCamera")
                return c.camera()->id();
            if (operation == "setMicrophone")
                return c.microphone()->id();
            if (operation == "setQuality")
                return c.quality().name;
            if (operation == "toggleDestination")
                return c.enabled().join(',');
            if (operation == "disconnectDestination")
                return b.f.journal.filter("disconnect").join(',');
            if (operation == "removeNetworkCamera") {
                QStringList ids;
                for (const NetworkCamera &camera : b.f.settings->networkCameras())
                    ids.append(camera.id);
                return ids.join(',');
            }
            if (operation == "markLive")
                return c.liveDestinations().first().phase == DestinationPhase::live ? "live" : "waitingOnYou";
            QStringList opened;
            for (const QUrl &url : b.f.opened)
                opened.append(url.toString());
            return opened.join(',');
        };
        // QTRY_COMPARE retries because some operations finish asynchronously.
        QTRY_COMPARE(observed(), after);
        if (operation == "markLive")
            ControllerFixture::wait(c.stop());
    }

    // Setters reach the controller, and what it then holds is what the view shows.
    void setters()
    {
        Broadcast b;
        b.f.ready();
        ControllerView &view = *b.view;
        view.setTitle("Supercell near Amarillo");
        view.setPrivateTest(true);
        view.setRecordEnabled(true);
        view.setMicMuted(true);
        ControllerFixture::settle();

        QTRY_COMPARE(view.title(), QStringLiteral("Supercell near Amarillo"));
        QTRY_VERIFY(view.privateTest());
        QTRY_VERIFY(view.recordEnabled());
        QVERIFY(view.micMuted());
        // The mute reaches the engine as well as the view.
        QCOMPARE(b.f.engine.muted, std::optional<bool>(true));
    }

    // A new picture of the preview redraws the picture alone; the view follows whichever preview
    // is current.
    void previewFrames()
    {
        test::TestFolders folders;
        // The locator is pointed at ffmpeg for this test and reset at its end.
        FfmpegLocator::useForTests("ffmpeg");
        Broadcast b;
        b.f.ready();
        ControllerView &view = *b.view;
        PreviewFeed feed;
        QSignalSpy pictures(feed.frames(), &PreviewFrames::imageChanged);
        // The feed shows the test picture in its first mode at 15 frames a second; the wait allows
        // up to ten seconds for the feed to report its info.
        feed.fromCamera(CaptureDevice::testPicture(), CameraProbe::testPicture().modes.first(), 15);
        QTRY_VERIFY_WITH_TIMEOUT(feed.info().has_value(), 10000);

        QSignalSpy previews(&view, &ControllerView::previewChanged);
        // The view takes its size, 640 by 360, from the preview the engine reports as shown.
        b.f.engine.shownPreview = feed.info();
        emit b.f.engine.previewChanged();
        QCOMPARE(previews.count(), 1);
        QVERIFY(view.hasPreview());
        QCOMPARE(view.previewWidth(), 640);
        QCOMPARE(view.previewHeight(), 360);

        QSignalSpy changes(&view, &ControllerView::changed);
        QSignalSpy frames(&view, &ControllerView::previewFrameChanged);
        // At least two pictures reach the view without changed or another previewChanged.
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(previews.count(), 1);
        QCOMPARE(view.previewFrame(), feed.frames()->image());
        QCOMPARE(view.previewFrame().size(), QSize(640, 360));

        // The preview ends: no picture, and the feed's later pictures no longer reach the view.
        b.f.engine.shownPreview.reset();
        emit b.f.engine.previewChanged();
        QVERIFY(!view.hasPreview());
        QVERIFY(view.previewFrame().isNull());
        frames.clear();
        pictures.clear();
        // The feed is still sending pictures, so the absence of view frames shows the view stopped
        // following it.
        QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 2, 10000);
        QCOMPARE(frames.count(), 0);

        // The feed is stopped before the locator is reset.
        QCoro::waitFor(feed.stop());
        FfmpegLocator::resetForTests();
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestControllerView)
#include "test_controller_view.moc"
