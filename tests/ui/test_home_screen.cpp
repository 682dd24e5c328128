// The main screen's flows over a real controller: each dialog a flow asks for is answered from a
// script, and what the screen did (dialogs, toasts, closing the window) is written down in order.

#include "controller_fixture.h"
#include "file_size_limit.h"
#include "task_await.h"
#include "test_secure_store.h"

#include "core/app_config.h"
#include "core/log.h"
#include "platform/secret_key_provider.h"
#include "services/account/windows_account.h"
#include "services/ffmpeg/live_engine.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "ui/destinations/stream_key_form.h"
#include "ui/home/dialog_request.h"
#include "ui/home/home_screen.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

// In a script of answers: the dialog stays open for the test to act on.
const QVariant kLeaveOpen = QStringLiteral("(left open)");
const QStringList kStoreKeys{QStringLiteral(".url"), QStringLiteral(".key"), QStringLiteral(".label"),
                             QStringLiteral(".savedAt"), QStringLiteral(".usedAt")};

// A property of the dialog asked for.
QVariant given(const DialogRequest *request, const QString &name)
{
    return request->properties().value(name);
}

// The destination a stream-key dialog is asked for, through its form.
CustomRtmpConnector *streamKeyDestination(const DialogRequest *request)
{
    const auto *form = qobject_cast<StreamKeyForm *>(given(request, QStringLiteral("form")).value<QObject *>());
    return form ? qobject_cast<CustomRtmpConnector *>(form->connector()) : nullptr;
}

// The user at the screen: answers each dialog with the next answer of the script (null closes it
// without an answer) on the next turn of the event loop, and writes down each dialog, toast and
// closing of the window.
class User : public QObject {
public:
    explicit User(HomeScreen &screen)
    {
        connect(&screen, &HomeScreen::dialogRequested, this, [this](DialogRequest *request) { _asked(request); });
        connect(&screen, &HomeScreen::toast, this, [this](const QString &text) { events << "toast " + text; });
        connect(&screen, &HomeScreen::closeWindow, this, [this] { events << QStringLiteral("close window"); });
    }

    QVariantList answers;
    // Runs when a dialog is asked, before it is answered.
    std::function<void(DialogRequest *)> onAsk;
    QStringList events;
    QList<QPointer<DialogRequest>> dialogs;

    [[nodiscard]] QStringList asked() const
    {
        QStringList kinds;
        for (const QString &event : events) {
            if (!event.startsWith(u"toast ") && event != u"close window")
                kinds << event.section(u' ', 0, 0);
        }
        return kinds;
    }
    [[nodiscard]] QStringList toasts() const
    {
        QStringList texts;
        for (const QString &event : events) {
            if (event.startsWith(u"toast "))
                texts << event.mid(6);
        }
        return texts;
    }

private:
    void _asked(DialogRequest *request)
    {
        dialogs << request;
        const QString dialog = request->dialog();
        if (dialog == u"QuestionDialog") {
            QStringList question{dialog};
            for (const char *text : {"title", "text", "noText", "yesText"})
                question << given(request, QString::fromLatin1(text)).toString();
            events << question.join(QStringLiteral(" | "));
        } else if (dialog == u"FreshKeyDialog") {
            events << QStringLiteral("%1 %2 canSkip=%3")
                          .arg(dialog, streamKeyDestination(request)->id(),
                               given(request, QStringLiteral("canSkip")).toBool() ? QStringLiteral("true")
                                                                                   : QStringLiteral("false"));
        } else {
            events << dialog;
        }
        if (onAsk)
            onAsk(request);
        if (answers.isEmpty())
            return;
        const QVariant answer = answers.takeFirst();
        if (answer == kLeaveOpen)
            return;
        // The user answers once the dialog is up, after the flow has begun to wait.
        QMetaObject::invokeMethod(
            request, [request, answer] { request->answer(answer); }, Qt::QueuedConnection);
    }
};

// A destination whose sign-in runs until the test finishes it or the user cancels it.
class SigningInConnector final : public PlatformConnector {
public:
    [[nodiscard]] QString id() const override { return QStringLiteral("slow"); }
    [[nodiscard]] QString kind() const override { return QStringLiteral("youtube"); }
    [[nodiscard]] QString displayName() const override { return QStringLiteral("Slowtube"); }
    [[nodiscard]] std::optional<QString> accountLabel() const override { return std::nullopt; }
    [[nodiscard]] ConnectionStatus status() const override { return _status; }
    [[nodiscard]] std::optional<AuthPrompt> authPrompt() const override { return std::nullopt; }

    QCoro::Task<Result<void>> connect() override
    {
        _status = ConnectionStatus::connecting;
        _outcome.reset();
        co_await _gate.pass();
        const Result<void> outcome = _outcome.value_or(Ok());
        _status = outcome ? ConnectionStatus::connected : ConnectionStatus::disconnected;
        co_return outcome;
    }
    void cancelConnect() override { finish(Err::of(QStringLiteral("Sign-in cancelled."))); }
    QCoro::Task<> restore() override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo) override
    {
        co_return Err::of(QStringLiteral("not in these tests"));
    }
    QCoro::Task<Result<void>> confirmLive() override { co_return Ok(); }
    QCoro::Task<> endBroadcast() override { co_return; }

    void hold() { _gate.shut = true; }
    void finish(Result<void> outcome)
    {
        _outcome = std::move(outcome);
        _gate.open();
    }

private:
    ConnectionStatus _status = ConnectionStatus::disconnected;
    std::optional<Result<void>> _outcome;
    Gate _gate;
};

// A key holder that makes the secrets file's key only when the test lets it, so the first write
// to a new secure store, and everything queued behind it, waits.
class HeldKeyProvider final : public SecretKeyProvider {
public:
    explicit HeldKeyProvider(Gate &gate) : _gate(gate) {}

    [[nodiscard]] KeyHolder holder() const override { return KeyHolder::keyFile; }
    [[nodiscard]] QString name() const override { return QStringLiteral("held key"); }
    QCoro::Task<Result<std::optional<SecretKey>>> key() override { co_return std::optional<SecretKey>(); }
    QCoro::Task<Result<SecretKey>> createKey() override
    {
        co_await _gate.pass();
        co_return SecretKey::random();
    }

private:
    Gate &_gate;
};

// The controller of a fixture and the screen over it, with the user answering its dialogs.
struct Screen {
    explicit Screen(ControllerFixture &f, bool welcomeDue = false)
        : fixture(f), home(std::make_unique<HomeScreen>(*f.controller, *f.settings, welcomeDue, f.clock)), user(*home)
    {
    }

    [[nodiscard]] AppController &controller() const { return *fixture.controller; }

    ControllerFixture &fixture;
    std::unique_ptr<HomeScreen> home;
    User user;
};

// A stream-key destination of this preset, saved with a key and switched on.
CustomRtmpConnector *addSaved(AppController &controller, const QString &kind, const QString &label)
{
    std::unique_ptr<CustomRtmpConnector> draft = controller.draftDestination(DestinationPreset::byKind(kind));
    const Result<void> saved = await(draft->save(QString(label).replace(u' ', u'_') + QStringLiteral("_key"), label,
                                                 QStringLiteral("rtmp://127.0.0.1:1935/live")));
    if (!saved)
        qFatal("the key wasn't saved");
    CustomRtmpConnector *connector = draft.release();
    await(controller.commitDestination(connector));
    return connector;
}

// Goes live on `count` fake destinations.
AppController &goLive(ControllerFixture &f, int count)
{
    QList<FakeConnector *> on;
    const QStringList ids{QStringLiteral("tw"), QStringLiteral("fb"), QStringLiteral("yt")};
    for (int i = 0; i < count; ++i)
        on << &f.builtIn(ids[i], ids[i], ids[i].toUpper());
    AppController &c = f.readyToGo(on);
    ControllerFixture::wait(c.beamUp());
    ControllerFixture::settle();
    if (c.status().phase != LivePhase::live)
        qFatal("the broadcast didn't go live");
    return c;
}

} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

private slots:
    void init() { AppConfig::resetForTests(); }

    // A request counts its first answer only; a close by the flow answers null unless the user
    // answered first; a waiting flow gets the answer however it came, also from a request that
    // went away unanswered or before the flow went on.
    void dialogRequest_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("awaitFirst");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<int>("closes");

        QTest::newRow("answered, then awaited") << QStringList{"answer saved"} << false << QVariant("saved") << 0;
        QTest::newRow("awaited, then answered") << QStringList{"answer saved"} << true << QVariant("saved") << 0;
        QTest::newRow("second answer ignored")
            << QStringList{"answer skip", "answer ready"} << true << QVariant("skip") << 0;
        QTest::newRow("closed by the flow") << QStringList{"close"} << true << QVariant() << 1;
        QTest::newRow("answered before the close")
            << QStringList{"answer cancel", "close"} << true << QVariant("cancel") << 1;
        QTest::newRow("answer after the close") << QStringList{"close", "answer saved"} << false << QVariant() << 1;
        QTest::newRow("undefined answer") << QStringList{"answer undefined"} << true << QVariant() << 0;
        QTest::newRow("gone unanswered") << QStringList{"destroy"} << true << QVariant() << 0;
        // The program closes the dialog and ends before its event loop turns again.
        QTest::newRow("answered, gone before the flow went on")
            << QStringList{"answer saved", "destroy"} << true << QVariant("saved") << 0;
        QTest::newRow("closed, gone before the flow went on") << QStringList{"close", "destroy"} << true << QVariant() << 1;
    }
    void dialogRequest()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, awaitFirst);
        QFETCH(QVariant, answer);
        QFETCH(int, closes);

        auto *request = new DialogRequest(QStringLiteral("FreshKeyDialog"), {});
        QSignalSpy closing(request, &DialogRequest::closeRequested);
        QSignalSpy finished(request, &DialogRequest::finished);
        std::optional<QCoro::Task<QVariant>> waiting;
        if (awaitFirst)
            waiting.emplace(request->answered());
        for (const QString &step : steps) {
            if (step == u"close")
                request->close();
            else if (step == u"destroy") {
                delete std::exchange(request, nullptr);
                // At once: when it goes with the program, no event loop turns again.
                QVERIFY(!waiting || waiting->isReady());
            }
            else if (step == u"answer undefined")
                request->answer(QVariant());
            else
                request->answer(step.section(u' ', 1));
        }
        if (!waiting)
            waiting.emplace(request->answered());

        QCOMPARE(await(std::move(*waiting)), answer);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(closing.count(), closes);
        delete request;
    }

    // The end button: the question and its words by the destinations still live (a dropped one
    // isn't counted among them but named as gone already; with none left the question says so, and
    // that the recording ends), and the stop that follows a yes, or comes at once while the
    // broadcast is still starting.
    void endBroadcast_data()
    {
        QTest::addColumn<int>("live");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("starting");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("stopped");

        const auto asking = [](const QString &text) {
            return "QuestionDialog | End the broadcast? | " + text + " | Keep streaming | End broadcast";
        };
        const QString forViewers = asking("This ends it for your viewers.");
        QTest::newRow("one live destination, ended") << 1 << 0 << false << false << QVariant(true) << forViewers << true;
        QTest::newRow("two live destinations, ended")
            << 2 << 0 << false << false << QVariant(true) << asking("This ends it on all 2 destinations.") << true;
        QTest::newRow("three live destinations, kept")
            << 3 << 0 << false << false << QVariant(false) << asking("This ends it on all 3 destinations.") << false;
        QTest::newRow("question dismissed") << 1 << 0 << false << false << QVariant() << forViewers << false;
        QTest::newRow("two destinations, one dropped")
            << 2 << 1 << false << false << QVariant(true) << asking("This ends it on FB. TW already dropped.") << true;
        QTest::newRow("three destinations, one dropped")
            << 3 << 1 << false << false << QVariant(false)
            << asking("This ends it on the other 2 destinations. TW already dropped.") << false;
        QTest::newRow("three destinations, two dropped")
            << 3 << 2 << false << false << QVariant(false) << asking("This ends it on YT. TW and FB already dropped.")
            << false;
        QTest::newRow("the only destination dropped")
            << 1 << 1 << false << false << QVariant(true) << asking("Nobody is receiving it any more.") << true;
        QTest::newRow("every destination dropped, recording")
            << 2 << 2 << true << false << QVariant(false)
            << asking("Nobody is receiving it any more. This ends the recording.") << false;
        QTest::newRow("still starting: stopped without a question")
            << 1 << 0 << false << true << QVariant() << QString() << true;
    }
    void endBroadcast()
    {
        QFETCH(int, live);
        QFETCH(int, dropped);
        QFETCH(bool, recording);
        QFETCH(bool, starting);
        QFETCH(QVariant, answer);
        QFETCH(QString, question);
        QFETCH(bool, stopped);

        ControllerFixture f;
        std::optional<QCoro::Task<>> start;
        if (starting) {
            f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch"));
            f.readyToGo({f.connectors.back().get()});
            f.engine.startGate.shut = true;
            start.emplace(f.controller->beamUp());
            ControllerFixture::settle();
            QVERIFY(f.controller->starting());
        } else {
            if (recording)
                ControllerFixture::wait(f.settings->setRecordEnabled(true));
            goLive(f, live);
            QCOMPARE(f.controller->liveDestinations().size(), live);
            for (int i = 0; i < dropped; ++i)
                f.engine.failTarget(i);
        }
        Screen s(f);
        s.user.answers = {answer};

        QCoro::Task<> flow = s.home->endBroadcastFlow();
        ControllerFixture::settle();
        QCOMPARE(f.engine.count(QStringLiteral("stop")) > 0, stopped);
        f.engine.startGate.open();
        await(std::move(flow));
        if (start)
            await(std::move(*start));

        QCOMPARE(s.user.events, question.isEmpty() ? QStringList() : QStringList{question});
        QCOMPARE(f.controller->status().phase, stopped ? LivePhase::idle : LivePhase::live);
        QVERIFY(!f.engine.calls.contains(QStringLiteral("encoder running")) || !starting);
    }

    // Closing the window: without a question when nothing runs (also while stopping), but never
    // before a stop under way has ended everywhere; while live only after the question's yes, and
    // then only once the stop has finished.
    void windowClose_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closes");

        QTest::newRow("idle") << "idle" << QVariant() << false << true;
        QTest::newRow("stopping") << "stopping" << QVariant() << false << true;
        QTest::newRow("failed") << "failed" << QVariant() << false << true;
        QTest::newRow("ending") << "ending" << QVariant() << false << true;
        QTest::newRow("live, keep streaming") << "live" << QVariant(false) << true << false;
        QTest::newRow("live, question dismissed") << "live" << QVariant() << true << false;
        QTest::newRow("live, end and close") << "live" << QVariant(true) << true << true;
        QTest::newRow("starting, end and close") << "starting" << QVariant(true) << true << true;
    }
    void windowClose()
    {
        QFETCH(QString, situation);
        QFETCH(QVariant, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closes);

        ControllerFixture f;
        std::optional<QCoro::Task<>> start;
        std::optional<QCoro::Task<>> stop;
        if (situation == u"idle") {
            f.ready();
        } else if (situation == u"starting") {
            f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch"));
            f.readyToGo({f.connectors.back().get()});
            f.engine.startGate.shut = true;
            start.emplace(f.controller->beamUp());
            ControllerFixture::settle();
        } else if (situation == u"ending") {
            goLive(f, 1);
            for (const auto &connector : f.connectors)
                connector->endGate.shut = true;
            stop.emplace(f.controller->stop());
            ControllerFixture::settle();
        } else {
            goLive(f, 1);
            if (situation != u"live")
                f.engine.report(situation == u"stopping" ? LivePhase::stopping : LivePhase::failed);
        }
        // The destination takes its time to end its broadcast.
        for (const auto &connector : f.connectors)
            connector->endGate.shut = true;
        Screen s(f);
        s.user.answers = {answer};

        QCoro::Task<> flow = s.home->windowCloseFlow();
        ControllerFixture::settle();
        const QString question =
            QStringLiteral("QuestionDialog | You're live | Closing will end your broadcast everywhere. | Keep streaming | "
                           "End and close");
        QCOMPARE(s.user.asked(), asked ? QStringList{QStringLiteral("QuestionDialog")} : QStringList());
        if (asked)
            QCOMPARE(s.user.events.first(), question);
        if (asked || stop) {
            // Nothing closes while the stop is still under way.
            QVERIFY(!s.home->closeAllowed());
            QVERIFY(!s.user.events.contains(QStringLiteral("close window")));
        }
        for (const auto &connector : f.connectors)
            connector->endGate.open();
        f.engine.startGate.open();
        await(std::move(flow));
        if (start)
            await(std::move(*start));
        if (stop)
            await(std::move(*stop));

        QCOMPARE(s.home->closeAllowed(), closes);
        QCOMPARE(s.user.events.count(QStringLiteral("close window")), closes ? 1 : 0);
        if (asked && closes)
            QCOMPARE(f.controller->status().phase, LivePhase::idle);
        if (asked && !closes)
            QCOMPARE(f.controller->status().phase, LivePhase::live);
    }

    // An end asked from outside the window (a log-out, Ctrl+C) asks nothing: a broadcast ends
    // everywhere before the window closes, and destinations that never answer hold the close no
    // longer than the wait's limit. A second request changes nothing.
    void quitRequested_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("endsAnswer");
        QTest::newRow("idle") << "idle" << true;
        QTest::newRow("live") << "live" << true;
        QTest::newRow("live, the ends never answer") << "live" << false;
        QTest::newRow("live, the close question open") << "question" << true;
        QTest::newRow("ending") << "ending" << true;
        QTest::newRow("ending, the ends never answer") << "ending" << false;
    }
    void quitRequested()
    {
        QFETCH(QString, situation);
        QFETCH(bool, endsAnswer);
        const qint64 mark = Log::total();
        ControllerFixture f;
        std::optional<QCoro::Task<>> stop;
        if (situation == u"idle")
            f.ready();
        else
            goLive(f, 2);
        for (const auto &connector : f.connectors)
            connector->endGate.shut = true;
        if (situation == u"ending") {
            stop.emplace(f.controller->stop());
            ControllerFixture::settle();
        }
        Screen s(f);
        if (situation == u"question") {
            s.user.answers = {kLeaveOpen};
            s.home->onWindowClose();
            ControllerFixture::settle();
        }

        s.home->onQuitRequested(QStringLiteral("SIGTERM"));
        s.home->onQuitRequested(QStringLiteral("SIGINT"));
        ControllerFixture::settle();
        QCOMPARE(s.user.asked(), situation == u"question" ? QStringList{QStringLiteral("QuestionDialog")} : QStringList());
        if (situation != u"idle") {
            QCOMPARE(f.controller->status().phase, LivePhase::idle);
            QVERIFY(!s.home->closeAllowed());
            QVERIFY(!s.user.events.contains(QStringLiteral("close window")));
            if (endsAnswer) {
                for (const auto &connector : f.connectors)
                    connector->endGate.open();
            } else {
                f.clock.advance(HomeScreen::kQuitWait - 1ms);
                ControllerFixture::settle();
                QVERIFY(!s.user.events.contains(QStringLiteral("close window")));
                f.clock.advance(1ms);
            }
        }
        QTRY_COMPARE(s.user.events.count(QStringLiteral("close window")), 1);
        QVERIFY(s.home->closeAllowed());
        const QString log = Log::since(mark).join(u'\n');
        QVERIFY2(log.contains(QStringLiteral("[app] SIGTERM: ")), qPrintable(log));
        QCOMPARE(log.contains(QStringLiteral("quitting anyway")), !endsAnswer);
        for (const auto &connector : f.connectors)
            connector->endGate.open();
        if (stop)
            await(std::move(*stop));
    }

    // A second close while the question is open asks nothing more; once it was answered, the
    // next close asks again.
    void windowCloseAsksOnce()
    {
        ControllerFixture f;
        goLive(f, 1);
        Screen s(f);
        s.user.answers = {kLeaveOpen};

        s.home->onWindowClose();
        s.home->onWindowClose();
        ControllerFixture::settle();
        QCOMPARE(s.user.asked(), QStringList{QStringLiteral("QuestionDialog")});

        s.user.dialogs.first()->answer(false);
        ControllerFixture::settle();
        s.user.answers = {false};
        s.home->onWindowClose();
        ControllerFixture::settle();
        QCOMPARE(s.user.asked(), (QStringList{QStringLiteral("QuestionDialog"), QStringLiteral("QuestionDialog")}));
        QVERIFY(!s.home->closeAllowed());
    }

    // The fresh keys before going live: skip is offered while another destination would remain,
    // a skipped one is left out, and a dialog closed without a key starts nothing.
    void freshKeys_data()
    {
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<QStringList>("started");

        QTest::newRow("first skipped, then no skip offered")
            << QVariantList{QStringLiteral("skip"), QStringLiteral("ready")}
            << QStringList{QStringLiteral("FreshKeyDialog 1 canSkip=true"), QStringLiteral("FreshKeyDialog 2 canSkip=false")}
            << QStringList{QStringLiteral("2")};
        QTest::newRow("both keys given")
            << QVariantList{QStringLiteral("ready"), QStringLiteral("ready")}
            << QStringList{QStringLiteral("FreshKeyDialog 1 canSkip=true"), QStringLiteral("FreshKeyDialog 2 canSkip=true")}
            << QStringList{QStringLiteral("1"), QStringLiteral("2")};
        QTest::newRow("second cancelled after the first key")
            << QVariantList{QStringLiteral("ready"), QVariant()}
            << QStringList{QStringLiteral("FreshKeyDialog 1 canSkip=true"), QStringLiteral("FreshKeyDialog 2 canSkip=true")}
            << QStringList();
        QTest::newRow("first cancelled") << QVariantList{QVariant()}
                                         << QStringList{QStringLiteral("FreshKeyDialog 1 canSkip=true")} << QStringList();
    }
    void freshKeys()
    {
        QFETCH(QVariantList, answers);
        QFETCH(QStringList, dialogs);
        QFETCH(QStringList, started);

        ControllerFixture f;
        AppController &c = f.readyToGo({});
        QMap<QString, QString> numbers;
        numbers[addSaved(c, QStringLiteral("instagram"), QStringLiteral("Insta one"))->id()] = QStringLiteral("1");
        f.clock.advance(1ms);
        numbers[addSaved(c, QStringLiteral("instagram"), QStringLiteral("Insta two"))->id()] = QStringLiteral("2");
        // Saved keys are good for two hours.
        f.clock.advance(3h);
        QCOMPARE(c.needingFreshKey().size(), 2);
        Screen s(f);
        s.user.answers = answers;

        await(s.home->beamUpFlow());

        QStringList events;
        for (QString event : s.user.events) {
            for (auto [id, number] : numbers.asKeyValueRange())
                event.replace(id, number);
            events << event;
        }
        QCOMPARE(events, dialogs);
        QCOMPARE(f.engine.count(QStringLiteral("start")), started.isEmpty() ? 0 : 1);
        if (started.isEmpty())
            return;
        QStringList targets;
        for (const StreamTarget &target : f.engine.starts.first().targets)
            targets << numbers.value(target.platformId);
        QCOMPARE(targets, started);
    }

    // Signing in: the dialog beside the running sign-in, closed by the flow when the sign-in ends
    // first; a toast for success or failure, none after the user's cancel.
    void connectDestination_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<bool>("closedByFlow");

        QTest::newRow("signed in") << "ok" << QStringList{QStringLiteral("Slowtube connected.")} << true;
        QTest::newRow("failed") << "fail" << QStringList{QStringLiteral("Google said no.")} << true;
        QTest::newRow("cancelled by the user") << "cancel" << QStringList() << false;
    }
    void connectDestination()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, toasts);
        QFETCH(bool, closedByFlow);

        SigningInConnector slow;
        ControllerFixture f;
        f.controller = std::make_unique<AppController>(
            QList<PlatformConnector *>{&slow}, f.engine, f.bonding, [](QUrl) -> QCoro::Task<bool> { co_return true; },
            *f.secure, *f.settings, test::noCameraSearch(), f.clock);
        AppController &c = f.ready();
        Screen s(f);
        s.user.answers = {kLeaveOpen};
        slow.hold();

        QCoro::Task<> flow = s.home->connectFlow(QStringLiteral("slow"));
        ControllerFixture::settle();
        QCOMPARE(s.user.asked(), QStringList{QStringLiteral("AuthDialog")});
        const QPointer<DialogRequest> dialog = s.user.dialogs.first();
        QCOMPARE(given(dialog, QStringLiteral("connector")).value<QObject *>(), &slow);
        QSignalSpy closes(dialog.get(), &DialogRequest::closeRequested);
        if (ending == u"ok")
            slow.finish(Ok());
        else if (ending == u"fail")
            slow.finish(Err::of(QStringLiteral("Google said no.")));
        else
            dialog->answer(QStringLiteral("cancel"));
        await(std::move(flow));

        QCOMPARE(s.user.toasts(), toasts);
        QCOMPARE(closes.count(), closedByFlow ? 1 : 0);
        QCOMPARE(c.enabled().contains(QStringLiteral("slow")), ending == u"ok");
        ControllerFixture::settle();
        QVERIFY(!dialog);
    }

    // Adding a stream-key destination: its save in the set-up dialog stores its values and lists
    // it, and only then does the dialog close and the destination show as added. A picker or a
    // set-up closed without saving adds nothing and leaves no secret behind, even when a save was
    // still writing as the dialog closed. A save that the secure store or the settings refuse
    // (no key for the secrets, a settings folder that can't be made, a disk that fills after the
    // key was saved) is one failure however it comes: the dialog stays open with the sentence, the
    // log says once which destination was refused, and when the user gives up neither the
    // settings after a restart nor the secrets keep anything of it.
    void addDestination_data()
    {
        QTest::addColumn<QVariantList>("answers");
        // The set-up's save: "" none, "done" saved at once, "held" still writing as it closes.
        QTest::addColumn<QString>("save");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("toasts");
        // What refuses it: "" nothing, "secrets", "settings folder", "full".
        QTest::addColumn<QString>("refusing");
        // The sentence the dialog shows, up to the folder it names; "" none.
        QTest::addColumn<QString>("error");

        const QVariantList setUp{QStringLiteral("kick"), kLeaveOpen};
        QTest::newRow("picker closed") << QVariantList{QVariant()} << "" << "" << QStringList() << "" << "";
        QTest::newRow("set-up closed") << QVariantList{QStringLiteral("kick"), QVariant()} << "" << "" << QStringList()
                                       << "" << "";
        QTest::newRow("set-up closed mid-save") << setUp << "held" << "Chase cam" << QStringList() << "" << "";
        QTest::newRow("saved with a name") << setUp << "done" << "Chase cam" << QStringList{QStringLiteral("Chase cam added.")}
                                           << "" << "";
        QTest::newRow("saved without a name") << setUp << "done" << "" << QStringList{QStringLiteral("Kick added.")} << ""
                                              << "";
        QTest::newRow("secrets can't be kept")
            << setUp << "done" << "Chase cam" << QStringList() << "secrets"
            << "Beamup can't save your stream keys and sign-ins, because there is nowhere to keep the key that locks them.";
        const QString settings = QStringLiteral("Beamup can't save your settings or destinations, because ");
        QTest::newRow("settings folder can't be made") << setUp << "done" << "Chase cam" << QStringList()
                                                       << "settings folder"
                                                       << settings + "their folder is missing and can't be made: ";
        QTest::newRow("disk full after the key") << setUp << "done" << "Chase cam" << QStringList() << "full"
                                                 << settings + "the disk is full: ";
    }
    void addDestination()
    {
        QFETCH(QVariantList, answers);
        QFETCH(QString, save);
        QFETCH(QString, label);
        QFETCH(QStringList, toasts);
        QFETCH(QString, refusing);
        QFETCH(QString, error);

        Gate keyGate;
        ControllerFixture f;
        keyGate.shut = save == u"held";
        if (refusing == u"secrets") {
            f.secure = makeSecureStore(f.folder.path(), false);
        } else {
            std::vector<std::unique_ptr<SecretKeyProvider>> providers;
            providers.push_back(std::make_unique<HeldKeyProvider>(keyGate));
            f.secure = std::make_unique<SecureStore>(f.folder.path(), std::move(providers));
        }
        // A folder below a file can't be made, whoever runs the test.
        QString settingsFolder = f.folder.path();
        if (refusing == u"settings folder") {
            const QString blocker = f.folder.filePath(QStringLiteral("a-file"));
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            settingsFolder = QDir(blocker).filePath(QStringLiteral("support"));
            f.settings = await(SettingsStore::open(settingsFolder));
        }
        // Settings far larger than the secrets: a disk that has room for the secrets file but
        // not for them.
        if (refusing == u"full")
            QVERIFY(await(f.settings->setLastTitle(QString(8000, u'x'))));
        AppController &c = f.ready();
        Screen s(f);
        std::optional<test::FileSizeLimit> full;
        if (refusing == u"full")
            full.emplace(4000);

        QString draftId;
        QPointer<CustomRtmpConnector> draftLeft;
        QPointer<StreamKeyForm> form;
        QStringList shown;
        s.user.onAsk = [&](DialogRequest *request) {
            if (request->dialog() == u"PresetPicker") {
                QVariantList kinds;
                for (const QVariant &preset : given(request, QStringLiteral("presets")).toList())
                    kinds << preset.toMap().value(QStringLiteral("kind"));
                QVERIFY(kinds.contains(QStringLiteral("kick")));
            }
            if (request->dialog() != u"DestinationSetupDialog")
                return;
            QVERIFY(given(request, QStringLiteral("isNew")).toBool());
            CustomRtmpConnector *draft = streamKeyDestination(request);
            QVERIFY(draft);
            QCOMPARE(draft->kind(), QStringLiteral("kick"));
            draftId = draft->id();
            draftLeft = draft;
            form = qobject_cast<StreamKeyForm *>(given(request, QStringLiteral("form")).value<QObject *>());
            // As the dialog does: a save that ends well closes it, one that fails shows its
            // sentence, which the user reads before closing the dialog.
            QObject::connect(form, &StreamKeyForm::saved, request, [request] { request->answer(QStringLiteral("saved")); });
            QObject::connect(form, &StreamKeyForm::failed, request, [request, &shown](const QString &sentence) {
                shown << sentence;
                QMetaObject::invokeMethod(request, [request] { request->answer(QVariant()); }, Qt::QueuedConnection);
            });
            if (!save.isEmpty())
                form->save(QStringLiteral("sk_live_1234567890"), label, QStringLiteral("rtmp://127.0.0.1:1935/app"));
        };
        s.user.answers = answers;

        const qint64 mark = Log::total();
        QCoro::Task<> flow = s.home->addDestinationFlow();
        ControllerFixture::settle();
        if (save == u"held") {
            // The dialog closes while its save still waits on the store: the draft outlives it.
            QVERIFY(keyGate.waiting > 0);
            QVERIFY(draftLeft && draftLeft->saving());
            form->abandon();
            s.user.dialogs.last()->answer(QVariant());
            ControllerFixture::settle();
            keyGate.open();
        }
        await(std::move(flow));
        full.reset();
        const QStringList told = Log::since(mark).filter(QRegularExpression(QStringLiteral("^\\S+ (WARN |ERROR) ")));

        QCOMPARE(s.user.asked().first(), QStringLiteral("PresetPicker"));
        QCOMPARE(s.user.toasts(), toasts);
        // The sentence ends with the folder it names.
        if (shown.size() == 1 && error.endsWith(u' '))
            shown.first().truncate(error.size());
        QCOMPARE(shown, error.isEmpty() ? QStringList() : QStringList{error});
        const bool added = !toasts.isEmpty();
        // After a restart.
        const std::unique_ptr<SettingsStore> restarted = await(SettingsStore::open(settingsFolder));
        QCOMPARE(restarted->customDestinations().size(), added ? 1 : 0);
        QCOMPARE(c.customConnectors().size(), added ? 1 : 0);
        if (draftId.isEmpty())
            return;
        QCOMPARE(c.enabled().contains(draftId), added);
        // One warning says which destination was refused, and why; nothing else of the flow warns.
        QCOMPARE(told.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty()) {
            // Shown by its preset's name until a save keeps the user's.
            const QString named = draftId + (refusing == u"secrets" ? QStringLiteral(R"( "Kick" (kick) not saved: )")
                                                                    : QStringLiteral(R"( "Chase cam" (kick) not added: )"));
            QVERIFY2(told.first().contains(named + error), qPrintable(told.first()));
        }
        // Only a destination that was added is said to be configured.
        QCOMPARE(Log::since(mark).filter(draftId + QStringLiteral(" (kick) configured for 127.0.0.1")).size(),
                 added ? 1 : 0);
        ControllerFixture::settle();
        QCOMPARE(bool(draftLeft), added);
        if (refusing == u"secrets")
            return;
        for (const QString &key : kStoreKeys) {
            const std::optional<QString> stored = await(f.secure->read(draftId + key));
            QCOMPARE(stored.has_value(), added && key != u".usedAt" && (key != u".label" || !label.isEmpty()));
        }
    }

    // With as many stream-key destinations as are shown, adding one is refused with a sentence:
    // at once, or, when the last room went while the set-up dialog was open, at its save, which
    // keeps the dialog open with the sentence and nothing of the destination.
    void addDestinationWithoutRoom_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<QStringList>("shown");
        const QStringList noRoom{AppController::kNoRoomForDestination};
        QTest::newRow("no room left") << int(AppController::kMaxCustomDestinations) << QStringList() << noRoom
                                      << QStringList();
        QTest::newRow("room gone during the set-up") << int(AppController::kMaxCustomDestinations) - 1
                                                     << QStringList{QStringLiteral("PresetPicker"),
                                                                    QStringLiteral("DestinationSetupDialog")}
                                                     << QStringList() << noRoom;
    }
    void addDestinationWithoutRoom()
    {
        QFETCH(int, saved);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, toasts);
        QFETCH(QStringList, shown);

        ControllerFixture f;
        QList<SavedDestination> destinations;
        for (int i = 0; i < saved; ++i)
            destinations.append({QStringLiteral("rtmp_%1").arg(i), QStringLiteral("custom")});
        await(f.settings->setCustomDestinations(destinations));
        AppController &c = f.ready();
        Screen s(f);

        QString draftId;
        QStringList sentences;
        s.user.onAsk = [&](DialogRequest *request) {
            if (request->dialog() != u"DestinationSetupDialog")
                return;
            CustomRtmpConnector *draft = streamKeyDestination(request);
            draftId = draft->id();
            // Another id: drafts are named after the time.
            f.clock.advance(1ms);
            addSaved(c, QStringLiteral("other"), QStringLiteral("Last room"));
            auto *form = qobject_cast<StreamKeyForm *>(given(request, QStringLiteral("form")).value<QObject *>());
            QObject::connect(form, &StreamKeyForm::failed, request, [request, &sentences](const QString &sentence) {
                sentences << sentence;
                QMetaObject::invokeMethod(request, [request] { request->answer(QVariant()); }, Qt::QueuedConnection);
            });
            form->save(QStringLiteral("sk_live_1234567890"), QString(), QStringLiteral("rtmp://127.0.0.1:1935/app"));
        };
        s.user.answers = {QStringLiteral("kick"), kLeaveOpen};

        await(s.home->addDestinationFlow());
        QCOMPARE(s.user.asked(), asked);
        QCOMPARE(s.user.toasts(), toasts);
        QCOMPARE(sentences, shown);
        QCOMPARE(c.customConnectors().size(), AppController::kMaxCustomDestinations);
        QCOMPARE(f.settings->customDestinations().size(), AppController::kMaxCustomDestinations);
        if (draftId.isEmpty())
            return;
        QVERIFY(!c.enabled().contains(draftId));
        for (const QString &key : kStoreKeys)
            QCOMPARE(await(f.secure->read(draftId + key)), std::nullopt);
    }

    // A draft tells while a save is writing to the store and when it has ended; a refused save
    // writes nothing.
    void draftSaving_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("writes");
        QTest::newRow("accepted") << "sk_live_1234567890" << true;
        QTest::newRow("refused") << "sk live" << false;
    }
    void draftSaving()
    {
        QFETCH(QString, key);
        QFETCH(bool, writes);

        Gate keyGate;
        keyGate.shut = true;
        QTemporaryDir folder;
        std::vector<std::unique_ptr<SecretKeyProvider>> providers;
        providers.push_back(std::make_unique<HeldKeyProvider>(keyGate));
        SecureStore store(folder.path(), std::move(providers));
        FakeClock clock;
        CustomRtmpConnector draft(QStringLiteral("rtmp_1"), DestinationPreset::kick(), store, clock);
        QSignalSpy ended(&draft, &CustomRtmpConnector::saveEnded);

        QCoro::Task<Result<void>> saving =
            draft.save(key, std::nullopt, QStringLiteral("rtmp://127.0.0.1:1935/app"));
        QCOMPARE(draft.saving(), writes);
        keyGate.open();
        QCOMPARE(bool(await(std::move(saving))), writes);

        QVERIFY(!draft.saving());
        QCOMPARE(ended.count(), writes ? 1 : 0);
    }

    // Editing a saved stream-key destination: "removed" removes it and its secrets, anything
    // else keeps it.
    void editDestination_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("kept");

        QTest::newRow("removed") << QVariant(QStringLiteral("removed")) << false;
        QTest::newRow("saved") << QVariant(QStringLiteral("saved")) << true;
        QTest::newRow("closed") << QVariant() << true;
    }
    void editDestination()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, kept);

        ControllerFixture f;
        AppController &c = f.readyToGo({});
        const QString id = addSaved(c, QStringLiteral("kick"), QStringLiteral("Chase cam"))->id();
        Screen s(f);
        s.user.onAsk = [&](DialogRequest *request) {
            QVERIFY(!given(request, QStringLiteral("isNew")).toBool());
            QCOMPARE(streamKeyDestination(request)->id(), id);
        };
        s.user.answers = {answer};

        await(s.home->editDestinationFlow(id));

        QCOMPARE(s.user.asked(), QStringList{QStringLiteral("DestinationSetupDialog")});
        QCOMPARE(c.customConnectors().size(), kept ? 1 : 0);
        QCOMPARE(await(f.secure->read(id + QStringLiteral(".key"))).has_value(), kept);
    }

    // The welcome: "welcome.seen" is stored before the page is asked for, once per run, and
    // only when it is due.
    void welcome_data()
    {
        QTest::addColumn<bool>("due");
        QTest::newRow("due") << true;
        QTest::newRow("not due") << false;
    }
    void welcome()
    {
        QFETCH(bool, due);

        ControllerFixture f;
        f.ready();
        Screen s(f, due);
        std::optional<bool> dueWhenShown;
        s.user.onAsk = [&](DialogRequest *) {
            QFile file(QDir(f.folder.path()).filePath(QString::fromLatin1(SettingsStore::kFileName)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            dueWhenShown = !QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("welcome.seen")).toBool();
        };
        s.user.answers = {QStringLiteral("lookAround"), QStringLiteral("lookAround")};

        await(s.home->welcomeFlow());
        await(s.home->welcomeFlow());

        QCOMPARE(s.user.asked(), due ? QStringList{QStringLiteral("WelcomePage")} : QStringList());
        QCOMPARE(dueWhenShown, due ? std::optional(false) : std::nullopt);
        QCOMPARE(f.settings->welcomeDue(), !due);
    }

    // On a first run the welcome shows at once, while the controller still checks FFmpeg; a
    // check that finds FFmpeg missing takes it away again, so that the main screen's sentence
    // about it is all the run shows, and a welcome taken away so was not seen: it is due again at
    // the next start. Known missing before, the welcome isn't shown and stays due; one the user
    // closed before the check ended was seen.
    void welcomeAndTheFfmpegCheck_data()
    {
        QTest::addColumn<bool>("checkedFirst");
        QTest::addColumn<bool>("ffmpegFound");
        QTest::addColumn<bool>("closedFirst");
        QTest::newRow("found while the page shows") << false << true << false;
        QTest::newRow("missing, found while the page shows") << false << false << false;
        QTest::newRow("missing, found after Get started") << false << false << true;
        QTest::newRow("missing, known before") << true << false << false;
    }
    void welcomeAndTheFfmpegCheck()
    {
        QFETCH(bool, checkedFirst);
        QFETCH(bool, ffmpegFound);
        QFETCH(bool, closedFirst);
        ControllerFixture f;
        if (!ffmpegFound)
            f.engine.prepared = Err::of(LiveEngine::kFfmpegMissing);
        f.engine.prepareGate.shut = !checkedFirst;
        AppController &c = f.make();
        const test::Started<void> init(c.init());
        if (checkedFirst)
            QTRY_VERIFY(init.done());
        Screen s(f, true);
        s.user.answers = {kLeaveOpen};

        const test::Started<void> welcome(s.home->welcomeFlow());
        const auto dueAtNextStart = [&] {
            return await(SettingsStore::open(f.folder.path()))->welcomeDue();
        };
        if (checkedFirst) {
            QTRY_VERIFY(welcome.done());
            QCOMPARE(s.user.asked(), QStringList());
            QCOMPARE(dueAtNextStart(), true);
            return;
        }
        QTRY_COMPARE(s.user.asked(), QStringList{QStringLiteral("WelcomePage")});
        QCOMPARE(f.engine.prepareGate.waiting, 1);
        if (closedFirst) {
            s.user.dialogs.last()->answer(QStringLiteral("lookAround"));
            QTRY_VERIFY(welcome.done());
        }

        f.engine.prepareGate.open();
        QTRY_VERIFY(init.done());
        QCOMPARE(c.fatalError().has_value(), !ffmpegFound);
        ControllerFixture::settle();
        // Taken away unanswered when FFmpeg is missing; left to the user otherwise.
        if (ffmpegFound) {
            QVERIFY(!welcome.done());
            s.user.dialogs.last()->answer(QStringLiteral("lookAround"));
        }
        QTRY_VERIFY(welcome.done());
        const bool takenAway = !ffmpegFound && !closedFirst;
        QCOMPARE(f.settings->welcomeDue(), takenAway);
        QCOMPARE(dueAtNextStart(), takenAway);
    }

    // With accounts set up, the welcome waits until the account has read its stored session, and
    // is not shown to somebody who was signed in at start.
    void welcomeWaitsForTheAccount_data()
    {
        QTest::addColumn<bool>("signedIn");
        // The screen goes while the welcome waits, as when the program is closed then.
        QTest::addColumn<bool>("screenGoes");
        QTest::newRow("nobody signed in") << false << false;
        QTest::newRow("signed in") << true << false;
        QTest::newRow("the screen goes first") << false << true;
    }
    void welcomeWaitsForTheAccount()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, screenGoes);
        ControllerFixture f;
        f.ready();
        AppConfig::load({.builtIns = {{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-test")},
                                      {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), QStringLiteral("key")},
                                      {QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client")},
                                      {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("secret")}},
                         .candidatePaths = {}});
        if (signedIn) {
            QVERIFY(await(f.secure->write(WindowsAccount::kSessionKey,
                                          QStringLiteral(R"({"uid":"u1","email":null,"name":null,"method":"google"})")),
                          test::kStoreWait));
        }
        WindowsAccount account(UrlOpener([](const QUrl &) { return false; }), *f.secure,
                               WindowsAccount::Options{.clock = &f.clock});
        Screen s(f, true);
        s.home->expectAccount(account);
        s.user.answers = {QStringLiteral("lookAround")};

        const test::Started<void> welcome(s.home->welcomeFlow());
        QTest::qWait(50);
        QVERIFY(!welcome.done());
        QCOMPARE(s.user.asked(), QStringList());
        if (screenGoes) {
            s.home.reset();
            // At once: when the program ends, no event loop turns again.
            QVERIFY(welcome.done());
            QCOMPARE(f.settings->welcomeDue(), true);
            AppConfig::resetForTests();
            return;
        }

        await(account.init());
        s.home->accountStarted();
        QTRY_VERIFY(welcome.done());
        QCOMPARE(s.user.asked(), signedIn ? QStringList() : QStringList{QStringLiteral("WelcomePage")});
        QCOMPARE(f.settings->welcomeDue(), signedIn);
        AppConfig::resetForTests();
    }

    void copyDiagnostics_data()
    {
        QTest::addColumn<QString>("adminName");
        QTest::addColumn<QString>("toast");
        QTest::newRow("not configured") << ""
                                        << "Copied. Paste it into a message to the person who set up this app.";
        QTest::newRow("configured") << "Dana" << "Copied. Paste it into a message to Dana.";
    }
    void copyDiagnostics()
    {
        QFETCH(QString, adminName);
        QFETCH(QString, toast);

        ControllerFixture f;
        f.ready();
        if (!adminName.isEmpty())
            AppConfig::load({.builtIns = {{QStringLiteral("ADMIN_NAME"), adminName}}, .candidatePaths = {}});
        Screen s(f);
        QGuiApplication::clipboard()->clear();

        s.home->copyDiagnostics();

        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Beamup diagnostics\n")));
        QCOMPARE(s.user.toasts(), QStringList{toast});
    }

    // A screen that goes away while a flow waits on a dialog: the flow ends without a word, starts
    // and stops nothing, and a draft destination leaves nothing behind.
    void screenGoneMidDialog_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("waitsOn");

        QTest::newRow("add destination, picker") << "add" << "PresetPicker";
        QTest::newRow("add destination, set-up") << "add" << "DestinationSetupDialog";
        QTest::newRow("fresh key") << "beamUp" << "FreshKeyDialog";
        QTest::newRow("end question") << "end" << "QuestionDialog";
        QTest::newRow("close question") << "close" << "QuestionDialog";
        QTest::newRow("welcome") << "welcome" << "WelcomePage";
    }
    void screenGoneMidDialog()
    {
        QFETCH(QString, flow);
        QFETCH(QString, waitsOn);

        ControllerFixture f;
        AppController &c = flow == u"end" || flow == u"close" ? goLive(f, 2) : f.readyToGo({});
        if (flow == u"beamUp") {
            addSaved(c, QStringLiteral("instagram"), QStringLiteral("Insta"));
            f.clock.advance(3h);
        }
        Screen s(f, true);
        QString draftId;
        s.user.onAsk = [&](DialogRequest *request) {
            if (CustomRtmpConnector *draft = streamKeyDestination(request);
                draft && given(request, QStringLiteral("isNew")).toBool()) {
                draftId = draft->id();
                (void)draft->save(QStringLiteral("sk_live_1234567890"), std::nullopt,
                                  QStringLiteral("rtmp://127.0.0.1:1935/app"));
            }
        };
        s.user.answers = {QStringLiteral("kick"), kLeaveOpen};
        if (waitsOn != u"DestinationSetupDialog")
            s.user.answers = {kLeaveOpen};
        const int stopsBefore = f.engine.count(QStringLiteral("stop"));

        if (flow == u"add")
            s.home->addDestination();
        else if (flow == u"beamUp")
            s.home->beamUp();
        else if (flow == u"end")
            s.home->endBroadcast();
        else if (flow == u"close")
            s.home->onWindowClose();
        else
            s.home->welcome();
        ControllerFixture::settle();
        // The welcome page shows once it is stored as seen.
        ControllerFixture::wait(f.settings->flush());
        ControllerFixture::settle();
        QCOMPARE(s.user.asked().value(s.user.asked().size() - 1), waitsOn);
        QVERIFY(s.user.dialogs.last());

        s.home.reset();
        ControllerFixture::settle();
        ControllerFixture::settle();

        QCOMPARE(s.user.toasts(), QStringList());
        QVERIFY(!s.user.events.contains(QStringLiteral("close window")));
        QCOMPARE(f.engine.count(QStringLiteral("start")), flow == u"end" || flow == u"close" ? 1 : 0);
        QCOMPARE(f.engine.count(QStringLiteral("stop")), stopsBefore);
        QCOMPARE(c.customConnectors().size(), flow == u"beamUp" ? 1 : 0);
        if (!draftId.isEmpty())
            QVERIFY(!await(f.secure->read(draftId + QStringLiteral(".key"))));
    }
};

QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"
