// The view of the Facebook places over the real connector (against a local stand-in of the Graph
// API) and the controller: what it shows follows the connector, a choice is stored and clears the
// main screen's notice, and the settings page opens in the browser.
#include "controller_fixture.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/platforms/facebook_connector.h"
#include "ui/facebook/facebook_targets_view.h"

#include "facebook_peer.h"
#include "file_size_limit.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

// Tests FacebookTargetsView over a real FacebookConnector talking to a FacebookPeer, together with
// a fixture controller.
class TestFacebookTargetsView : public QObject {
    Q_OBJECT

    struct Fixture {
        // Configuration is loaded first, with automatic mode and the peer's app id and client
        // token, so the connector and controller built after it see them.
        Fixture()
        {
            AppConfig::load({.builtIns = {{QStringLiteral("FACEBOOK_AUTOMATIC"), QStringLiteral("true")},
                                          {QStringLiteral("META_APP_ID"), peer.options().appId},
                                          {QStringLiteral("META_CLIENT_TOKEN"), peer.options().clientToken}},
                             .candidatePaths = {}});
            // A YouTube connector whose begin fails; choosing() relies on beamUp then leaving a
            // notice on the controller.
            failing = &f.builtIn(QStringLiteral("yt"), QStringLiteral("youtube"), QStringLiteral("YouTube"));
            failing->begin = Err::of(QStringLiteral("No channel."));
            // The connector shares the fixture's secure store and clock and is pointed at the
            // peer's URLs.
            connector = std::make_unique<FacebookConnector>(
                *f.secure, f.clock, FacebookEndpoints{.graph = peer.graphUrl(), .web = peer.webUrl()});
            f.readyToGo({failing});
            // The view is built last, once the controller is ready.
            view = std::make_unique<FacebookTargetsView>(*connector, *f.controller);
        }
        // Resets the configuration so the next test starts from none.
        ~Fixture() { AppConfig::resetForTests(); }

        void signIn()
        {
            // A token issued by the peer, stored where the connector looks, lets restore() sign in
            // without a browser.
            ControllerFixture::wait(f.secure->write(FacebookConnector::kTokenKey, peer.issueToken()));
            ControllerFixture::wait(connector->restore());
            QCOMPARE(connector->status(), ConnectionStatus::connected);
        }

        // Members are destroyed in reverse order, so the view goes before the connector and
        // controller it refers to, and the peer outlives them all.
        FacebookPeer peer;
        ControllerFixture f;
        FakeConnector *failing = nullptr;
        std::unique_ptr<FacebookConnector> connector;
        std::unique_ptr<FacebookTargetsView> view;
    };

private slots:
    void followsTheConnector()
    {
        Fixture t;
        QCOMPARE(t.view->options(), QVariantList{});
        // Before sign-in there are no options, and the selection falls back to the profile, "me".
        QCOMPARE(t.view->selected(), QStringList{"me"});
        QCOMPARE(t.view->settingsPage(), t.connector->businessIntegrations());
        QSignalSpy options(t.view.get(), &FacebookTargetsView::optionsChanged);
        QSignalSpy selected(t.view.get(), &FacebookTargetsView::selectedChanged);
        QSignalSpy profilePublic(t.view.get(), &FacebookTargetsView::profilePublicChanged);

        // 999 is not among the peer's places, so after sign-in only 201 survives from the stored
        // selection.
        ControllerFixture::wait(t.f.secure->write(FacebookConnector::kSelectedKey, QStringLiteral("201,999")));
        ControllerFixture::wait(t.f.secure->write(FacebookConnector::kProfilePublicKey, QStringLiteral("1")));
        t.signIn();
        // Sign-in changes the options exactly once.
        QCOMPARE(options.size(), 1);
        const QVariantList expected{
            QVariantMap{{"id", "me"}, {"name", "Dana Storm (profile)"}, {"isPage", false}},
            QVariantMap{{"id", "201"}, {"name", "Plains Storm Chasers"}, {"isPage", true}},
            QVariantMap{{"id", "202"}, {"name", "Twister Alley"}, {"isPage", true}},
        };
        QCOMPARE(t.view->options(), expected);
        QCOMPARE(t.view->selected(), QStringList{"201"});
        QVERIFY(selected.size() >= 1);
        QVERIFY(t.view->profilePublic());
        QCOMPARE(profilePublic.size(), 1);

        // Signing out empties the options and turns profilePublic off, each with one more signal.
        ControllerFixture::wait(t.connector->disconnect());
        QCOMPARE(t.view->options(), QVariantList{});
        QCOMPARE(options.size(), 2);
        QVERIFY(!t.view->profilePublic());
        QCOMPARE(profilePublic.size(), 2);
    }

    // A choice is stored, and the notice the main screen was showing goes. A choice the store
    // can't keep holds for this run, and the view says it wasn't kept until one is.
    void choosing_data()
    {
        QTest::addColumn<QStringList>("ids");
        // Chosen is the selection the view reports; an empty choice becomes the profile alone.
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<bool>("diskFull");

        QTest::newRow("profile and a Page") << QStringList{"me", "202"} << QStringList{"me", "202"} << false;
        QTest::newRow("nothing: the profile") << QStringList{} << QStringList{"me"} << false;
        QTest::newRow("not kept") << QStringList{"202"} << QStringList{"202"} << true;
    }
    void choosing()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, chosen);
        QFETCH(bool, diskFull);

        Fixture t;
        t.signIn();
        // Going live with the failing connector must leave a notice for the choice to clear.
        ControllerFixture::wait(t.f.controller->beamUp());
        QVERIFY(t.f.controller->notice());
        QSignalSpy problems(t.view.get(), &FacebookTargetsView::problemChanged);

        {
            std::optional<FileSizeLimit> full;
            // The limit exists only inside this block, so the second choice below is stored
            // normally.
            if (diskFull)
                full.emplace(0);
            t.view->setSelected(ids);
            QTRY_VERIFY(!t.f.controller->notice());
        }
        QCOMPARE(t.view->selected(), chosen);
        // The stored value is the ids joined by commas, and absent when the write failed.
        QCOMPARE(ControllerFixture::wait(t.f.secure->read(FacebookConnector::kSelectedKey)),
                 diskFull ? std::optional<QString>() : std::optional<QString>(chosen.join(u',')));
        // The problem text changes only when the write fails.
        QCOMPARE(problems.size(), diskFull ? 1 : 0);
        if (!diskFull) {
            QCOMPARE(t.view->problem(), QString());
            return;
        }
        QVERIFY2(t.view->problem().startsWith("Beamup can't save your stream keys and sign-ins"), qPrintable(t.view->problem()));
        // The next choice that is kept clears it.
        t.view->setSelected({"me"});
        // The second signal is the problem clearing once a choice is kept.
        QTRY_COMPARE(problems.size(), 2);
        QCOMPARE(t.view->problem(), QString());
    }

    void openSettings()
    {
        Fixture t;
        t.view->openSettings();
        // The fixture records the URLs handed to the browser instead of opening them.
        QTRY_COMPARE(t.f.opened, QList<QUrl>{t.connector->businessIntegrations()});
        QCOMPARE(t.f.opened.first().toString(), t.peer.webUrl().toString() + QStringLiteral("/settings/?tab=business_tools"));
    }
};

// No GUI application is needed, as no window is shown.
QTEST_GUILESS_MAIN(TestFacebookTargetsView)
#include "test_facebook_targets_view.moc"
