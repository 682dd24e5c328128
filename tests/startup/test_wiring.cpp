// The program's objects as start-up builds them from the configuration: the relay clients, the
// bonding state, the log upload and the first-run welcome.
#include "core/log.h"
#include "platform/app_folders.h"
#include "services/account/windows_account.h"
#include "services/bonding/bonding.h"
#include "services/platforms/facebook_connector.h"
#include "services/platforms/youtube_connector.h"
#include "services/relay/log_uploader.h"
#include "services/relay/relay_api.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"
#include "ui/account/account_page_model.h"
#include "ui/app_wiring.h"
#include "ui/bonding/bonding_view.h"
#include "ui/facebook/facebook_targets_view.h"
#include "ui/graphics/overlay_view.h"
#include "ui/home/controller_views.h"
#include "ui/home/home_screen.h"
#include "ui/window/storage_view.h"

#include "relay_peer.h"
#include "task_await.h"
#include "test_folders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace beamup;

using Settings = QList<std::pair<QString, QString>>;
// Registers the list of key and value pairs as a metatype, so one column of a data-driven row can
// carry a whole configuration as ordered settings.
Q_DECLARE_METATYPE(Settings)

namespace {

// Passphrase given to bonding in the configuration rows; configuration checks that the bonded
// address carries it unchanged after "passphrase=".
const QString kPassphrase = QStringLiteral("bonding-passphrase-of-the-test");

} // namespace

// Each test builds the program's objects from a list of built-in settings through
// AppWiring::build, then checks which services exist, what the screens are handed, and that
// building alone sends nothing to the relay and opens nothing.
class TestWiring : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestFolders> _folders;
    // A fake relay made fresh for every test; its base address replaces the "<relay>" placeholder
    // in setting values, and its requests and received logs are checked afterwards.
    std::unique_ptr<test::RelayPeer> _relay;
    // Every address the wiring's opener was asked to open. The opener records it and answers true,
    // so tests can check that nothing was opened, or only web addresses were.
    QList<QUrl> _opened;

    // Builds the wiring and waits for it to finish. The candidate paths are emptied so the given
    // settings are the only configuration the build sees.
    [[nodiscard]] std::unique_ptr<AppWiring> build(const Settings &settings)
    {
        AppWiring::Options options;
        options.config.candidatePaths = {};
        // QString(value) copies the value so replace leaves the row's setting untouched; for
        // example "<relay>" becomes this test's relay base address, while "true" passes through as
        // it is.
        for (const auto &[key, value] : settings)
            options.config.builtIns.emplace_back(key, QString(value).replace(QStringLiteral("<relay>"), _relay->baseUrl()));
        // The opener captures this, so the wiring must not outlive the test object; each test
        // keeps its wiring in a local unique_ptr.
        options.opener = UrlOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        return test::await(AppWiring::build(std::move(options)));
    }

private slots:
    // Log and configuration state is process-wide, so it is reset before each test; new folders
    // make each test a first run unless it builds twice itself.
    void init()
    {
        Log::resetForTests({}, true);
        AppConfig::resetForTests();
        _folders = std::make_unique<test::TestFolders>();
        _relay = std::make_unique<test::RelayPeer>();
        _opened.clear();
    }

    void cleanup()
    {
        _relay.reset();
        _folders.reset();
    }

    void configuration_data()
    {
        // Columns: the settings, then whether the engine gets a relay client, whether bonding is
        // supported, and whether log upload is built.
        QTest::addColumn<Settings>("config");
        QTest::addColumn<bool>("engineRelay");
        QTest::addColumn<bool>("bonding");
        QTest::addColumn<bool>("logUpload");

        const std::pair<QString, QString> url{"RELAY_URL", "<relay>"};
        const std::pair<QString, QString> secret{"RELAY_SECRET", "relay-test-secret"};
        const std::pair<QString, QString> bondingOn{"BONDING", "true"};
        const std::pair<QString, QString> passphrase{"BONDING_PASSPHRASE", kPassphrase};
        const std::pair<QString, QString> uploadsOn{"UPLOAD_LOGS", "true"};

        // The rows pin the dependencies: the relay needs both its address and its secret, bonding
        // needs the relay and a passphrase, and log upload needs the relay.
        QTest::newRow("nothing configured") << Settings{} << false << false << false;
        QTest::newRow("relay") << Settings{url, secret} << true << false << false;
        QTest::newRow("relay address without its secret") << Settings{url} << false << false << false;
        QTest::newRow("relay and bonding") << Settings{url, secret, bondingOn, passphrase} << true << true << false;
        QTest::newRow("bonding without a passphrase") << Settings{url, secret, bondingOn} << true << false << false;
        QTest::newRow("bonding without a relay") << Settings{bondingOn, passphrase} << false << false << false;
        QTest::newRow("relay and log upload") << Settings{url, secret, uploadsOn} << true << false << true;
        QTest::newRow("log upload without a relay") << Settings{uploadsOn} << false << false << false;
        QTest::newRow("everything") << Settings{url, secret, bondingOn, passphrase, uploadsOn} << true << true << true;
    }

    void configuration()
    {
        QFETCH(Settings, config);
        QFETCH(bool, engineRelay);
        QFETCH(bool, bonding);
        QFETCH(bool, logUpload);

        const std::unique_ptr<AppWiring> wiring = build(config);
        QVERIFY(wiring);
        // bondedUrl, networkWatch and the bonding view are all expected to follow the bonding
        // column exactly, present when it is true and absent when false.
        QCOMPARE(wiring->services().engineRelay() != nullptr, engineRelay);
        QCOMPARE(wiring->services().bonding().supported(), bonding);
        QCOMPARE(bool(wiring->services().bondedUrl()), bonding);
        QCOMPARE(wiring->services().networkWatch() != nullptr, bonding);
        QCOMPARE(wiring->bondingView().supported(), bonding);
        QCOMPARE(wiring->services().logRelay() != nullptr, logUpload);
        QCOMPARE(wiring->services().logUploader() != nullptr, logUpload);
        // When both exist, log upload uses its own relay client, not the engine's.
        if (logUpload)
            QVERIFY(wiring->services().logRelay() != wiring->services().engineRelay());
        if (bonding) {
            const QString bonded = wiring->services().bondedUrl()(QStringLiteral("rtmp://relay.example/live/s1"));
            QVERIFY2(bonded.startsWith(QStringLiteral("srtla://relay.example:5000?")), qPrintable(bonded));
            QVERIFY2(bonded.contains(QStringLiteral("passphrase=") + kPassphrase), qPrintable(bonded));
        }
        // Only objects were built: nothing ran and nothing was opened.
        QVERIFY(wiring->services().controller().loading());
        QCOMPARE(wiring->services().engine().status().phase, LivePhase::idle);
        QVERIFY(_relay->requests().isEmpty());
        QVERIFY(_opened.isEmpty());
    }

    // The log goes to the relay under this PC's device id, made on the first run and kept.
    void logUploadKeepsItsDeviceId()
    {
        // "on" instead of "true" still has to switch log upload on, since the test expects an
        // uploader.
        const Settings config{{"RELAY_URL", "<relay>"}, {"RELAY_SECRET", "relay-test-secret"}, {"UPLOAD_LOGS", "on"}};
        QString device;
        {
            // The first wiring lives in its own scope, so it is destroyed before the relay's logs
            // are read and before the second build over the same folders, as a restart would.
            const std::unique_ptr<AppWiring> wiring = build(config);
            QVERIFY(wiring->services().logUploader());
            device = wiring->services().settings().logDevice();
            // The device id must be exactly 16 lowercase hexadecimal digits.
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(device).hasMatch(), qPrintable(device));
            Log::i(QStringLiteral("test"), QStringLiteral("a line worth sending"));
            // The flush is awaited so the logged line has reached the relay before the wiring goes
            // away.
            QVERIFY(test::await(wiring->services().logUploader()->flush()));
        }
        // Exactly one upload arrived, filed under the device id with the logged line in its body.
        QCOMPARE(_relay->logs().size(), 1);
        QCOMPARE(_relay->logs().first().first, device);
        QVERIFY(_relay->logs().first().second.contains("a line worth sending"));

        // A second build over the same folders must read the stored id back rather than make a new
        // one.
        const std::unique_ptr<AppWiring> again = build(config);
        QCOMPARE(again->services().settings().logDevice(), device);
    }

    // The built-in destinations, made by start-up and shown only where this installation has
    // them configured.
    void builtInDestinations_data()
    {
        QTest::addColumn<Settings>("config");
        // The connector ids the controller lists, in their order.
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("none configured") << Settings{} << QStringList{};
        QTest::newRow("YouTube") << Settings{{"GOOGLE_CLIENT_ID", "client.apps.example"}} << QStringList{"youtube"};
        QTest::newRow("Twitch") << Settings{{"TWITCH_CLIENT_ID", "twitch-client"}} << QStringList{"twitch_api"};
        // A client id of only spaces counts as not configured.
        QTest::newRow("Twitch client id blank") << Settings{{"TWITCH_CLIENT_ID", "  "}} << QStringList{};
        // The listed order does not follow the settings' order: YouTube, then Facebook, then
        // Twitch, whatever order the settings come in.
        QTest::newRow("both, YouTube first")
            << Settings{{"TWITCH_CLIENT_ID", "twitch-client"}, {"GOOGLE_CLIENT_ID", "client.apps.example"}}
            << QStringList{"youtube", "twitch_api"};
        const Settings facebook{{"META_APP_ID", "meta-app"}, {"META_CLIENT_TOKEN", "meta-client-token"}};
        QTest::newRow("Facebook") << facebook << QStringList{"facebook_api"};
        QTest::newRow("Facebook without its client token") << Settings{{"META_APP_ID", "meta-app"}} << QStringList{};
        const Settings all = facebook + Settings{{"TWITCH_CLIENT_ID", "twitch-client"}, {"GOOGLE_CLIENT_ID", "client.apps.example"}};
        QTest::newRow("all three: YouTube, Facebook, Twitch") << all << QStringList{"youtube", "facebook_api", "twitch_api"};
    }
    void builtInDestinations()
    {
        QFETCH(Settings, config);
        QFETCH(QStringList, shown);

        const std::unique_ptr<AppWiring> wiring = build(config);
        QStringList ids;
        for (PlatformConnector *connector : wiring->services().controller().connectors())
            ids.append(connector->id());
        QCOMPARE(ids, shown);
        QCOMPARE(wiring->services().youTube().isAvailable(), shown.contains(QStringLiteral("youtube")));
        // Even when available, YouTube is still disconnected after building: no sign-in is
        // restored at this stage.
        QCOMPARE(wiring->services().youTube().status(), ConnectionStatus::disconnected);
        QCOMPARE(wiring->services().facebook().isAvailable(), shown.contains(QStringLiteral("facebook_api")));
        QVERIFY(_opened.isEmpty());
    }

    // What the main screen is told about the welcome stays as the settings were at start.
    void welcomeDueIsReadOnce()
    {
        {
            // Empty settings and fresh folders make this a first run.
            const std::unique_ptr<AppWiring> first = build({});
            QVERIFY(first->services().welcomeDue());
            QVERIFY(first->screen().welcomeDue());
            // Setting a title clears the stored welcome flag, yet services and screen keep the
            // value read at build, so the welcome isn't pulled from under a screen already showing
            // it.
            test::await(first->services().controller().setTitle(QStringLiteral("Storm on the plains")));
            QVERIFY(!first->services().settings().welcomeDue());
            QVERIFY(first->services().welcomeDue());
            QVERIFY(first->screen().welcomeDue());
            QCOMPARE(first->rootProperties().value(QStringLiteral("screen")).value<QObject *>(), &first->screen());
        }
        // The second build over the same folders reads the flag as cleared.
        const std::unique_ptr<AppWiring> second = build({});
        QVERIFY(!second->services().welcomeDue());
        QVERIFY(!second->screen().welcomeDue());
    }

    // The account is built, and offered to the screens, only when the configuration sets
    // accounts up: the identity project, its key and the Google client.
    void accountOnlyWhenSetUp_data()
    {
        QTest::addColumn<Settings>("config");
        QTest::addColumn<bool>("account");
        // Four settings are needed; index 1 holds the identity key, which the next row renames.
        const Settings all{{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-test")},
                           {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), QStringLiteral("identity-key")},
                           {QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client.apps.example")},
                           {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("client-secret")}};
        QTest::newRow("set up") << all << true;
        Settings androidKey = all;
        // The Android key name in place of the Windows one still sets the account up.
        androidKey[1].first = QStringLiteral("FIREBASE_ANDROID_API_KEY");
        QTest::newRow("the other platform's key") << androidKey << true;
        QTest::newRow("nothing") << Settings{} << false;
        // One row per setting, each blanking only that value to two spaces; any blank one means no
        // account. Rows are named after the setting, as in "GOOGLE_CLIENT_SECRET blank".
        for (int blank = 0; blank < all.size(); ++blank) {
            Settings without = all;
            without[blank].second = QStringLiteral("  ");
            QTest::newRow(qPrintable(all[blank].first + QStringLiteral(" blank"))) << without << false;
        }
    }
    void accountOnlyWhenSetUp()
    {
        QFETCH(Settings, config);
        QFETCH(bool, account);
        const std::unique_ptr<AppWiring> wiring = build(config);
        QCOMPARE(wiring->services().account() != nullptr, account);
        // The screens get the account's page.
        QCOMPARE(wiring->accountPage() != nullptr, account);
        // The "account" root property must be the account page pointer itself, so it is null when
        // accounts aren't set up; the cast gives both sides the QObject pointer type QCOMPARE
        // needs.
        QCOMPARE(wiring->rootProperties().value(QStringLiteral("account")).value<QObject *>(),
                 static_cast<QObject *>(wiring->accountPage()));
    }

    // The root view gets the controller's views, the flows and the graphics, and no account by default.
    void rootProperties()
    {
        const std::unique_ptr<AppWiring> wiring = build({});
        const QVariantMap root = wiring->rootProperties();
        QCOMPARE(root.value(QStringLiteral("home")).value<QObject *>(), &wiring->views().home);
        QCOMPARE(root.value(QStringLiteral("broadcast")).value<QObject *>(), &wiring->views().broadcast);
        QCOMPARE(root.value(QStringLiteral("bonding")).value<QObject *>(), &wiring->bondingView());
        QCOMPARE(root.value(QStringLiteral("screen")).value<QObject *>(), &wiring->screen());
        // contains is checked first, since value returns an empty variant for a missing key and
        // the comparison below would then fail without saying why.
        QVERIFY(root.contains(QStringLiteral("graphics")));
        QCOMPARE(root.value(QStringLiteral("graphics")).value<QObject *>(), &wiring->overlayView());
        QCOMPARE(root.value(QStringLiteral("account")).value<QObject *>(), nullptr);
        QCOMPARE(root.value(QStringLiteral("storage")).value<QObject *>(), &wiring->storage());
        // With untroubled storage the view has neither a problem nor a notice.
        QCOMPARE(wiring->storage().problem(), QString());
        QCOMPARE(wiring->storage().notice(), QString());
        QCOMPARE(root.value(QStringLiteral("facebookTargets")).value<QObject *>(), &wiring->facebookTargets());
    }

    // The set-up panel's bonding switch goes through the controller, which keeps the choice.
    void bondingSwitchIsKept()
    {
        // "on" switches bonding on here, as "true" does in the configuration rows.
        const Settings config{{"RELAY_URL", "<relay>"}, {"RELAY_SECRET", "relay-test-secret"}, {"BONDING", "on"},
                              {"BONDING_PASSPHRASE", kPassphrase}};
        const std::unique_ptr<AppWiring> wiring = build(config);
        BondingView &view = wiring->bondingView();
        QVERIFY(view.active());
        // The spy proves that switching bonding off emits activeChanged exactly once.
        QSignalSpy active(&view, &BondingView::activeChanged);
        view.setEnabled(false);
        // QTRY is used because the choice reaches the settings through the controller, not at
        // once.
        QTRY_VERIFY(!wiring->services().settings().bondingEnabled());
        QVERIFY(!view.active());
        QCOMPARE(active.count(), 1);
        view.setEnabled(true);
        QTRY_VERIFY(wiring->services().settings().bondingEnabled());
        QVERIFY(view.active());
    }

    // Trouble with the settings or the secrets reaches the screens; start-up goes on.
    void storageTroubleReachesTheScreens_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("settings folder can't be made") << "no folder";
        QTest::newRow("settings unreadable") << "bad settings";
        QTest::newRow("secrets locked") << "no key";
    }
    void storageTroubleReachesTheScreens()
    {
        QFETCH(QString, trouble);
        // TestFolders' support folder by default; the "no folder" case points it somewhere that
        // can't exist.
        QString support = _folders->support();
        const auto put = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        // A plain file is written where a folder would have to be, so making the support folder
        // beneath it must fail; AppFolders is redirected there before building.
        if (trouble == u"no folder") {
            const QString blocker = QDir(_folders->root()).filePath(QStringLiteral("not-a-folder"));
            QVERIFY(put(blocker, "x"));
            support = QDir(blocker).filePath(QStringLiteral("support"));
            AppFolders::useForTests(support, _folders->temp());
        }
        // The other cases need the support folder to exist so their files can be written into it.
        QVERIFY(trouble == u"no folder" || QDir().mkpath(support));
        if (trouble == u"bad settings")
            QVERIFY(put(QDir(support).filePath(QStringLiteral("settings.json")), "{\"device.camera\": "));
        // A secrets file whose key file is gone.
        if (trouble == u"no key")
            QVERIFY(put(QDir(support).filePath(QStringLiteral("secrets.bin")), QByteArray("BMSC\x01\x01") + QByteArray(64, 'x')));

        // Whatever the trouble, the build must still succeed and leave the controller loading.
        const std::unique_ptr<AppWiring> wiring = build({});
        QVERIFY(wiring);
        QVERIFY(wiring->services().controller().loading());
        StorageView &storage = wiring->storage();
        // The problem text ends with the support path that couldn't be made, and the log gets a
        // settings line naming the same path.
        if (trouble == u"no folder") {
            QCOMPARE(storage.problem(), QStringLiteral("Beamup can't save your settings or destinations, because their "
                                                       "folder is missing and can't be made: ")
                                            + support);
            QVERIFY(Log::dump().contains(QStringLiteral("[settings] the settings folder is missing and can't be made: ")
                                         + support));
            return;
        }
        if (trouble == u"bad settings") {
            // Unreadable settings count as a first run again; the notice names a path in the
            // support folder beginning "settings.json.bad-". Dismissing clears the notice, and no
            // problem is raised since settings can still be saved.
            QVERIFY(wiring->services().welcomeDue());
            QVERIFY2(storage.notice().startsWith(QStringLiteral("Beamup couldn't read its settings file")), qPrintable(storage.notice()));
            QVERIFY(storage.notice().contains(QDir(support).filePath(QStringLiteral("settings.json.bad-"))));
            storage.dismissNotice();
            QCOMPARE(storage.notice(), QString());
            QCOMPARE(storage.problem(), QString());
            return;
        }
        // The secrets trouble appears only once a secret is read: the problem is empty after
        // building, the read gives nullopt, and then the problem is set.
        QCOMPARE(storage.problem(), QString());
        QCOMPARE(test::await(wiring->services().secure().read(QStringLiteral("rtmp_1.key"))), std::nullopt);
        QCOMPARE(storage.problem(), QStringLiteral("Beamup can't open your saved stream keys and sign-ins, because the "
                                                   "key that unlocks them is missing or damaged (key file)."));
    }

    // Addresses the controller opens go through the web-only opener.
    void controllerOpensWebAddressesOnly()
    {
        const std::unique_ptr<AppWiring> wiring = build({});
        // The controller's opener passes the https address on to the test opener but refuses the
        // file address without calling it, so _opened ends up holding only the https one.
        const AppController::UrlOpener &open = wiring->services().controller().openUrl();
        QVERIFY(test::await(open(QUrl(QStringLiteral("https://example.com/watch")))));
        QVERIFY(!test::await(open(QUrl(QStringLiteral("file:///home/user/.ssh/id_rsa")))));
        QCOMPARE(_opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/watch"))});
    }
};

QTEST_MAIN(TestWiring)
#include "test_wiring.moc"
