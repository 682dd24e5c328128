#include "controller_views_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;
using Number = std::optional<double>;

LiveStatus status(LivePhase phase, std::chrono::milliseconds elapsed, Number fps, Text bitrate)
{
    LiveStatus made = LiveStatus::idle();
    made.phase = phase;
    made.elapsed = elapsed;
    made.fps = fps;
    made.bitrate = std::move(bitrate);
    return made;
}

} // namespace

class TestBroadcastView : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("live, a second short of an hour")
            << status(LivePhase::live, 3599000ms, 29.97, "8160.3kbits/s") << "live" << 3599 << Number(29.97)
            << "8.2 Mbps";
        // The engine counts once a second, a little before or after each whole second on air.
        QTest::newRow("counted just before the hour")
            << status(LivePhase::live, 3599970ms, 29.97, "8160.3kbits/s") << "live" << 3600 << Number(29.97)
            << "8.2 Mbps";
        QTest::newRow("counted just after a second")
            << status(LivePhase::live, 7040ms, 29.97, "8160.3kbits/s") << "live" << 7 << Number(29.97) << "8.2 Mbps";
        QTest::newRow("no frames is a number") << status(LivePhase::live, 1000ms, 0.0, std::nullopt) << "live" << 1
                                               << Number(0.0) << "";
        QTest::newRow("stopping") << status(LivePhase::stopping, 62000ms, 30.0, "999.6kbits/s") << "stopping" << 62
                                  << Number(30.0) << "1.0 Mbps";
        QTest::newRow("a slow rate") << status(LivePhase::live, 1000ms, 30.0, "640.4kbits/s") << "live" << 1
                                     << Number(30.0) << "640 kbps";
        QTest::newRow("no rate in the text") << status(LivePhase::live, 1000ms, 30.0, "fastkbits/s") << "live" << 1
                                             << Number(30.0) << "";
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
        BroadcastView &view = b.v().broadcast;
        report.struggling = phase == "live";
        report.qualityLowered = phase == "stopping";
        report.recordingTo = phase == "live" ? Text("your Videos folder") : Text();
        emit b.f.engine.statusChanged(report);

        QCOMPARE(view.phase(), phase);
        QCOMPARE(view.elapsedSeconds(), seconds);
        if (fps)
            QCOMPARE(view.fps(), QVariant(*fps));
        else
            QVERIFY(isNull(view.fps()));
        QCOMPARE(view.bitrate(), bitrate);
        QCOMPARE(view.struggling(), phase == "live");
        QCOMPARE(view.qualityLowered(), phase == "stopping");
        QCOMPARE(view.recordingTo(), phase == "live" ? QStringLiteral("your Videos folder") : QString());
    }

    // A second more on air tells of the time alone, so nothing else of the screen is redrawn.
    void tickNotifiesTimeAlone()
    {
        Broadcast b;
        b.f.ready();
        BroadcastView &view = b.v().broadcast;
        emit b.f.engine.statusChanged(status(LivePhase::live, 5000ms, 30.0, "4500.0kbits/s"));
        Notified notified(&view);
        emit b.f.engine.statusChanged(status(LivePhase::live, 6000ms, 30.0, "4500.0kbits/s"));

        QCOMPARE(notified.names(), QStringList{"elapsedSeconds"});
        QCOMPARE(view.elapsedSeconds(), 6);
    }

    // What the live panel says of a network camera that sends no picture, is back, or whose
    // sound was left out; only while live.
    void camera_data()
    {
        QTest::addColumn<LiveStatus>("report");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("sendsNothing");
        QTest::addColumn<QString>("soundLeftOut");

        LiveStatus quiet = status(LivePhase::live, 40000ms, 12.0, std::nullopt);
        quiet.cameraQuietFor = 12400ms;
        const QString nothing = QStringLiteral("Yard has sent no picture for 12 s, so nothing reaches your viewers.");
        QTest::newRow("sends nothing") << quiet << nothing << true << "";
        LiveStatus back = status(LivePhase::live, 60000ms, 30.0, std::nullopt);
        back.cameraBackAfter = 20300ms;
        QTest::newRow("back") << back << "Yard is sending again after 20 s without a picture." << false << "";
        LiveStatus silent = status(LivePhase::live, 9000ms, 30.0, std::nullopt);
        silent.cameraSoundLeftOut = true;
        const QString leftOut = QStringLiteral("Yard's sound didn't start, so it's left out and your stream is silent");
        QTest::newRow("sound left out") << silent << "" << false << leftOut;
        quiet.cameraSoundLeftOut = true;
        QTest::newRow("sound left out, sends nothing") << quiet << nothing << true << leftOut;
        quiet.phase = LivePhase::stopping;
        QTest::newRow("ending") << quiet << "" << false << "";
        QTest::newRow("sends") << status(LivePhase::live, 9000ms, 30.0, std::nullopt) << "" << false << "";
    }
    void camera()
    {
        QFETCH(LiveStatus, report);
        QFETCH(QString, note);
        QFETCH(bool, sendsNothing);
        QFETCH(QString, soundLeftOut);

        Broadcast b;
        b.f.engine.devices = QList<CaptureDevice>{{.name = QStringLiteral("Yard"), .altName = QStringLiteral("yard"), .kind = DeviceKind::video},
                                                  CaptureDevice::silence()};
        b.f.ready();
        BroadcastView &view = b.v().broadcast;
        emit b.f.engine.statusChanged(report);

        QCOMPARE(view.cameraNote(), note);
        QCOMPARE(view.cameraSendsNothing(), sendsNothing);
        QCOMPARE(view.soundLeftOut(), soundLeftOut);
    }

    // Each destination of the running broadcast with its phase, message and link.
    void liveDestinations_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("link");

        QTest::newRow("starting") << "held" << "starting" << "" << "";
        QTest::newRow("live") << "" << "live" << "" << "";
        QTest::newRow("waiting on the user, with the page")
            << "waiting" << "waitingOnYou" << "Press Go live on YouTube." << "https://127.0.0.1/studio";
        QTest::newRow("attention, with a link")
            << "attention" << "attention" << "Check YouTube." << "https://127.0.0.1/check";
        QTest::newRow("reconnecting") << "reconnecting" << "reconnecting"
                                      << "The connection to YouTube dropped. Reconnecting…" << "";
        QTest::newRow("held up") << "heldUp" << "heldUp"
                                 << "Nothing is getting through to YouTube right now. It carries on by itself once the "
                                    "connection is back; after a minute without it, YouTube is dropped."
                                 << "";
        QTest::newRow("too slow") << "tooSlow" << "tooSlow"
                                  << "Your upload can't keep up with YouTube, so viewers there miss moments of the "
                                     "broadcast."
                                  << "";
        // The only destination: nobody receives the broadcast any more.
        QTest::newRow("failed") << "failed" << "failed" << "Lost the connection to YouTube. It stays off until your next broadcast." << "";
    }
    void liveDestinations()
    {
        QFETCH(QString, event);
        QFETCH(QString, phase);
        QFETCH(QString, message);
        QFETCH(QString, link);

        Broadcast b;
        b.f.readyToGo({&b.yt});
        BroadcastView &view = b.v().broadcast;
        b.yt.confirmGate.shut = event == "held";
        if (event == "waiting") {
            BroadcastStart start;
            start.targets = {b.yt.target("YouTube")};
            start.waitingMessage = QStringLiteral("Press Go live on YouTube.");
            start.link = QUrl("https://127.0.0.1/studio");
            b.yt.begin = start;
        }
        QCoro::Task<> going = b.c().beamUp();
        ControllerFixture::settle();
        QSignalSpy resets(view.liveDestinations(), &RowModel::modelReset);
        QSignalSpy inserted(view.liveDestinations(), &RowModel::rowsInserted);
        if (event == "attention") {
            LiveNotice notice;
            notice.message = QStringLiteral("Check YouTube.");
            notice.link = QUrl("https://127.0.0.1/check");
            b.yt.notice(notice);
        }
        if (event == "reconnecting")
            b.f.engine.reconnectTarget(0);
        if (event == "heldUp")
            b.f.engine.holdUpTarget(0);
        if (event == "tooSlow")
            b.f.engine.slowTarget(0, true);
        if (event == "failed")
            b.f.engine.failTarget(0);

        QCOMPARE(view.liveDestinations()->rows(), (QList<QVariantMap>{QVariantMap{{"index", 0},
                                                                                  {"kind", "youtube"},
                                                                                  {"label", "YouTube"},
                                                                                  {"phase", phase},
                                                                                  {"message", message},
                                                                                  {"link", link}}}));
        // A destination changing its phase changes its row in place.
        QCOMPARE(resets.count() + inserted.count(), 0);
        QCOMPARE(view.reachesNobody(), phase == "failed");
        b.yt.confirmGate.open();
        ControllerFixture::wait(std::move(going));
        ControllerFixture::wait(b.c().stop());
    }

    // Viewer counts and comments have their own signals and leave the rest of the screen alone;
    // comments add rows: the first at once, those that follow within the spacing together.
    void viewersAndChat_data()
    {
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
        BroadcastView &view = b.v().broadcast;
        Notified notified(&view);
        QSignalSpy viewerChanges(&view, &BroadcastView::viewersChanged);
        QSignalSpy inserted(view.chat(), &RowModel::rowsInserted);
        QSignalSpy resets(view.chat(), &RowModel::modelReset);

        b.yt.viewing(youtubeThenFacebook.first());
        if (youtubeThenFacebook.size() > 1)
            b.fb.viewing(youtubeThenFacebook.last());
        b.yt.say(ChatMessage::comment("youtube", "Ann", "<b>Hail</b> on the road"));
        b.fb.say(ChatMessage::comment("facebook", "Bo", "Stay safe", QStringLiteral("Storm Chasers Page")));
        b.fb.say(ChatMessage::notice("facebook", "Comments can't be read right now."));
        QCOMPARE(view.chat()->count(), 1);
        b.f.clock.advance(AppController::kChatSpacing);

        QCOMPARE(view.viewers(), viewers);
        QCOMPARE(viewerChanges.count(), youtubeThenFacebook.size());
        QCOMPARE(notified.names(), QStringList{"viewers"});
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(view.chat()->rows(),
                 (QList<QVariantMap>{QVariantMap{{"isNotice", false},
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
        QVERIFY(view.hasChat());
        ControllerFixture::wait(b.c().stop());
    }

    // The view holds the comments shown, the newest five of those the controller keeps; when all
    // of them change at once, five rows do.
    void chatHoldsTheNewestFive()
    {
        Broadcast b;
        b.f.readyToGo({&b.yt, &b.fb});
        ControllerFixture::wait(b.c().beamUp());
        BroadcastView &view = b.v().broadcast;
        for (int i = 1; i <= 6; ++i)
            b.yt.say(ChatMessage::comment("youtube", "Ann", QString::number(i)));
        b.f.clock.advance(AppController::kChatSpacing);
        QStringList texts;
        for (const QVariantMap &row : view.chat()->rows())
            texts.append(row.value("text").toString());
        QCOMPARE(texts, (QStringList{"2", "3", "4", "5", "6"}));

        QSignalSpy inserted(view.chat(), &RowModel::rowsInserted);
        b.f.clock.advance(AppController::kChatSpacing);
        for (int i = 7; i <= 1000; ++i)
            b.yt.say(ChatMessage::comment("youtube", "Ann", QString::number(i)));
        b.f.clock.advance(AppController::kChatSpacing);
        QCOMPARE(view.chat()->count(), int(BroadcastView::kShownComments));
        QCOMPARE(view.chat()->rows().last().value("text").toString(), QStringLiteral("1000"));
        int rowsAdded = 0;
        for (const QList<QVariant> &arguments : inserted)
            rowsAdded += arguments.at(2).toInt() - arguments.at(1).toInt() + 1;
        // The first of the flood at once, then the newest five together.
        QCOMPARE(rowsAdded, 1 + int(BroadcastView::kShownComments));
        ControllerFixture::wait(b.c().stop());
    }

    // The user confirms a live destination by its index; an index not listed does nothing.
    void markLive_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("after");
        QTest::newRow("live destination confirmed") << 0 << "live";
        QTest::newRow("live destination not listed") << 3 << "waitingOnYou";
    }
    void markLive()
    {
        QFETCH(int, index);
        QFETCH(QString, after);

        Broadcast b;
        b.f.readyToGo({&b.yt});
        BroadcastStart start;
        start.targets = {b.yt.target("YouTube")};
        start.waitingMessage = QStringLiteral("Press Go live on YouTube.");
        b.yt.begin = start;
        ControllerFixture::wait(b.c().beamUp());
        BroadcastView &view = b.v().broadcast;

        view.markLive(index);
        ControllerFixture::settle();
        QTRY_COMPARE(view.liveDestinations()->rows().first().value("phase").toString(), after);
        ControllerFixture::wait(b.c().stop());
    }

    void micMuted()
    {
        Broadcast b;
        b.f.ready();
        BroadcastView &view = b.v().broadcast;
        QSignalSpy mutes(&view, &BroadcastView::micMutedChanged);
        view.setMicMuted(true);
        ControllerFixture::settle();

        QTRY_VERIFY(view.micMuted());
        QCOMPARE(mutes.count(), 1);
        QCOMPARE(b.f.engine.muted, std::optional<bool>(true));
    }
};

QTEST_GUILESS_MAIN(TestBroadcastView)
#include "test_broadcast_view.moc"
