/*
 * Builds YouTube connectors for tests against the Google peer and drives them in virtual time. The
 * constructor resets the log, loads a configuration with the admin name and, optionally, the
 * peer's client, and opens a secure store in the test's folder. `make` wires each connector to the
 * browser, store, fake clock and chat opener. `signedIn`, `begin` and `confirm` build on one
 * another, aborting the run on any failure. `settle` and `run` alternate event processing with
 * clock advances so that requests finish between ticks.
 */
#include "youtube_fixture.h"

#include "core/app_config.h"
#include "core/log.h"

#include "task_await.h"
#include "test_folders.h"
#include "test_secure_store.h"

#include <QElapsedTimer>
#include <QTest>

namespace beamup::test {

YouTubeFixture::YouTubeFixture(GooglePeer::Options options, bool configured, bool storeWorks)
    : peer(options)
{
    Log::resetForTests({}, true);
    std::vector<std::pair<QString, QString>> config{{QStringLiteral("ADMIN_NAME"), kAdmin}};
    // When not configured, only ADMIN_NAME is loaded, so connectors see no Google client; the
    // secret goes in only if the options carry one.
    if (configured) {
        config.emplace_back(QStringLiteral("GOOGLE_CLIENT_ID"), options.clientId);
        if (options.clientSecret)
            config.emplace_back(QStringLiteral("GOOGLE_CLIENT_SECRET"), *options.clientSecret);
    }
    // No candidate paths, so the configuration comes from these built-ins alone.
    AppConfig::load({.builtIns = config, .candidatePaths = {}});
    store = makeSecureStore(folder.path(), storeWorks);
}

std::unique_ptr<YouTubeConnector> YouTubeFixture::make(const GoogleEndpoints &endpoints, YouTubeConnector::Timings timings)
{
    return std::make_unique<YouTubeConnector>(
        browser.opener(), *store, YouTubeConnector::Options{
            .clock = &clock, .timings = timings, .endpoints = endpoints, .chatOpener = chatOpener});
}

std::unique_ptr<YouTubeConnector> YouTubeFixture::offline()
{
    return make(GoogleEndpoints::under(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freeTcpPort()))));
}

std::unique_ptr<YouTubeConnector> YouTubeFixture::signedIn(YouTubeConnector::Timings timings)
{
    auto connector = make(peer.endpoints(), timings);
    // qFatal ends the whole run instead of handing back a connector that isn't signed in.
    const Result<void> result = await(connector->connect(), kStoreWait);
    if (!result)
        qFatal("sign-in failed: %s", qPrintable(result.error().toString()));
    return connector;
}

Begun YouTubeFixture::begin(const BroadcastInfo &broadcast)
{
    Begun begun{signedIn(), {}};
    const Result<BroadcastStart> start = await(begun.youtube->beginBroadcast(broadcast), kStoreWait);
    if (!start)
        qFatal("begin failed: %s", qPrintable(start.error().toString()));
    // The id is taken from the peer's last broadcast, so no other broadcast may be created between
    // the call and this read.
    begun.id = peer.broadcasts().last().id;
    return begun;
}

void YouTubeFixture::confirm(const Begun &begun)
{
    peer.setIngestActive(true);
    const Started<Result<void>> confirming(begun.youtube->confirmLive());
    // Advances a virtual second per round, for at most 120 rounds; a confirmation at 7 s ends the
    // loop after 7 rounds.
    for (std::chrono::milliseconds ran{0}; !confirming.done() && ran < std::chrono::seconds(120); ran += std::chrono::seconds(1))
        run(std::chrono::seconds(1));
    if (!confirming.done() || !confirming.value())
        qFatal("not confirmed live");
}

std::optional<QString> YouTubeFixture::stored(const QString &key) { return QCoro::waitFor(store->read(key)); }

void YouTubeFixture::put(const QString &key, const QString &value) { QCoro::waitFor(store->write(key, value)); }

void YouTubeFixture::settle()
{
    // Twice in a row: a request that just finished may start the next at once. A request the
    // stand-in never answers is left to its time limit after a while.
    QElapsedTimer waited;
    waited.start();
    // Ends after two passes in a row with no request in flight, or after 10 s of real time.
    for (int quiet = 0; quiet < 2 && waited.elapsed() < 10000;) {
        QCoreApplication::processEvents();
        if (clock.requesting()) {
            quiet = 0;
            // Waits in real time so that network replies can arrive.
            QTest::qWait(1);
        } else {
            ++quiet;
        }
    }
}

void YouTubeFixture::run(std::chrono::milliseconds total, std::chrono::milliseconds step)
{
    for (std::chrono::milliseconds done{0}; done < total; done += step) {
        settle();
        // The last step is clipped: a total of 2500 ms with 1 s steps advances 1000, 1000 and then
        // 500 ms.
        clock.advance(std::min(step, total - done));
    }
    // Lets requests started by the last advance finish before returning.
    settle();
}

} // namespace beamup::test
