#pragma once

#include "services/platforms/youtube_connector.h"
#include "services/store/secure_store.h"

#include "fake_chat_service.h"
#include "fake_clock.h"
#include "google_peer.h"
#include "sign_in_browser.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace beamup::test {

// A signed-in connector with a broadcast begun on the stand-in, and the broadcast's id.
struct Begun {
    std::unique_ptr<YouTubeConnector> youtube;
    QString id;
};

// The Google stand-in, the browser, a secure store in a folder of the test, the connector's
// clock, and YouTube configured for the stand-in's client.
struct YouTubeFixture {
    static inline const QString kAdmin = QStringLiteral("Dana from the chase team");

    explicit YouTubeFixture(GooglePeer::Options options = {}, bool configured = true, bool storeWorks = true);

    [[nodiscard]] std::unique_ptr<YouTubeConnector> make(const GoogleEndpoints &endpoints,
                                                         YouTubeConnector::Timings timings = {});
    [[nodiscard]] std::unique_ptr<YouTubeConnector> make() { return make(peer.endpoints()); }
    // A connector whose Google can't be reached: nothing listens at its addresses.
    [[nodiscard]] std::unique_ptr<YouTubeConnector> offline();
    // A connector signed in through the browser.
    [[nodiscard]] std::unique_ptr<YouTubeConnector> signedIn(YouTubeConnector::Timings timings = {});

    // A signed-in connector with a broadcast begun.
    [[nodiscard]] Begun begin(const BroadcastInfo &broadcast);
    // Confirms the begun broadcast live, its ingest receiving; the watchers then run.
    void confirm(const Begun &begun);

    [[nodiscard]] std::optional<QString> stored(const QString &key);
    void put(const QString &key, const QString &value);

    // Lets every request on its way finish: afterwards all that runs waits on the clock (or on a
    // request the stand-in never answers, given up on after 10 s of real time).
    void settle();
    // Moves the clock on by `total` in steps of `step`, letting requests finish at each step.
    void run(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::seconds(1));

    QTemporaryDir folder;
    FakeClock clock;
    // The chat's streaming call; its calls stay open unless a test scripts them.
    FakeChatService chat{clock};
    // What new connectors open the chat with: the scripted calls above unless a test says otherwise.
    YouTubeChatOpener chatOpener = chat.opener();
    GooglePeer peer;
    SignInBrowser browser;
    std::unique_ptr<SecureStore> store;
};

} // namespace beamup::test
