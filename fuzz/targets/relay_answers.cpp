// The relay service's answers to each of its calls (open a session, the destinations' states,
// close, the log upload), over a real connection from a stand-in that answers with the input: the
// first byte picks the status (201, 200, 404, 204, 400, 500), the rest is the body. Inputs are cut
// at the longest answer the client takes.

#include "fuzz_target.h"

#include "core/app_config.h"
#include "local_http_server.h"
#include "services/relay/relay_api.h"
#include "finished.h"

#include <array>

namespace beamup::fuzz {

namespace {

// The relay client configured for the stand-in it calls.
struct RelayRig {
    RelayRig()
    {
        server.setHandler([this](const test::LocalHttpRequest &) { return answer; });
        if (!server.listen(QHostAddress(QHostAddress::LocalHost)))
            qFatal("the relay stand-in can't listen");
        AppConfig::load({.builtIns = {{QStringLiteral("RELAY_URL"), server.url().toString()},
                                      {QStringLiteral("RELAY_SECRET"), QStringLiteral("relay-fuzz-secret")}},
                         .candidatePaths = {}});
        relay = HttpRelayApi::fromConfig(AppConfig::current(), Clock::system());
        if (!relay)
            qFatal("the relay client can't be made");
    }

    test::LocalHttpServer server;
    test::LocalHttpResponse answer;
    std::unique_ptr<HttpRelayApi> relay;
};

RelayRig &rig()
{
    static RelayRig rig;
    return rig;
}

void run(QByteArrayView input)
{
    static constexpr std::array<int, 6> statuses{201, 200, 404, 204, 400, 500};
    rig().answer = test::LocalHttpResponse::json(statuses[input.isEmpty() ? 0 : quint8(input[0]) % statuses.size()],
                                                 input.isEmpty() ? QByteArray() : input.sliced(1).toByteArray());
    const QList<StreamTarget> targets{
        StreamTarget(QStringLiteral("custom-1"), QStringLiteral("Kick"), QStringLiteral("rtmp://a.example/live/key-1")),
        StreamTarget(QStringLiteral("custom-2"), QStringLiteral("Other"), QStringLiteral("rtmps://b.example/app/key-2"))};
    (void)finished(rig().relay->create(targets, true));
    (void)finished(rig().relay->states(QStringLiteral("s1")));
    (void)finished(rig().relay->sendLog(QStringLiteral("device-1"), QStringLiteral("log text")));
    finished(rig().relay->close(QStringLiteral("s1")));
}

// The relay stand-in's own answers, as the tests meet them.
QList<QByteArray> seeds()
{
    return {QByteArray(1, '\0') + R"({"session":"s1","publishUrl":"rtmp://127.0.0.1:1935/live/s1"})",
            QByteArray(1, '\0') + R"({"session":"s1","publishUrl":"file:///tmp/x"})",
            QByteArray(1, '\0') + R"({"session":"..","publishUrl":"srt://127.0.0.1:9000?streamid=s"})",
            QByteArray(1, '\1') + R"({"destinations":[{"id":"0","state":"live"},{"id":"1","state":"reconnecting"}]})",
            QByteArray(1, '\1') + R"({"destinations":[{"id":"0","state":"failed"},{"id":2,"state":"live"}]})",
            QByteArray(1, '\2') + R"({"error":"no such session"})", QByteArray(1, '\3'),
            QByteArray(1, '\4') + R"({"error":"bonded sessions are not offered"})",
            QByteArray(1, '\5') + "<html>Internal Server Error</html>"};
}

// A states answer of about `size` bytes, the status byte first, listing destinations of
// distinct ids.
QByteArray distinctStates(qsizetype size)
{
    QByteArray answer = QByteArray(1, '\1') + R"({"destinations":[)";
    for (int id = 0; answer.size() + 40 <= size; ++id) {
        if (id > 0)
            answer += ',';
        answer += R"({"id":")" + QByteArray::number(id) + R"(","state":"reconnecting"})";
    }
    return answer + "]}";
}

// A states answer of about `size` bytes whose one destination has an id that long.
QByteArray longId(qsizetype size)
{
    const QByteArray head = QByteArray(1, '\1') + R"({"destinations":[{"id":")";
    const QByteArray tail = R"(","state":"live"}]})";
    return head + QByteArray(std::max<qsizetype>(0, size - head.size() - tail.size()), 'd') + tail;
}

// The reading of a states answer alone, as the client reads it once it has arrived: the call's
// round trip on the loopback would hide how the reading grows.
std::function<void(QByteArrayView)> readingStates(QByteArrayView)
{
    return [](QByteArrayView input) {
        (void)HttpRelayApi::parseStates(HttpReply{.status = 200, .headers = {}, .body = input.sliced(1).toByteArray()});
    };
}

// The states call alone.
std::function<void(QByteArrayView)> askingStates(QByteArrayView)
{
    return [](QByteArrayView input) {
        rig().answer = test::LocalHttpResponse::json(200, input.sliced(1).toByteArray());
        (void)finished(rig().relay->states(QStringLiteral("s1")));
    };
}

// The longest answer the client takes, with the status byte.
constexpr qsizetype kLongestInput = HttpRelayApi::kAnswerLimit + 1;

const FuzzRegistration registration{
    {.name = QStringLiteral("relay_answers"),
     .run = run,
     .seeds = seeds,
     .growth = {// Measured past the longest answer taken, at 100 KiB and 1 MiB, where a reading
                // that grows faster than the answer shows plainly; within a frame at the longest.
                {.name = QStringLiteral("the states of many distinct destinations"),
                 .make = distinctStates,
                 .size = 100 * 1024,
                 .prepare = readingStates,
                 .budget = Budget{.size = kLongestInput, .aim = kUiFrameAim}},
                {.name = QStringLiteral("one destination of a long id"),
                 .make = longId,
                 .prepare = readingStates,
                 .budget = Budget{.size = kLongestInput, .aim = kUiFrameAim}},
                // Refused once past the longest answer the client takes: measured at 100 KiB,
                // 1 MiB and 4 MiB.
                {.name = QStringLiteral("the states of many distinct destinations, past the longest answer taken"),
                 .make = distinctStates,
                 .size = 100 * 1024,
                 .prepare = askingStates,
                 .budget = Budget{.size = 4 * 1024 * 1024, .aim = kLoopbackCallAim}}},
     .maxInput = kLongestInput,
     // Four calls, each answered with the input.
     .aim = 4 * kLoopbackCallAim}};

} // namespace

} // namespace beamup::fuzz
