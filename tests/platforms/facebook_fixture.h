#pragma once

// What the Facebook tests share: a stand-in of the Graph API, a secure store in a folder of its
// own, a virtual clock and the connector on them.
#include "services/platforms/facebook_connector.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/store/secure_store.h"

#include "facebook_peer.h"
#include "fake_clock.h"
#include "task_await.h"
#include "test_secure_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

namespace beamup::test {

using Text = std::optional<QString>;

inline QString messageOf(const Result<void> &result) { return result ? QString() : result.error().message; }

// An answer the peer gives in place of its own: "cut off" breaks off half-way, else the status,
// a blank and the body.
inline LocalHttpResponse answerOf(const QByteArray &shorthand)
{
    if (shorthand == "cut off")
        return LocalHttpResponse::cutOff();
    const qsizetype blank = shorthand.indexOf(' ');
    return LocalHttpResponse::json(shorthand.left(blank).toInt(), blank < 0 ? QByteArray() : shorthand.mid(blank + 1));
}

struct FacebookFixture {
    // The configuration names the stand-in's app unless told otherwise.
    explicit FacebookFixture(FacebookPeer::Options options = {}, bool configured = true)
        : peer(std::move(options))
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        AppConfig::Sources sources{.builtIns = {}, .candidatePaths = {}};
        if (configured) {
            sources.builtIns = {{QStringLiteral("FACEBOOK_AUTOMATIC"), QStringLiteral("true")},
                                {QStringLiteral("META_APP_ID"), peer.options().appId},
                                {QStringLiteral("META_CLIENT_TOKEN"), peer.options().clientToken}};
        }
        AppConfig::load(sources);
        store = makeSecureStore(folder.path());
        connector = make();
    }

    ~FacebookFixture() { AppConfig::resetForTests(); }

    [[nodiscard]] std::unique_ptr<FacebookConnector> make()
    {
        return std::make_unique<FacebookConnector>(*store, clock,
                                                   FacebookEndpoints{.graph = peer.graphUrl(), .web = peer.webUrl()});
    }

    // Runs the task to its end in virtual time.
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        return runToEnd(clock, std::move(task));
    }

    // A sign-in as an earlier run left it in the store.
    void saveSignIn()
    {
        token = peer.issueToken();
        put(FacebookConnector::kTokenKey, token);
    }
    // The connector signed in from the store, as at start-up, with these places chosen.
    void signedIn(const QStringList &chosen = {QStringLiteral("me")})
    {
        saveSignIn();
        put(FacebookConnector::kSelectedKey, chosen.join(u','));
        run(connector->restore());
        QCOMPARE(connector->status(), ConnectionStatus::connected);
    }
    Result<BroadcastStart> begin(bool privateTest = false, const QString &title = QStringLiteral("Storm chase"))
    {
        return run(connector->beginBroadcast(BroadcastInfo{.title = title, .description = QString(), .privateTest = privateTest}));
    }

    void put(const QString &key, const QString &value) { QCoro::waitFor(store->write(key, value)); }
    Text stored(const QString &key) { return QCoro::waitFor(store->read(key)); }

    QTemporaryDir folder;
    FakeClock clock;
    FacebookPeer peer;
    std::unique_ptr<SecureStore> store;
    QString token;
    std::unique_ptr<FacebookConnector> connector;
};

} // namespace beamup::test
