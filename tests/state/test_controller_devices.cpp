/*
 * Checks how AppController finds, chooses, probes and switches capture devices, with
 * ControllerFixture supplying a fake engine, settings, secure store, clock and camera search. Each
 * test sets up the fakes first, then builds the controller with make() (init run by hand) or
 * ready(). It then drives the controller through setters, the fake clock or the probe gate. The
 * results are read from the engine's call journal, the saved settings, the log and the
 * controller's getters. The helpers build local devices, one fixed network camera and probe
 * results without video, and wrap values or searches in tasks.
 */
#include "controller_fixture.h"

#include "core/log.h"
#include "services/bonding/bonding.h"
#include "services/ffmpeg/device_enumerator.h"
#include "services/ffmpeg/network_input.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;

// The altName prefix is what the expected engine calls show, e.g. localCamera("Rear") is expected
// as "probe @device_pnp_Rear".
CaptureDevice localCamera(const QString &name)
{
    return {.name = name, .altName = QStringLiteral("@device_pnp_") + name, .kind = DeviceKind::video};
}

// Same shape as localCamera but audio, with the prefix the meter call shows, e.g. "meter
// @device_cm_Headset".
CaptureDevice microphone(const QString &name)
{
    return {.name = name, .altName = QStringLiteral("@device_cm_") + name, .kind = DeviceKind::audio};
}

// The id is the one the secure-store key "netcam.a1b2c3d4e5f6" and the device id are built on, and
// the mac is what the address table in searchEndsWithTheController matches against.
NetworkCamera yard(bool hasAudio = false)
{
    NetworkCamera camera;
    camera.id = QStringLiteral("a1b2c3d4e5f6");
    camera.name = QStringLiteral("Yard");
    camera.host = QStringLiteral("127.0.0.1");
    camera.port = 8554;
    camera.path = QStringLiteral("live");
    camera.user = QStringLiteral("admin");
    camera.hasAudio = hasAudio;
    camera.mac = QStringLiteral("aa-bb-cc-dd-ee-ff");
    return camera;
}

// The optional problem becomes the controller's camera problem, as searchForAMovedCamera shows
// with NetworkInput::kUnreachable.
CameraProbe noVideo(std::optional<QString> problem = std::nullopt)
{
    CameraProbe probe;
    probe.noVideo = true;
    probe.problem = std::move(problem);
    return probe;
}

// A finished task with this answer. Stand-ins are plain functions that return one: the compiler
// mishandles by-value parameters of coroutine lambdas.
template <typename T>
QCoro::Task<T> answer(T value)
{
    // The task has no suspension point, so it completes as soon as it is awaited.
    co_return T(value);
}

// Runs a search and counts it in `running` until it ends.
QCoro::Task<std::optional<NetworkCamera>> counted(QCoro::Task<std::optional<NetworkCamera>> search, int &running)
{
    // The increment happens before the first suspension, so `running` is already 1 while the
    // search waits.
    ++running;
    std::optional<NetworkCamera> found = co_await search;
    // This runs only if the awaited search actually returns; a coroutine destroyed while suspended
    // would leave `running` at 1.
    --running;
    co_return found;
}

} // namespace

// QtTest pairs each *_data slot with the slot of the same name and runs it once per row; every
// test builds its own ControllerFixture, so no state passes between tests.
class TestControllerDevices : public QObject {
    Q_OBJECT

private slots:
    // Start-up: FFmpeg missing stops everything; otherwise the destinations are restored, the
    // saved choices read, the devices listed and picked, and the probe, preview and meter begun.
    void initPaths_data()
    {
        // `how` picks which fakes are set up below; `calls` is the exact engine journal expected
        // after init settles.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<Text>("camera");
        QTest::addColumn<Text>("mic");
        QTest::addColumn<Text>("notice");

        // With preparation failing, nothing after "prepare" runs: no listing, probe, preview or
        // meter.
        QTest::newRow("FFmpeg missing") << "missing" << QStringList{"prepare"} << Text() << Text() << Text();
        QTest::newRow("no devices on the PC")
            << "stand-ins"
            << QStringList{"prepare", "list", "probe beamup:test-picture", "preview beamup:test-picture",
                           "meter beamup:silence"}
            << Text("Test picture (no camera found)") << Text("Silence (no microphone found)") << Text();
        QTest::newRow("stored choices")
            << "stored"
            << QStringList{"prepare", "list", "probe @device_pnp_Rear", "preview @device_pnp_Rear",
                           "meter @device_cm_Headset"}
            << Text("Rear") << Text("Headset") << Text();
        // The stored ids name devices that are absent, so the first camera (Front) and first
        // microphone (Desk) are picked.
        QTest::newRow("stored camera gone: the first one")
            << "gone"
            << QStringList{"prepare", "list", "probe @device_pnp_Front", "preview @device_pnp_Front",
                           "meter @device_cm_Desk"}
            << Text("Front") << Text("Desk") << Text();
        // With no camera there is no probe or preview, but the meter still starts, with "none";
        // the notice carries the error's first field.
        QTest::newRow("listing fails") << "fails" << QStringList{"prepare", "list", "meter none"} << Text() << Text()
                                       << Text(DeviceEnumerator::kListTimedOut);
    }
    void initPaths()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, calls);
        QFETCH(Text, camera);
        QFETCH(Text, mic);
        QFETCH(Text, notice);

        // Destinations are registered yt then tw, which is the order later expected for restores
        // and for enabled(), even though settings store them as {"tw", "yt"}.
        ControllerFixture f;
        FakeConnector &yt = f.builtIn("yt", "youtube", "YouTube");
        // needsReconnect on YouTube is what produces the blocked reason checked near the end.
        yt.restoresTo = ConnectionStatus::needsReconnect;
        FakeConnector &tw = f.builtIn("tw", "twitch", "Twitch");
        tw.restoresTo = ConnectionStatus::disconnected;
        QCoro::waitFor(f.settings->setEnabledDestinations({"tw", "yt"}));
        QCoro::waitFor(f.settings->setLastTitle("Hail core"));
        QCoro::waitFor(f.settings->setRecordEnabled(true));
        // Bonding is saved as off; in the "missing" row it stays enabled because saved choices are
        // never read.
        QCoro::waitFor(f.settings->setBondingEnabled(false));
        if (how == "missing")
            f.engine.prepared = Err::of(
                QStringLiteral("A required video component is missing, so the app cannot start. Try reinstalling it."),
                {.detail = QStringLiteral("ffmpeg not found or not executable")});
        // Both "stored" and "gone" list the same four devices; only the saved ids differ.
        if (how == "stored" || how == "gone") {
            f.engine.devices = QList<CaptureDevice>{localCamera("Front"), localCamera("Rear"), microphone("Desk"),
                                                    microphone("Headset")};
            // In "gone" the saved id is deliberately absent from the list; the last check confirms
            // falling back to Front doesn't overwrite it.
            QCoro::waitFor(f.settings->setCameraId(how == "stored" ? localCamera("Rear").id() : "@device_pnp_Old"));
            QCoro::waitFor(f.settings->setMicId(how == "stored" ? microphone("Headset").id() : "@device_cm_Old"));
        }
        // The AppError's first field is the code the notice is compared with; the second is the
        // text that appears in the log line.
        if (how == "fails")
            f.engine.devices = std::unexpected(AppError{DeviceEnumerator::kListTimedOut, "listing timed out", false});

        // make() only builds the controller, so loading() is still true until init() finishes.
        AppController &c = f.make();
        QSignalSpy changes(&c, &AppController::changed);
        QVERIFY(c.loading());
        // settle() lets the probe, preview and meter started after init run before the journal is
        // compared.
        ControllerFixture::wait(c.init());
        ControllerFixture::settle();

        QVERIFY(!c.loading());
        QVERIFY(changes.size() >= 2);
        QCOMPARE(f.engine.calls, calls);
        QCOMPARE(c.camera() ? Text(c.camera()->name) : Text(), camera);
        QCOMPARE(c.microphone() ? Text(c.microphone()->name) : Text(), mic);
        QCOMPARE(c.notice(), notice);
        // Every row ends unable to broadcast: either the fatal error or YouTube's reconnect
        // requirement blocks it.
        QVERIFY(!c.canBeamup());
        // The early return skips checks that only hold once start-up got past the missing
        // component.
        if (how == "missing") {
            QCOMPARE(c.fatalError()->message, f.engine.prepared.error().message);
            QVERIFY(f.journal.isEmpty());
            QCOMPARE(c.title(), QString());
            QVERIFY(f.bonding.enabled());
            return;
        }
        QCOMPARE(c.fatalError(), std::optional<AppError>());
        QCOMPARE(f.journal, (QStringList{"restore yt", "restore tw"}));
        QCOMPARE(c.title(), QStringLiteral("Hail core"));
        QVERIFY(c.recordEnabled());
        QVERIFY(!f.bonding.enabled());
        QCOMPARE(c.enabled(), (QStringList{"yt", "tw"}));
        // The "fails" row has no blocked reason to check, so the failure is confirmed through the
        // log instead.
        if (how == "fails")
            QVERIFY(Log::dump().contains("[app] device enumeration failed: listing timed out"));
        else
            QCOMPARE(c.blockedReason(), Text("YouTube needs you to sign in again — tap Reconnect, or switch it off."));
        if (how == "gone")
            QCOMPARE(f.settings->cameraId(), Text("@device_pnp_Old"));
    }

    // The microphones a network camera offers, and which one is chosen.
    void networkCameraMicrophones_data()
    {
        // `netMic` is the saved network-camera microphone choice, separate from the local micId.
        QTest::addColumn<bool>("hasAudio");
        QTest::addColumn<Text>("netMic");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("chosen");

        const QString sound = QStringLiteral("The camera's own sound");
        const QString silence = QStringLiteral("Silence (no microphone found)");
        // With audio and nothing saved, the camera's own sound is offered first and chosen; the
        // local Desk microphone isn't offered.
        QTest::newRow("with sound") << true << Text() << QStringList{sound, silence} << sound;
        QTest::newRow("with sound, silence stored")
            << true << Text(CaptureDevice::kSilenceId) << QStringList{sound, silence} << silence;
        // A saved camera-sound id can't be honoured without audio, so only silence is offered and
        // chosen.
        QTest::newRow("without sound") << false << Text(CaptureDevice::kCameraSoundId) << QStringList{silence}
                                       << silence;
    }
    void networkCameraMicrophones()
    {
        QFETCH(bool, hasAudio);
        QFETCH(Text, netMic);
        QFETCH(QStringList, offered);
        QFETCH(QString, chosen);

        ControllerFixture f;
        // The test picture is listed but, as the cameras check shows, isn't offered once real
        // cameras exist.
        f.engine.devices = QList<CaptureDevice>{localCamera("Front"), CaptureDevice::testPicture(), microphone("Desk")};
        QCoro::waitFor(f.settings->setNetworkCameras({yard(hasAudio)}));
        // The password key matches yard().passwordKey(), and the camera's url embeds the password,
        // as the url check confirms.
        QCoro::waitFor(f.secure->write("netcam.a1b2c3d4e5f6", "camera-password"));
        QCoro::waitFor(f.settings->setCameraId(yard().toDevice().id()));
        QCoro::waitFor(f.settings->setNetMicId(netMic));
        QCoro::waitFor(f.settings->setMicId(microphone("Desk").id()));
        // The probe result is keyed by device id, so it applies to Yard whatever its host.
        f.engine.probes[yard().toDevice().id()].hasAudio = hasAudio;
        f.engine.probes[yard().toDevice().id()].modes.append(
            CameraMode{.codec = "h264", .pixelFormat = std::nullopt, .width = 1920, .height = 1080, .maxFps = 25, .minFps = 25});
        AppController &c = f.ready();

        QCOMPARE(names(c.cameras()), (QStringList{"Front", "Yard"}));
        QCOMPARE(c.camera()->url, Text(yard().url("camera-password")));
        QCOMPARE(names(c.microphones()), offered);
        QCOMPARE(c.microphone()->name, chosen);

        // Back to a local camera: the microphone comes from the local choice, the network one stays.
        ControllerFixture::wait(c.setCamera(c.cameras().first()));
        QCOMPARE(c.microphone()->name, QStringLiteral("Desk"));
        QCOMPARE(f.settings->netMicId(), netMic);
        QCOMPARE(f.settings->cameraId(), Text(localCamera("Front").id()));
    }

    // A camera without video is probed again every 4 s, quietly, while it stays chosen and idle.
    void reprobeWhileNoVideo()
    {
        ControllerFixture f;
        FakeConnector &tw = f.builtIn("tw", "twitch", "Twitch");
        f.engine.devices = QList<CaptureDevice>{localCamera("Front"), localCamera("Rear"), microphone("Desk")};
        f.engine.probes[localCamera("Front").id()] = noVideo();
        AppController &c = f.readyToGo({&tw});
        const QString probeFront = "probe " + localCamera("Front").id();
        // The single startup probe found no video, which arms the re-probe timer.
        QCOMPARE(f.engine.count(probeFront), 1);
        QVERIFY(c.cameraNoVideo());
        bool sawProbing = false;
        // Records whether probing() was ever true at any change, to prove the re-probes stay
        // hidden from the user.
        QObject::connect(&c, &AppController::changed, &c, [&] { sawProbing = sawProbing || c.probing(); });

        // Worked timing: 3999 ms gives nothing, 1 ms more reaches 4 s and the second probe, and 8
        // s more adds probes at 8 s and 12 s, making 4.
        f.clock.advance(3999ms);
        QCOMPARE(f.engine.count(probeFront), 1);
        f.clock.advance(1ms);
        QCOMPARE(f.engine.count(probeFront), 2);
        f.clock.advance(8s);
        QCOMPARE(f.engine.count(probeFront), 4);
        QVERIFY(!sawProbing);

        // The camera starts giving video: the re-probes end.
        f.engine.probes.erase(localCamera("Front").id());
        f.clock.advance(4s);
        QCOMPARE(f.engine.count(probeFront), 5);
        QVERIFY(!c.cameraNoVideo());
        f.clock.advance(12s);
        QCOMPARE(f.engine.count(probeFront), 5);

        // Chosen again after losing video: the choice forces a probe; one with video isn't probed again.
        f.engine.probes[localCamera("Front").id()] = noVideo();
        // Refreshing probes the chosen camera again (sixth), which now reports no video.
        ControllerFixture::wait(c.refreshDevices());
        ControllerFixture::settle();
        QCOMPARE(f.engine.count(probeFront), 6);
        ControllerFixture::wait(c.setCamera(c.cameras().at(1)));
        ControllerFixture::settle();
        // Front is no longer chosen, so 8 s pass without re-probing it.
        f.clock.advance(8s);
        QCOMPARE(f.engine.count(probeFront), 6);
        // Returning to Front, last seen without video, forces a probe: 7.
        ControllerFixture::wait(c.setCamera(c.cameras().at(0)));
        ControllerFixture::settle();
        QCOMPARE(f.engine.count(probeFront), 7);
        ControllerFixture::wait(c.setCamera(c.cameras().at(1)));
        ControllerFixture::settle();
        // Rear was probed once when first chosen and, having video, not again on this second
        // choice.
        QCOMPARE(f.engine.count("probe " + localCamera("Rear").id()), 1);

        // No re-probe while a broadcast runs.
        ControllerFixture::wait(c.setCamera(c.cameras().at(0)));
        ControllerFixture::settle();
        const int before = f.engine.count(probeFront);
        // Once live, 12 s (three re-probe intervals) pass with no new probe.
        f.engine.report(LivePhase::live);
        f.clock.advance(12s);
        QCOMPARE(f.engine.count(probeFront), before);
    }

    // An unreachable network camera is searched for at most once a minute; meanwhile its
    // problem is the search's own sentence.
    void searchForAMovedCamera_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("goesLive");
        QTest::addColumn<Text>("problem");
        QTest::addColumn<Text>("info");

        QTest::newRow("not found") << false << false
                                   << Text("Couldn't find Yard anywhere on this network. Check it's switched on and "
                                           "on the same Wi-Fi as this PC.")
                                   << Text();
        QTest::newRow("found at a new address") << true << false << Text() << Text("Found Yard at its new address.");
        QTest::newRow("found after a broadcast began") << true << true << Text() << Text("Found Yard at its new address.");
    }
    void searchForAMovedCamera()
    {
        QFETCH(bool, found);
        QFETCH(bool, goesLive);
        QFETCH(Text, problem);
        QFETCH(Text, info);

        ControllerFixture f;
        QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
        const QString deviceId = yard().toDevice().id();
        // An unreachable problem on a probe without video is what starts the search.
        f.engine.probes[deviceId] = noVideo(NetworkInput::kUnreachable);
        int searches = 0;
        QList<Text> problemsDuringSearch;
        // The fake relocate reads the controller, so the pointer is set before init() can call it.
        AppController *controller = nullptr;
        f.cameraSearch.relocate = [&](NetworkCamera camera, std::optional<QString>, AppController::CameraSearch::Probe,
                                      QObject *) {
            ++searches;
            problemsDuringSearch.append(controller->cameraProblem());
            if (goesLive)
                f.engine.report(LivePhase::live);
            camera.host = QStringLiteral("127.0.0.2");
            return answer(found ? std::optional(camera) : std::nullopt);
        };
        controller = &f.make();
        AppController &c = *controller;
        ControllerFixture::wait(c.init());
        ControllerFixture::settle();
        // A camera found is saved before it is used.
        ControllerFixture::wait(f.settings->flush());
        ControllerFixture::settle();

        QCOMPARE(searches, 1);
        QCOMPARE(problemsDuringSearch, QList<Text>{Text("Looking for Yard on your network…")});
        if (found) {
            QCOMPARE(f.settings->networkCameras().first().host, QStringLiteral("127.0.0.2"));
            QVERIFY(c.camera()->url->contains("127.0.0.2"));
            QCOMPARE(c.info(), info);
            // Going live during the search leaves only the first probe and no preview at all.
            if (goesLive) {
                // The broadcast keeps the camera to itself: no second session for a probe or preview.
                QCOMPARE(f.engine.count("probe " + deviceId), 1);
                QCOMPARE(f.engine.count("preview " + deviceId), 0);
                return;
            }
            // The found camera is probed again at once, and still can't be reached.
            QCOMPARE(f.engine.count("probe " + deviceId), 2);
            QCOMPARE(c.cameraProblem(), Text(NetworkInput::kUnreachable));
            QCOMPARE(f.engine.count("preview " + deviceId), 2);
            return;
        }
        QCOMPARE(c.cameraProblem(), problem);
        QCOMPARE(c.blockedReason(), problem);
        // The re-probe within the minute finds it unreachable again: no second search.
        f.clock.advance(4s);
        QCOMPARE(f.engine.count("probe " + deviceId), 2);
        QCOMPARE(searches, 1);
        QCOMPARE(c.cameraProblem(), problem);
        f.clock.advance(56s);
        QCOMPARE(searches, 2);
    }

    // The controller goes while the search for its moved camera waits for the second pass: the
    // search ends with it instead of waiting for ever.
    void searchEndsWithTheController()
    {
        ControllerFixture f;
        QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
        f.engine.probes[yard().toDevice().id()] = noVideo(NetworkInput::kUnreachable);
        int running = 0;
        // A real CameraFinder runs against a fake network: one host answers and the address table
        // maps it to Yard's MAC. The clock is the fixture's, which this test never advances.
        const CameraFinder::Network network{
            .answering = [](int) { return answer(QStringList{"127.0.0.2"}); },
            .addressTable = [] { return CameraFinder::AddressTable{{"127.0.0.2", *yard().mac}}; },
            .clock = &f.clock,
        };
        // Each search is wrapped in counted(), so `running` shows whether it is still suspended.
        f.cameraSearch.relocate = [&](NetworkCamera camera, std::optional<QString> password,
                                      AppController::CameraSearch::Probe probe, QObject *owner) {
            return counted(CameraFinder::relocate(std::move(camera), std::move(password), std::move(probe), network,
                                                  owner),
                           running);
        };
        AppController &c = f.make();
        ControllerFixture::wait(c.init());
        ControllerFixture::settle();
        // Two probes of Yard have run, and one search is still suspended.
        QCOMPARE(f.engine.count("probe " + yard().toDevice().id()), 2);
        QCOMPARE(running, 1);

        // Destroying the controller drops `running` to 0 at once, so the suspended search returned
        // instead of being left waiting.
        f.controller.reset();
        QCOMPARE(running, 0);
    }

    // "Checking what this camera can do…" stays up while the newest probe the user sees runs: an
    // older probe, or a quiet re-probe, that ends first leaves it up.
    void olderProbeLeavesTheNewerOnesFlag_data()
    {
        QTest::addColumn<bool>("olderQuiet");
        QTest::addColumn<bool>("newerQuiet");
        QTest::addColumn<bool>("probingBetween");

        QTest::newRow("two probes the user sees") << false << false << true;
        QTest::newRow("a re-probe, then one the user sees") << true << false << true;
        QTest::newRow("one the user sees, then a re-probe") << false << true << false;
    }

    void olderProbeLeavesTheNewerOnesFlag()
    {
        QFETCH(bool, olderQuiet);
        QFETCH(bool, newerQuiet);
        QFETCH(bool, probingBetween);

        ControllerFixture f;
        // A camera without video is re-probed quietly 4 s after each probe.
        f.engine.probes[CaptureDevice::testPicture().id()] = noVideo();
        AppController &c = f.ready();
        QVERIFY(!c.probing());
        // With the gate shut, each probe blocks until open(); `waiting` counts the blocked ones.
        f.engine.probeGate.shut = true;
        // Each visible probe takes the next preset, so each setQuality is a real change; repeating
        // the current quality would do nothing.
        QList<StreamQuality> presets{StreamQuality::p720f30(), StreamQuality::p480f30()};
        // A quiet probe is started by letting the re-probe delay pass; a visible one by changing
        // quality.
        const auto startProbe = [&](bool quiet) {
            if (quiet)
                f.clock.advance(AppController::kReprobeDelay);
            else
                ControllerFixture::wait(c.setQuality(presets.takeFirst()));
        };
        startProbe(olderQuiet);
        startProbe(newerQuiet);
        QCOMPARE(f.engine.probeGate.waiting, 2);
        // At least one probe the user sees is pending in every row, so the flag is up.
        QVERIFY(c.probing());

        // Both answer in turn, the older first.
        QList<bool> seen;
        // Connected only now, so the first entry is the state after the older probe answers.
        QObject::connect(&c, &AppController::changed, &c, [&] { seen.append(c.probing()); });
        f.engine.probeGate.open();
        ControllerFixture::settle();
        QVERIFY(seen.size() >= 2);
        // In the last row the newer probe is quiet, so the flag drops as soon as the older visible
        // one answers.
        QCOMPARE(seen.first(), probingBetween);
        QVERIFY(!c.probing());
    }

    // The probe's log line says what the broadcast will send, at the quality's rate, and from
    // which of the camera's modes.
    void probeLogSaysWhatGoesOut_data()
    {
        QTest::addColumn<StreamQuality>("quality");
        QTest::addColumn<double>("cameraFps");
        QTest::addColumn<QString>("line");

        // Worked rates: the output fps is the lower of quality and camera, so 30 vs 60 gives 30
        // and (last row) 60 vs 25 gives 25; a smaller quality keeps its own 854×480 size.
        QTest::newRow("60 fps mode, 30 fps quality")
            << StreamQuality::p720f30() << 60.0 << "Front will stream at 1280×720, 30 fps from its 1280x720@60 mjpeg mode";
        QTest::newRow("smaller quality")
            << StreamQuality::p480f30() << 60.0 << "Front will stream at 854×480, 30 fps from its 1280x720@60 mjpeg mode";
        QTest::newRow("camera slower than the quality")
            << StreamQuality::p720f60() << 25.0 << "Front will stream at 1280×720, 25 fps from its 1280x720@25 mjpeg mode";
    }
    void probeLogSaysWhatGoesOut()
    {
        QFETCH(StreamQuality, quality);
        QFETCH(double, cameraFps);
        QFETCH(QString, line);

        ControllerFixture f;
        f.engine.devices = QList<CaptureDevice>{localCamera("Front"), microphone("Desk")};
        CameraProbe probe;
        probe.modes.append(CameraMode{.codec = QStringLiteral("mjpeg"), .pixelFormat = std::nullopt, .width = 1280,
                                      .height = 720, .maxFps = cameraFps, .minFps = 5});
        f.engine.probes[localCamera("Front").id()] = probe;
        // The quality is saved before ready() so the controller reads it at start-up, as the next
        // check confirms.
        ControllerFixture::wait(f.settings->setQualityId(quality.name));
        AppController &c = f.ready();
        QCOMPARE(c.quality(), quality);
        // On failure the whole log is printed, to show which line was written instead.
        QVERIFY2(Log::dump().contains("[app] " + line), qPrintable(Log::dump()));
    }

    // Setters with the current value do nothing.
    void settersWithTheSameValue()
    {
        ControllerFixture f;
        AppController &c = f.ready();
        // Clearing the journal leaves only calls made after start-up.
        f.engine.calls.clear();
        QSignalSpy changes(&c, &AppController::changed);
        ControllerFixture::wait(c.setQuality(c.quality()));
        // The mic starts unmuted, so this is no change; the engine's muted stays unset, showing it
        // was never told.
        ControllerFixture::wait(c.setMicMuted(false));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(f.engine.muted, std::optional<bool>());

        ControllerFixture::wait(c.setMicMuted(true));
        QCOMPARE(f.engine.muted, std::optional<bool>(true));
        // p720f30 differs from the start-up quality, so the current camera (the test picture) is
        // probed and previewed again and the choice is saved.
        ControllerFixture::wait(c.setQuality(StreamQuality::p720f30()));
        ControllerFixture::settle();
        QCOMPARE(f.engine.calls, (QStringList{"probe beamup:test-picture", "preview beamup:test-picture"}));
        QCOMPARE(f.settings->qualityId(), Text("p720f30"));
        QCOMPARE(c.heightCap(), 720);
    }

    // Adding a camera that is saved already replaces it at the end and chooses it; an empty
    // password removes the stored one. Removing forgets camera and password.
    void addAndRemoveNetworkCameras()
    {
        ControllerFixture f;
        NetworkCamera porch = yard();
        porch.id = QStringLiteral("0f0f0f0f0f0f");
        porch.name = QStringLiteral("Porch");
        // Porch has no MAC; the lookup below only knows 127.0.0.1.
        porch.mac.reset();
        QCoro::waitFor(f.settings->setNetworkCameras({yard(), porch}));
        // The stored password lets the empty password given below be shown to remove it.
        QCoro::waitFor(f.secure->write(yard().passwordKey(), "old-password"));
        f.cameraSearch.macOf = [](const QString &host) {
            return answer(host == QStringLiteral("127.0.0.1") ? std::optional<QString>("11-22-33-44-55-66")
                                                               : std::nullopt);
        };
        AppController &c = f.ready();
        QCOMPARE(names(c.cameras()), (QStringList{"Yard", "Porch"}));

        NetworkCamera renamed = yard();
        renamed.name = QStringLiteral("Back yard");
        renamed.mac.reset();
        // Same id as Yard, so it replaces that entry, moves to the end and is chosen; its missing
        // MAC is filled in by looking up its host.
        QVERIFY(ControllerFixture::wait(c.addNetworkCamera(renamed, QString())));
        ControllerFixture::settle();
        QCOMPARE(names(c.cameras()), (QStringList{"Porch", "Back yard"}));
        QCOMPARE(c.camera()->name, QStringLiteral("Back yard"));
        QCOMPARE(f.settings->networkCameras().last().mac, Text("11-22-33-44-55-66"));
        QCOMPARE(QCoro::waitFor(f.secure->read(yard().passwordKey())), Text());
        QVERIFY(Log::dump().contains("[app] added Wi-Fi camera Back yard (" + yard().brand().label + ")"));

        // Removing an unknown id changes nothing; with Back yard gone, Porch becomes the camera.
        ControllerFixture::wait(c.removeNetworkCamera(yard().id));
        ControllerFixture::wait(c.removeNetworkCamera(QStringLiteral("unknown")));
        ControllerFixture::settle();
        QCOMPARE(names(c.cameras()), QStringList{"Porch"});
        QCOMPARE(c.camera()->name, QStringLiteral("Porch"));
        QVERIFY(Log::dump().contains("[app] removed Wi-Fi camera Back yard"));
    }

    // While live the camera switches to the next of the same sort; a refusal leaves it and says so.
    void flipCamera()
    {
        ControllerFixture f;
        f.engine.devices =
            QList<CaptureDevice>{localCamera("Front"), localCamera("Rear"), localCamera("Roof"), microphone("Desk")};
        QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
        QCoro::waitFor(f.settings->setCameraId(localCamera("Roof").id()));
        AppController &c = f.ready();
        // Flipping is offered only while live.
        QVERIFY(!c.canFlipCamera());
        f.engine.report(LivePhase::live);
        QVERIFY(c.canFlipCamera());

        // Worked order: local cameras are Front, Rear, Roof; from Roof the next wraps to Front,
        // and the network camera Yard isn't of the same sort, so it is skipped.
        ControllerFixture::wait(c.flipCamera());
        QCOMPARE(f.engine.callsStartingWith("switch "), QStringList{"switch " + localCamera("Front").id()});
        QCOMPARE(c.camera()->name, QStringLiteral("Front"));
        QCOMPARE(f.settings->cameraId(), Text(localCamera("Front").id()));

        // The next flip would go to Rear; with the engine refusing, Front stays and the notice
        // names Rear.
        f.engine.switchAnswer = false;
        ControllerFixture::wait(c.flipCamera());
        QCOMPARE(c.camera()->name, QStringLiteral("Front"));
        QCOMPARE(c.notice(), Text("Couldn't switch to Rear."));

        // When the engine can't switch, flipping isn't offered even while live.
        f.engine.canSwitch = false;
        QVERIFY(!c.canFlipCamera());
    }
};

// Runs the tests under a QCoreApplication; the moc include supplies the Q_OBJECT code for a class
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestControllerDevices)
#include "test_controller_devices.moc"
