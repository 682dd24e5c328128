/*
 * Drives AppController through ControllerFixture, its scripted FakeEngine and FakeConnector
 * destinations, checking what the controller decides about destinations and the stream before
 * going live. Covered are the blocked reason and whether the main button is on, which saved
 * stream-key destinations are shown, restored, kept or refused, how a draft's id avoids saved
 * ones, and how switching or listing reports a refused settings write. The bitrate note, the
 * stream quality, recording names and the diagnostics text are checked too. Each slot builds its
 * own fixture and seeds the settings and secure stores before `ready`, `readyToGo` or `make`
 * builds the controller. Data-driven slots pair a `_data` slot with the slot of the same name, and
 * QTest runs that slot once per row.
 */
#include "controller_fixture.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/platforms/custom_rtmp_connector.h"

#include "file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;

// The blocked reason for a local camera whose probe finds no video; the readiness table and the
// camera-without-video row compare against it.
const QString kNoVideo =
    QStringLiteral("Your camera isn't sending any video. Check it's plugged in and not being used by another app.");

// A local video device whose alternative name carries the device prefix; the tests call it twice
// with one name, once to list it and once to key `engine.probes` by its `id()`, so both calls must
// give the same id.
CaptureDevice localCamera(const QString &name)
{
    return {.name = name, .altName = QStringLiteral("@device_pnp_") + name, .kind = DeviceKind::video};
}

// A local audio device built the same way as `localCamera`, for rows that list a real microphone
// in place of silence.
CaptureDevice microphone(const QString &name)
{
    return {.name = name, .altName = QStringLiteral("@device_cm_") + name, .kind = DeviceKind::audio};
}

// A probe that found no picture, with an optional problem sentence; the network-camera rows show
// that the problem, when present, becomes the blocked reason word for word.
CameraProbe noVideo(std::optional<QString> problem = std::nullopt)
{
    CameraProbe probe;
    probe.noVideo = true;
    probe.problem = std::move(problem);
    return probe;
}

// A probe with a single mjpeg mode of the given height at 16:9 and up to `fps`; the width comes
// from integer division, so 1080 gives 1920, 720 gives 1280 and 1440 gives 2560.
CameraProbe modeUpTo(double fps, int height = 1080)
{
    CameraProbe probe;
    probe.modes.append(CameraMode{.codec = QStringLiteral("mjpeg"), .pixelFormat = std::nullopt, .width = height * 16 / 9,
                                  .height = height, .maxFps = fps, .minFps = 5});
    return probe;
}

} // namespace

class TestControllerDestinations : public QObject {
    Q_OBJECT

private slots:
    // Each readiness rule alone, and that the rules are taken in order.
    void readiness_data()
    {
        // `setup` is a keyword that `readiness` turns into seeded devices, probes, states or
        // calls; `reason` is the expected `blockedReason`, where an empty optional means not
        // blocked and an empty string means blocked without a sentence.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Text>("reason");

        QTest::newRow("ready") << "" << Text();
        // While live the button is blocked, but no sentence is shown.
        QTest::newRow("live") << "phase live" << Text("");
        // A failed broadcast does not block the next try.
        QTest::newRow("after a failed broadcast") << "phase failed" << Text();
        QTest::newRow("no devices") << "no devices" << Text("Connect a camera to get started.");
        QTest::newRow("camera without video") << "no video" << Text(kNoVideo);
        QTest::newRow("OBS without video") << "obs no video"
                                           << Text("The OBS Virtual Camera isn't switched on. In OBS, click Start "
                                                   "Virtual Camera — this will update by itself.");
        QTest::newRow("network camera without video, no problem")
            << "netcam no video" << Text("The camera isn't sending a picture yet.");
        QTest::newRow("network camera with a problem")
            << "netcam problem" << Text("The camera turned down its username or password.");
        QTest::newRow("no microphone") << "no microphone" << Text("Connect a microphone to get started.");
        // Both need signing in again, and the sentence names Facebook, the destination added
        // first, though Twitch comes first in the list handed to `readyToGo`.
        QTest::newRow("two need signing in again: the first shown")
            << "reconnect both" << Text("Facebook needs you to sign in again — tap Reconnect, or switch it off.");
        // A destination switched on but signed out doesn't count, so the reason is the same one as
        // with nothing switched on.
        QTest::newRow("switched on but signed out") << "signed out" << Text("Choose at least one place to go live.");
        QTest::newRow("nothing switched on") << "none on" << Text("Choose at least one place to go live.");
        QTest::newRow("test run without YouTube offered")
            << "test run" << Text("A test run only works with YouTube. Turn off the test run to go live.");
        QTest::newRow("test run, YouTube connected but off")
            << "test run, youtube off" << Text("A test run only works with YouTube. Switch YouTube on, or turn off the test run.");
        QTest::newRow("test run, YouTube not connected")
            << "test run, youtube signed out" << Text("A test run only works with YouTube. Connect YouTube, or turn off the test run.");
        QTest::newRow("blank title") << "blank title" << Text("Give your stream a title.");
    }
    // Builds one fixture per row, seeds the case named by `setup`, readies the controller, applies
    // any change that needs a ready controller, then checks the reason and the button together.
    void readiness()
    {
        QFETCH(QString, setup);
        QFETCH(Text, reason);

        ControllerFixture f;
        FakeConnector &fb = f.builtIn("fb", "facebook", "Facebook");
        FakeConnector &tw = f.builtIn("tw", "twitch", "Twitch");
        // YouTube is added only for the rows whose setup starts this way; the plain test-run row
        // has no YouTube at all, so a test run isn't offered there.
        if (setup.startsWith("test run, youtube")) {
            FakeConnector &yt = f.builtIn("yt", "youtube", "YouTube");
            yt.privateTest = true;
            if (setup.endsWith("signed out"))
                yt.state = ConnectionStatus::disconnected;
        }
        // An empty device list: neither camera nor microphone.
        if (setup == "no devices")
            f.engine.devices = QList<CaptureDevice>();
        // A camera and no audio device, not even silence.
        if (setup == "no microphone")
            f.engine.devices = QList<CaptureDevice>{localCamera("Cam")};
        // The default camera, the test picture, is probed as giving no video.
        if (setup == "no video")
            f.engine.probes[CaptureDevice::testPicture().id()] = noVideo();
        // A local camera with the virtual camera's name gets its own sentence when it gives no
        // video.
        if (setup == "obs no video") {
            f.engine.devices = QList<CaptureDevice>{localCamera("OBS Virtual Camera"), CaptureDevice::silence()};
            f.engine.probes[localCamera("OBS Virtual Camera").id()] = noVideo();
        }
        // The network camera is saved and chosen as the camera before the controller starts, and
        // its probe answers with no video, with or without a problem.
        if (setup.startsWith("netcam")) {
            NetworkCamera camera{.id = "a1b2c3d4e5f6", .name = "Yard", .host = "127.0.0.1", .port = 8554, .path = "live"};
            QCoro::waitFor(f.settings->setNetworkCameras({camera}));
            QCoro::waitFor(f.settings->setCameraId(camera.toDevice().id()));
            f.engine.probes[camera.toDevice().id()] =
                noVideo(setup == "netcam problem" ? Text("The camera turned down its username or password.") : Text());
        }
        if (setup == "reconnect both") {
            fb.state = ConnectionStatus::needsReconnect;
            tw.state = ConnectionStatus::needsReconnect;
        }
        if (setup == "signed out")
            fb.state = ConnectionStatus::disconnected;
        // No destination on for "none on", only the signed-out Facebook for "signed out",
        // otherwise Twitch and Facebook.
        AppController &c = f.readyToGo(setup == "none on" ? QList<FakeConnector *>{}
                                       : setup == "signed out" ? QList<FakeConnector *>{&fb}
                                                               : QList<FakeConnector *>{&tw, &fb});
        // The phase is reported only after `readyToGo`, so the readiness seen is the one for a
        // controller that was ready and then went live or failed.
        if (setup == "phase live")
            f.engine.report(LivePhase::live);
        if (setup == "phase failed")
            f.engine.report(LivePhase::failed, QStringLiteral("It broke."));
        // The test run and the blank title are set through the ready controller, as a user would.
        if (setup.startsWith("test run"))
            ControllerFixture::wait(c.setPrivateTest(true));
        // A title of blanks and a tab counts as blank.
        if (setup == "blank title")
            ControllerFixture::wait(c.setTitle(QStringLiteral(" \t ")));

        QCOMPARE(c.blockedReason(), reason);
        // Any reason blocks the button, the empty one included; only a missing reason lets it go.
        QCOMPARE(c.canBeamup(), !reason.has_value());
    }

    // While loading and while starting the main button is off without a sentence.
    void blocksWhileLoadingOrStarting()
    {
        // With `make` and no `init`, the controller is still loading and blocked without a
        // sentence.
        ControllerFixture f;
        FakeConnector &tw = f.builtIn("tw", "twitch", "Twitch");
        AppController &c = f.make();
        QCOMPARE(c.blockedReason(), Text(""));
        QVERIFY(!c.canBeamup());
        f.readyToGo({&tw});
        // Shutting Twitch's begin gate holds the flow inside `beginBroadcast`, so the state while
        // starting can be read.
        tw.beginGate.shut = true;
        auto flow = c.beamUp();
        // Lets `beamUp` run until it waits at the gate.
        ControllerFixture::settle();
        QCOMPARE(c.blockedReason(), Text(""));
        // The gate is opened and the flow awaited so it ends before the fixture is destroyed.
        tw.beginGate.open();
        ControllerFixture::wait(std::move(flow));
    }

    // A saved stream-key destination of a kind that an automatic destination covers is kept but
    // neither shown, restored nor counted; without the automatic one it is all three.
    void automaticDestinationHidesTheStreamKeyOne_data()
    {
        // `automatic` sets whether the built-in Facebook is available; `shown` is the expected id
        // list of `connectors()` and `restored` the expected journal.
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("restored");

        // With the automatic Facebook available, the stream-key destination of kind facebook is
        // left out, and only the built-in Facebook is restored.
        QTest::newRow("automatic Facebook available")
            << true << QStringList{"fb", "rtmp_2"} << QStringList{"restore fb"};
        // Without it, both stream-key destinations are shown and nothing is restored, so the
        // journal stays empty.
        QTest::newRow("not available") << false << QStringList{"rtmp_1", "rtmp_2"} << QStringList();
    }
    void automaticDestinationHidesTheStreamKeyOne()
    {
        QFETCH(bool, automatic);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, restored);

        ControllerFixture f;
        FakeConnector &fb = f.builtIn("fb", "facebook", "Facebook");
        fb.available = automatic;
        // Two saved stream-key destinations, one of a kind the automatic Facebook covers; their
        // address and key go to the secure store under "<id>.url" and "<id>.key".
        QCoro::waitFor(f.settings->setCustomDestinations({{"rtmp_1", "facebook"}, {"rtmp_2", "kick"}}));
        QCoro::waitFor(f.secure->write("rtmp_1.url", "rtmps://127.0.0.1/rtmp/"));
        QCoro::waitFor(f.secure->write("rtmp_1.key", "FB-1-2-3-key"));
        QCoro::waitFor(f.secure->write("rtmp_2.url", "rtmp://127.0.0.1/app/"));
        QCoro::waitFor(f.secure->write("rtmp_2.key", "kick-stream-key"));
        // "gone" names no destination; it must not show up in `enabled()`.
        QCoro::waitFor(f.settings->setEnabledDestinations({"fb", "rtmp_1", "rtmp_2", "gone"}));

        AppController &c = f.ready();

        QStringList ids;
        for (PlatformConnector *connector : c.connectors())
            ids.append(connector->id());
        QCOMPARE(ids, shown);
        QCOMPARE(f.journal, restored);
        // Both stream-key destinations stay in `customConnectors()` even when one is hidden.
        QCOMPARE(c.customConnectors().size(), 2);
        QCOMPARE(c.customConnectors().at(1)->status(), ConnectionStatus::connected);
        // The hidden one reports disconnected, so it adds nothing to the ready count.
        QCOMPARE(c.customConnectors().at(0)->status(),
                 automatic ? ConnectionStatus::disconnected : ConnectionStatus::connected);
        // The enabled list equals the shown one: a hidden destination and an unknown id are both
        // dropped.
        QCOMPARE(c.enabled(), shown);
        QCOMPARE(c.readyCount(), 2);
        QCOMPARE(c.hasAutomaticFacebook(), automatic);
    }

    // A draft is named after the time in microseconds, but never after a saved destination,
    // shown or kept beyond those shown: committing it would write over that one's key.
    void draftIdIsFree_data()
    {
        QTest::addColumn<QList<int>>("taken"); // microseconds after the draft's time; < 0 for none
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<int>("drafted");
        QTest::newRow("free") << QList<int>{-1} << QList<bool>{true} << 0;
        QTest::newRow("taken by a shown one") << QList<int>{0} << QList<bool>{true} << 1;
        QTest::newRow("taken by one kept but not shown") << QList<int>{0} << QList<bool>{false} << 1;
        QTest::newRow("the next taken too") << QList<int>{0, 1} << QList<bool>{true, false} << 2;
    }
    void draftIdIsFree()
    {
        QFETCH(QList<int>, taken);
        QFETCH(QList<bool>, shown);
        QFETCH(int, drafted);
        ControllerFixture f;
        // A fixed wall clock with a milliseconds part, so the draft's time is known exactly.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'777'000'000'123);
        f.clock.setWallClock(at);
        // Draft ids are "rtmp_" and a count of microseconds, so an id `after` microseconds past
        // the draft's time is `micros + after`.
        const qint64 micros = at.toMSecsSinceEpoch() * 1000;
        const auto idAt = [micros](int after) { return QStringLiteral("rtmp_%1").arg(micros + after); };

        // As many shown as there is room for; the rest kept but not shown.
        QList<SavedDestination> saved;
        QList<SavedDestination> beyond;
        for (int i = 0; i < taken.size(); ++i) {
            // A negative entry means free, so the entry gets an index-based id that can't clash
            // with the time-based ones.
            const SavedDestination destination{taken[i] < 0 ? QStringLiteral("rtmp_%1").arg(i) : idAt(taken[i]),
                                               QStringLiteral("kick")};
            (shown[i] ? saved : beyond).append(destination);
        }
        // Fills the shown part up to `kMaxCustomDestinations`, so each entry of `beyond` lands
        // past those shown in the saved list.
        while (saved.size() < AppController::kMaxCustomDestinations)
            saved.append({QStringLiteral("rtmp_filler%1").arg(saved.size()), QStringLiteral("kick")});
        // Shown ones first, then those beyond; the controller shows only the first
        // `kMaxCustomDestinations` entries.
        QCoro::waitFor(f.settings->setCustomDestinations(saved + beyond));
        AppController &c = f.ready();

        const std::unique_ptr<CustomRtmpConnector> draft = c.draftDestination(DestinationPreset::kick());
        // In "the next taken too", micros+0 is shown and micros+1 is kept but hidden, so the draft
        // moves on to micros+2.
        QCOMPARE(draft->id(), idAt(drafted));
    }

    // Adding, switching and removing destinations is what the settings keep.
    void destinationsAreStored()
    {
        ControllerFixture f;
        AppController &c = f.ready();
        // Drafts are not listed until committed, which `customConnectors()` being empty confirms
        // below.
        std::unique_ptr<CustomRtmpConnector> kick = c.draftDestination(DestinationPreset::kick());
        // The second draft is taken 1 ms, or 1000 microseconds, later, so its id differs from the
        // first.
        f.clock.advance(1ms);
        std::unique_ptr<CustomRtmpConnector> other = c.draftDestination(DestinationPreset::other());
        QVERIFY(kick->id().startsWith("rtmp_"));
        QVERIFY(kick->id() != other->id());
        QVERIFY(c.customConnectors().isEmpty());
        QVERIFY(QCoro::waitFor(other->save("other-stream-key", std::nullopt, QString("rtmp://127.0.0.1/live"))));

        // Released because commitDestination takes over a committed connector; the raw pointers
        // stay usable after that.
        CustomRtmpConnector *committedOther = other.release();
        CustomRtmpConnector *committedKick = kick.release();
        ControllerFixture::wait(c.commitDestination(committedOther));
        ControllerFixture::wait(c.commitDestination(committedKick));
        // Committing one already listed again adds no second entry, and the first commit order is
        // kept.
        ControllerFixture::wait(c.commitDestination(committedOther));
        // The "other" preset is saved with kind "custom".
        QCOMPARE(f.settings->customDestinations(),
                 (QList<SavedDestination>{{committedOther->id(), "custom"}, {committedKick->id(), "kick"}}));
        // A committed destination is switched on, both in the controller and in the saved enabled
        // set.
        QCOMPARE(c.enabled(), (QStringList{committedOther->id(), committedKick->id()}));
        QCOMPARE(f.settings->enabledDestinations(), (QSet<QString>{committedOther->id(), committedKick->id()}));

        const QString otherId = committedOther->id();
        // Removing drops it from the list and the enabled set, and deletes its key from the secure
        // store.
        ControllerFixture::wait(c.removeDestination(committedOther));
        QCOMPARE(f.settings->customDestinations(), (QList<SavedDestination>{{committedKick->id(), "kick"}}));
        QCOMPARE(c.enabled(), QStringList{committedKick->id()});
        QCOMPARE(QCoro::waitFor(f.secure->read(otherId + ".key")), Text());
    }

    // Switching a destination on or off and listing one report whether the settings kept it,
    // also for a destination listed already and when the controller goes while the write runs.
    // A refusal is logged once: a listing's by the controller, naming the destination; a
    // switch's by the settings store.
    void destinationChoicesReportTheirWrite_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("refused");
        // Each operation once with the write kept and once refused, ten rows in all.
        for (const bool refused : {false, true}) {
            const char *how = refused ? ", settings refused" : ", settings kept";
            QTest::newRow(qPrintable(QStringLiteral("switch on") + how)) << "on" << refused;
            QTest::newRow(qPrintable(QStringLiteral("switch off") + how)) << "off" << refused;
            QTest::newRow(qPrintable(QStringLiteral("list a new one") + how)) << "new" << refused;
            QTest::newRow(qPrintable(QStringLiteral("list one listed already") + how)) << "listed" << refused;
            QTest::newRow(qPrintable(QStringLiteral("list, controller gone") + how)) << "gone" << refused;
        }
    }
    void destinationChoicesReportTheirWrite()
    {
        QFETCH(QString, operation);
        QFETCH(bool, refused);
        ControllerFixture f;
        AppController &c = f.ready();
        std::unique_ptr<CustomRtmpConnector> draft = c.draftDestination(DestinationPreset::other());
        // The key is saved before any limit applies, so only the operation under test meets the
        // refusal.
        QVERIFY(QCoro::waitFor(draft->save("other-stream-key", std::nullopt, QString("rtmp://127.0.0.1/live"))));
        // Kept as a raw pointer because `draft` may be released before the checks need the id or a
        // delete.
        CustomRtmpConnector *listed = draft.get();
        // For "listed" the destination is committed first, so the later commit is of one already
        // listed.
        if (operation == u"listed")
            QVERIFY(ControllerFixture::wait(c.commitDestination(draft.release())));

        const QString id = listed->id();
        // Counts the log lines so far; only lines written after this mark are checked.
        const qint64 mark = Log::total();
        Result<void> result;
        {
            // The size limit lives only inside these braces, so only the operation under test runs
            // under it; in refused rows every write fails as on a full disk.
            std::optional<test::FileSizeLimit> full;
            if (refused)
                full.emplace(0);
            if (operation == u"on" || operation == u"off") {
                result = ControllerFixture::wait(c.toggleDestination(QStringLiteral("yt"), operation == u"on"));
            } else if (operation == u"gone") {
                // The listing is started, the controller destroyed, then the task awaited: its
                // result must still come back and report the write.
                QCoro::Task<Result<void>> listing = c.commitDestination(draft.release());
                f.controller.reset();
                result = QCoro::waitFor(std::move(listing));
            } else {
                // "new" hands over the uncommitted draft; "listed" commits the one listed already.
                result = ControllerFixture::wait(c.commitDestination(operation == u"new" ? draft.release() : listed));
            }
        }
        QCOMPARE(bool(result), !refused);
        // Keeps only warnings and errors: a first token without blanks, then the level.
        const QStringList told = Log::since(mark).filter(QRegularExpression(QStringLiteral("^\\S+ (WARN |ERROR) ")));
        if (!refused) {
            QVERIFY2(told.isEmpty(), qPrintable(told.join(u'\n')));
            return;
        }
        // The refusal sentence ends with the fixture's folder path.
        const QString sentence = QStringLiteral("Beamup can't save your settings or destinations, because the disk is "
                                                "full: ")
                                 + f.folder.path();
        QCOMPARE(result.error().message, sentence);
        // Each refusal is logged exactly once.
        QCOMPARE(told.size(), 1);
        if (operation == u"on" || operation == u"off") {
            // A switch is logged by the settings store, naming the key it couldn't save.
            QVERIFY2(told.first().contains(QStringLiteral("ERROR [settings] cannot save "))
                         && told.first().contains(QStringLiteral("destinations.enabled")),
                     qPrintable(told.first()));
        } else {
            // A listing is logged by the controller with the id, the display name and kind, and
            // the same sentence.
            QVERIFY2(told.first().contains(QStringLiteral("WARN  [app] ") + id + QStringLiteral(R"( "Other" (custom) not added: )")
                                           + sentence + QStringLiteral("  <<")),
                     qPrintable(told.first()));
        }
        // Refused, a new one stays the caller's.
        if (operation == u"new")
            delete listed;
    }

    // A settings file with more stream-key destinations than are shown: the first ones are shown,
    // and those beyond stay in the file, switched on or off as they were, through every change of
    // the lists.
    void destinationsBeyondThoseShownAreKept_data()
    {
        QTest::addColumn<int>("saved");
        QTest::newRow("as many as are shown") << int(AppController::kMaxCustomDestinations);
        QTest::newRow("five more") << int(AppController::kMaxCustomDestinations) + 5;
        // Ten thousand saved entries, far more than are shown.
        QTest::newRow("ten thousand") << 10'000;
    }
    void destinationsBeyondThoseShownAreKept()
    {
        QFETCH(int, saved);
        ControllerFixture f;
        QList<SavedDestination> destinations;
        QSet<QString> enabled;
        // Every even index is switched on, so the odd hidden ones show that off states survive
        // too.
        for (int i = 0; i < saved; ++i) {
            destinations.append({QStringLiteral("rtmp_%1").arg(i), QStringLiteral("custom")});
            if (i % 2 == 0)
                enabled.insert(destinations.last().id);
        }
        QCoro::waitFor(f.settings->setCustomDestinations(destinations));
        QCoro::waitFor(f.settings->setEnabledDestinations(enabled));
        const qint64 mark = Log::total();
        AppController &c = f.ready();

        // With 10 000 saved, only `kMaxCustomDestinations` are shown; with exactly that many, all
        // are.
        const qsizetype shown = std::min<qsizetype>(saved, AppController::kMaxCustomDestinations);
        QCOMPARE(c.customConnectors().size(), shown);
        QCOMPARE(c.customConnectors().last()->id(), destinations.at(shown - 1).id);
        // The log notes destinations beyond those shown only when there are some.
        QCOMPARE(Log::since(mark).join(u'\n').contains(QStringLiteral("saved destinations beyond the first")),
                 saved > shown);

        // Removing the first and switching the second on keep every other one as it was.
        ControllerFixture::wait(c.removeDestination(c.customConnectors().first()));
        ControllerFixture::wait(c.toggleDestination(destinations.at(1).id, true));
        // Mirrors the expected file: "rtmp_0" is gone, and "rtmp_1", off before as an odd index,
        // is now on.
        destinations.removeFirst();
        enabled.remove(QStringLiteral("rtmp_0"));
        enabled.insert(destinations.first().id);
        // Every hidden entry is still in the file, in order and with its on or off state, after
        // both changes.
        QCOMPARE(f.settings->customDestinations(), destinations);
        QCOMPARE(f.settings->enabledDestinations(), enabled);
    }

    // A new stream-key destination is refused while as many as are shown exist, more saved ones
    // too: it would be hidden at the next start. Once one is removed there is room again, and the
    // new one is among those shown.
    void noRoomForAnotherDestination_data()
    {
        QTest::addColumn<int>("saved");
        QTest::newRow("one short") << int(AppController::kMaxCustomDestinations) - 1;
        QTest::newRow("as many as are shown") << int(AppController::kMaxCustomDestinations);
        QTest::newRow("more saved than are shown") << int(AppController::kMaxCustomDestinations) + 5;
    }
    void noRoomForAnotherDestination()
    {
        QFETCH(int, saved);
        ControllerFixture f;
        QList<SavedDestination> destinations;
        for (int i = 0; i < saved; ++i)
            destinations.append({QStringLiteral("rtmp_%1").arg(i), QStringLiteral("custom")});
        QCoro::waitFor(f.settings->setCustomDestinations(destinations));
        AppController &c = f.ready();
        // Room exists only below `kMaxCustomDestinations`, however many are saved beyond that.
        const bool room = saved < AppController::kMaxCustomDestinations;
        QCOMPARE(c.roomForDestination(), room ? Ok() : Result<void>(Err::of(AppController::kNoRoomForDestination)));

        std::unique_ptr<CustomRtmpConnector> draft = c.draftDestination(DestinationPreset::kick());
        const QString id = draft->id();
        // Passed as `get()`, so a refused draft stays owned by the unique_ptr.
        const Result<void> taken = ControllerFixture::wait(c.commitDestination(draft.get()));
        QCOMPARE(bool(taken), room);
        if (!room) {
            QCOMPARE(taken.error().message, AppController::kNoRoomForDestination);
            // A refused draft has no parent, so nothing else owns it.
            QCOMPARE(draft->parent(), nullptr);
            QCOMPARE(c.customConnectors().size(), AppController::kMaxCustomDestinations);
            QCOMPARE(f.settings->customDestinations(), destinations);
            QVERIFY(!c.enabled().contains(id));
            // Removing one shown makes room, even in the row with five more saved beyond those
            // shown.
            ControllerFixture::wait(c.removeDestination(c.customConnectors().first()));
            QVERIFY(c.roomForDestination());
            QVERIFY(ControllerFixture::wait(c.commitDestination(draft.get())));
        }
        // Released only once committed, since the controller now owns it.
        [[maybe_unused]] CustomRtmpConnector *const committed = draft.release();
        QVERIFY(c.enabled().contains(id));
        const QList<SavedDestination> stored = f.settings->customDestinations();
        // Its position in the saved list must fall among those shown, or it would be hidden at the
        // next start.
        const qsizetype at = std::ranges::find(stored, SavedDestination{id, QStringLiteral("kick")}) - stored.begin();
        QVERIFY2(at < AppController::kMaxCustomDestinations, qPrintable(QString::number(at)));
        // With room the list grows by one; without it, one was removed and one added, so the size
        // stays `saved`.
        QCOMPARE(stored.size(), room ? saved + 1 : saved);
    }

    // Signing in switches the destination on only when it worked; signing out switches it off.
    void connectAndDisconnect()
    {
        ControllerFixture f;
        FakeConnector &yt = f.builtIn("yt", "youtube", "YouTube");
        // Starts signed out, with a cancelled sign-in as the first answer.
        yt.state = ConnectionStatus::disconnected;
        yt.connectAnswer = Err::of(QStringLiteral("Sign-in was cancelled."));
        AppController &c = f.ready();

        const Result<void> refused = ControllerFixture::wait(c.connect(&yt));
        QCOMPARE(refused, Result<void>(Err::of(QStringLiteral("Sign-in was cancelled."))));
        // A failed sign-in leaves the destination off.
        QCOMPARE(c.enabled(), QStringList());
        yt.connectAnswer = Ok();
        QVERIFY(ControllerFixture::wait(c.connect(&yt)));
        QCOMPARE(c.enabled(), QStringList{"yt"});
        ControllerFixture::wait(c.disconnect(&yt));
        // Signing out switches it off in the controller and in the saved enabled set.
        QCOMPARE(c.enabled(), QStringList());
        QCOMPARE(f.settings->enabledDestinations(), QSet<QString>());
    }

    // The stream-key destinations that need this broadcast's key; none in a test run.
    void needingFreshKey()
    {
        ControllerFixture f;
        QCoro::waitFor(f.settings->setCustomDestinations({{"rtmp_1", "tiktok"}, {"rtmp_2", "kick"}}));
        QCoro::waitFor(f.secure->write("rtmp_1.url", "rtmps://127.0.0.1/live/"));
        QCoro::waitFor(f.secure->write("rtmp_1.key", "tiktok-stream-key"));
        // Only "rtmp_1" has a saved time, and only it ends up listed as needing this broadcast's
        // key.
        QCoro::waitFor(f.secure->write("rtmp_1.savedAt", "2026-05-01T18:00:00.000+00:00"));
        QCoro::waitFor(f.secure->write("rtmp_2.url", "rtmp://127.0.0.1/app/"));
        QCoro::waitFor(f.secure->write("rtmp_2.key", "kick-stream-key"));
        QCoro::waitFor(f.settings->setEnabledDestinations({"rtmp_1", "rtmp_2"}));
        AppController &c = f.ready();
        QCOMPARE(c.needingFreshKey().size(), 1);
        QCOMPARE(c.needingFreshKey().first()->id(), QStringLiteral("rtmp_1"));
        // In a test run no destination needs a fresh key.
        ControllerFixture::wait(c.setPrivateTest(true));
        QVERIFY(c.needingFreshKey().isEmpty());
    }

    // The quality note counts the uploads the destinations take: one each, or through the relay
    // one per picture shape (the landscape one, and the upright one of Instagram), and says the
    // sum is rounded up. The room kept for it is the note with the upload, as two destinations
    // need it while fewer are ready.
    void bitrateNote_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<QStringList>("on");
        QTest::addColumn<QString>("note");

        // Checks the premises the rows rely on: YouTube alone has no ceiling, with Twitch added
        // Twitch sets it, and the Instagram mix may or may not be capped.
        const StreamQuality &q = StreamQuality::p1080f30();
        QVERIFY(!StreamQuality::bitrateFor(q, {"youtube"}).limitedBy);
        const StreamQuality::Bitrate capped = StreamQuality::bitrateFor(q, {"youtube", "twitch", "facebook"});
        QCOMPARE(capped.limitedBy, Text("twitch"));
        const StreamQuality::Bitrate upright = StreamQuality::bitrateFor(q, {"youtube", "facebook", "instagram"});
        // One destination: the note has no upload sentence.
        QTest::newRow("one") << false << QStringList{"yt"} << "About " + StreamQuality::mbps(q.kbps) + " to each destination";
        QTest::newRow("three, Twitch's ceiling")
            << false << QStringList{"yt", "tw", "fb"}
            << "About " + StreamQuality::mbps(capped.kbps) + " to each destination (Twitch's limit). 3 destinations "
                   "need about " + StreamQuality::uploadNeeded(capped.kbps, 3) + " of upload (3 × "
                   + StreamQuality::mbps(capped.kbps) + ", a fifth more to spare, rounded up)";
        // Worked figures: 2 × 8 Mbps is 16, a fifth more is 19.2, rounded up to 19.5.
        QTest::newRow("two, figures as shown")
            << false << QStringList{"yt", "fb"}
            << "About 8 Mbps to each destination. 2 destinations need about 19.5 Mbps of upload (2 × 8 Mbps, a fifth "
               "more to spare, rounded up)";
        // Through the relay, three destinations of one shape need a single upload.
        QTest::newRow("three through the relay, one shape")
            << true << QStringList{"yt", "tw", "fb"}
            << "About " + StreamQuality::mbps(capped.kbps) + " to each destination (Twitch's limit). 3 destinations "
                   "need about " + StreamQuality::uploadNeeded(capped.kbps, 1) + " of upload (1 × "
                   + StreamQuality::mbps(capped.kbps) + " through the relay, a fifth more to spare, rounded up)";
        // Instagram adds the upright shape, so the relay needs two uploads.
        QTest::newRow("three through the relay, two shapes")
            << true << QStringList{"yt", "fb", "ig"}
            << "About " + StreamQuality::mbps(upright.kbps) + " to each destination"
                   + (upright.limitedBy ? " (Instagram's limit)" : "") + ". 3 destinations need about "
                   + StreamQuality::uploadNeeded(upright.kbps, 2) + " of upload (2 × " + StreamQuality::mbps(upright.kbps)
                   + " through the relay, a fifth more to spare, rounded up)";
        // Without the relay each destination is one upload, so three.
        QTest::newRow("three without the relay, two shapes")
            << false << QStringList{"yt", "fb", "ig"}
            << "About " + StreamQuality::mbps(upright.kbps) + " to each destination"
                   + (upright.limitedBy ? " (Instagram's limit)" : "") + ". 3 destinations need about "
                   + StreamQuality::uploadNeeded(upright.kbps, 3) + " of upload (3 × " + StreamQuality::mbps(upright.kbps)
                   + ", a fifth more to spare, rounded up)";
    }
    void bitrateNote()
    {
        QFETCH(bool, relay);
        QFETCH(QStringList, on);
        QFETCH(QString, note);

        ControllerFixture f;
        if (relay) {
            // A relay address and secret in the built-in config make the controller send through
            // the relay.
            AppConfig::load({.builtIns = {{QStringLiteral("RELAY_URL"), QStringLiteral("https://relay.example/")},
                                          {QStringLiteral("RELAY_SECRET"), QStringLiteral("relay-secret-Qe7")}},
                             .candidatePaths = {}});
        }
        // Resets the config on every exit, a failed QCOMPARE's early return included, so later
        // slots start without a relay.
        const auto unload = qScopeGuard([] { AppConfig::resetForTests(); });
        // Instagram is a stream-key destination seeded in the stores, with a key saved just now,
        // and switched on there.
        if (on.contains("ig")) {
            QCoro::waitFor(f.settings->setCustomDestinations({{"ig", "instagram"}}));
            QCoro::waitFor(f.secure->write("ig.url", "rtmps://127.0.0.1/rtmp/"));
            QCoro::waitFor(f.secure->write("ig.key", "instagram-stream-key"));
            QCoro::waitFor(f.secure->write("ig.savedAt", QDateTime::currentDateTime().toString(Qt::ISODateWithMs)));
            QCoro::waitFor(f.settings->setEnabledDestinations({"ig"}));
        }
        QList<FakeConnector *> enabled;
        // All three built-ins are added; only those in the row are switched on.
        for (auto [id, kind, name] : {std::tuple{"yt", "youtube", "YouTube"}, std::tuple{"fb", "facebook", "Facebook"},
                                      std::tuple{"tw", "twitch", "Twitch"}}) {
            FakeConnector &connector = f.builtIn(id, kind, name);
            if (on.contains(id))
                enabled.append(&connector);
        }
        AppController &c = f.readyToGo(enabled);
        QCOMPARE(c.readyCount(), on.size());
        QCOMPARE(c.bitrateNote(), note);
        // With fewer than two ready, the upload note falls back to the two-destination figures at
        // 8 Mbps.
        QCOMPARE(c.bitrateNoteWithUpload(), on.size() >= 2 ? note
                                                           : QStringLiteral("About 8 Mbps to each destination. 2 destinations "
                                                                            "need about 19.5 Mbps of upload (2 × 8 Mbps, a "
                                                                            "fifth more to spare, rounded up)"));
    }

    // The size and rate a camera's mode streams at, and the quality shown for it: the chosen
    // preset's until the camera is probed, what goes out when the camera gives less.
    void streamQuality_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("maxFps");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        // 29.7 fps counts as 30, the preset's rate, so no note is added.
        QTest::newRow("a little under the rate") << 1080 << 29.7 << "1920×1080, 30 fps" << "1080p, 30 fps";
        QTest::newRow("well under the rate") << 1080 << 25.0 << "1920×1080, 25 fps" << "1080p, 25 fps (the camera's most)";
        // 24.5 rounds up to 25.
        QTest::newRow("half rounds up") << 1080 << 24.5 << "1920×1080, 25 fps" << "1080p, 25 fps (the camera's most)";
        // A faster camera is capped at the preset's 30 fps.
        QTest::newRow("above the rate") << 1080 << 60.0 << "1920×1080, 30 fps" << "1080p, 30 fps";
        QTest::newRow("a smaller camera") << 720 << 30.0 << "1280×720, 30 fps" << "720p, 30 fps (the camera's most)";
        // A taller camera is capped at the preset's 1080 lines.
        QTest::newRow("a larger camera") << 1440 << 30.0 << "1920×1080, 30 fps" << "1080p, 30 fps";
    }
    void streamQuality()
    {
        QFETCH(int, height);
        QFETCH(double, maxFps);
        QFETCH(QString, text);
        QFETCH(QString, shown);

        ControllerFixture f;
        f.engine.devices = QList<CaptureDevice>{localCamera("Cam"), microphone("Mic")};
        f.engine.probes[localCamera("Cam").id()] = modeUpTo(maxFps, height);
        // The shut probe gate lets `ready` finish before the probe answers: no stream quality yet,
        // and the preset's label is shown.
        f.engine.probeGate.shut = true;
        AppController &c = f.ready();
        QCOMPARE(c.streamQuality(), Text());
        QCOMPARE(c.qualityShown(), StreamQuality::p1080f30().label);
        // Opening the gate and settling lets the held probe answer and the controller take it in.
        f.engine.probeGate.open();
        ControllerFixture::settle();
        QCOMPARE(c.streamQuality(), Text(text));
        QCOMPARE(c.qualityShown(), shown);
    }

    // The recording's base name.
    void recordingName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");

        // The stamp has minutes only; the 59 seconds of the time passed in are dropped.
        const QString stamp = QStringLiteral("2026-06-03 07-05");
        // The colon and slashes go, and the blanks around them collapse to one.
        QTest::newRow("forbidden characters") << "Storm chase: day 2 / north" << "Storm chase day 2 north " + stamp;
        // Nothing left of the title, so the name falls back to "Beamup".
        QTest::newRow("only forbidden characters") << QStringLiteral("<>:\"/\\|?*") << "Beamup " + stamp;
        // Tabs, newlines and control characters act as blanks; runs collapse, and the ends are
        // trimmed.
        QTest::newRow("control characters and runs of blanks")
            << QString(" a\tb\n\nc\x01 d  ") << "a b c d " + stamp;
        // 59 letters and a blank make the first 60 characters; the blank at the cut is dropped.
        QTest::newRow("cut at 60 where the 60th is a blank")
            << QString(59, 'x') + " " + QString(10, 'y') << QString(59, 'x') + " " + stamp;
        // The emoji would straddle the 60th place, so it is dropped whole, not half of it kept.
        QTest::newRow("cut never splits a character")
            << QString(59, 'x') + QString::fromUtf8("🌪️ tornado") << QString(59, 'x') + " " + stamp;
        // 61 characters are cut to 60.
        QTest::newRow("60 kept whole") << QString(60, 'z') + "w" << QString(60, 'z') + " " + stamp;
    }
    void recordingName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(AppController::recordingName(title, QDateTime(QDate(2026, 6, 3), QTime(7, 5, 59))), name);
    }

    // A name whose recording or recording part exists gets the first free suffix.
    void freeRecordingName()
    {
        QTemporaryDir folder;
        // Creates an empty file of that name in the folder.
        const auto touch = [&](const QString &name) {
            QFile file(QDir(folder.path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        // The brackets in the base must match only as plain text.
        const QString base = QStringLiteral("Chase [1] 2026-06-03 07-05");
        QCOMPARE(AppController::freeRecordingName(folder.path(), base), base);
        // Neither "part x" nor "(2)-other" counts as taking the base name.
        touch(base + " part x.mp4");
        touch(base + " (2)-other.mp4");
        QCOMPARE(AppController::freeRecordingName(folder.path(), base), base);
        // A numbered part of the base takes it, so the first free suffix is " (2)".
        touch(base + " part 3.mp4");
        QCOMPARE(AppController::freeRecordingName(folder.path(), base), base + " (2)");
        // With " (2)" taken too, the next suffix is " (3)".
        touch(base + " (2).mp4");
        QCOMPARE(AppController::freeRecordingName(folder.path(), base), base + " (3)");
    }

    // The support text, with no camera at all.
    void diagnosticsWithoutCamera()
    {
        ControllerFixture f;
        FakeConnector &yt = f.builtIn("yt", "youtube", "YouTube");
        // Twitch needs signing in again and stays off; only YouTube is on.
        f.builtIn("tw", "twitch", "Twitch").state = ConnectionStatus::needsReconnect;
        f.engine.devices = QList<CaptureDevice>();
        AppController &c = f.readyToGo({&yt});
        // A last log line that must end the log section of the text.
        Log::i(QStringLiteral("test"), QStringLiteral("last line"));

        // Split on newlines; the text ends with one, so the last piece is empty.
        const QStringList lines = c.diagnostics().split('\n');
        QCOMPARE(lines.first(), QStringLiteral("Beamup diagnostics"));
        QCOMPARE(lines.at(1), QStringLiteral("time: 2026-05-04T21:00:00.000"));
        // The lines after the header and time: configuration, camera, quality, microphone,
        // recording, bonding, each destination with its state, the status, then the log's heading.
        const QStringList expected = {
            "youtube configured: false",
            "facebook automatic: false",
            "camera: null mode: default",
            "quality: p1080f30 -> ?, " + QString::number(StreamQuality::p1080f30().kbps) + "k",
            "microphone: null",
            "recording: false",
            "bonding: false",
            "destinations:",
            "  youtube connected enabled=true",
            "  twitch needsReconnect enabled=false",
            "status: idle",
            "--- log ---",
        };
        QCOMPARE(lines.mid(2, expected.size()), expected);
        QVERIFY(lines.at(lines.size() - 2).endsWith("[test] last line"));
        QCOMPARE(lines.last(), QString());
    }
};

QTEST_GUILESS_MAIN(TestControllerDestinations)
#include "test_controller_destinations.moc"
