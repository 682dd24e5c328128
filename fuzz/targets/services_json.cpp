// The streaming services' JSON answers as the connectors read them: YouTube's tokens, errors,
// lists, live streams and chat pages, Twitch's and Facebook's answers and errors, and every
// number through the checked reader. The first byte is the HTTP status's last two digits.

#include "fuzz_target.h"
#include "worst_inputs.h"

#include "services/platforms/facebook_connector.h"
#include "services/platforms/json_fields.h"
#include "services/platforms/twitch_connector.h"
#include "services/platforms/youtube_chat.h"
#include "services/platforms/youtube_connector.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace beamup::fuzz {

namespace {

void readFields(const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        (void)nonEmptyTextOf(it.value());
        (void)textOf(it.value());
        (void)wholeOf(it.value(), 0, std::numeric_limits<qint64>::max(), Fraction::cut);
        (void)wholeOf(it.value(), std::numeric_limits<qint64>::min(), 0);
        (void)secondsOf(it.value(), std::chrono::seconds(5));
        (void)viewersOf(it.value());
    }
}

void run(QByteArrayView input)
{
    const int status = input.isEmpty() ? 200 : 200 + quint8(input[0]) % 4 * 100 + quint8(input[0]) / 4 % 100;
    const QByteArray body = input.isEmpty() ? QByteArray() : input.sliced(1).toByteArray();
    const QDateTime now(QDate(2026, 5, 4), QTime(21, 0), Qt::UTC);

    const QJsonObject answer = YouTubeConnector::_decode(HttpReply{.status = status, .headers = {}, .body = body});
    readFields(answer);
    (void)YouTubeConnector::_expiryFrom(answer, now);
    (void)YouTubeConnector::_explain(status, answer);
    if (const std::optional<QJsonObject> item = YouTubeConnector::_firstItem(answer)) {
        readFields(*item);
        (void)YouTubeConnector::_pushUrl(*item);
    }
    (void)YouTubeConnector::_pushUrl(answer);
    (void)YouTubeChatPage::fromJson(answer);
    for (const QJsonValue &item : answer.value(QStringLiteral("items")).toArray())
        readFields(item.toObject());

    const QJsonObject twitch = TwitchConnector::_decode(HttpReply{.status = status, .headers = {}, .body = body});
    (void)TwitchConnector::isNetworkError(twitch);
    for (const QJsonValue &item : twitch.value(QStringLiteral("data")).toArray())
        readFields(item.toObject());

    (void)FacebookConnector::isNetworkError(answer);
    (void)FacebookConnector::_hint(answer.value(QStringLiteral("error")).toObject());
}

// A chat page of the list of messages, each of its own id and author, led by the status byte.
QByteArray chatPage(qsizetype size)
{
    return longList(QByteArray(1, '\0') + R"({"pollingIntervalMillis":2000,"items":[)", [](int n) {
        return R"({"id":"m)" + QByteArray::number(n) + R"(","snippet":{"type":"textMessageEvent","displayMessage":"hi"},)"
               R"("authorDetails":{"displayName":"a)" + QByteArray::number(n) + R"("}})";
    }, ",", "]}", size);
}

// A chat page as the window's thread reads it, parsed already off it: its messages, each taken
// once by the chat reading.
std::function<void(QByteArrayView)> pageOnTheWindowsThread(QByteArrayView input)
{
    const auto answer = std::make_shared<QJsonObject>(
        YouTubeConnector::_decode(HttpReply{.status = 200, .headers = {}, .body = input.sliced(1).toByteArray()}));
    return [answer](QByteArrayView) {
        YouTubeChatShown shown;
        (void)shown.take(YouTubeChatPage::fromJson(*answer));
    };
}

// The longest answer of the services, Facebook's, with the status byte; parsed twice, by the
// readers of YouTube and of Twitch, off the UI thread.
constexpr qsizetype kLongestInput = FacebookConnector::kAnswerLimit + 1;
constexpr std::chrono::microseconds kReadTwice = 2 * 3 * kParsedPerMiBAim;
// Small enough that ten times as many messages are still all kept.
constexpr qsizetype kBelowTheMost = 20 * 1024;

const FuzzRegistration registration{
    {.name = QStringLiteral("services_json"),
     .run = run,
     .growth = {{.name = QStringLiteral("a long chat page of messages of their own ids"),
                 .make = chatPage,
                 .budget = Budget{.size = kLongestInput, .aim = kReadTwice}},
                {.name = QStringLiteral("a chat page of messages of their own ids, read on the window's thread, all kept"),
                 .make = chatPage,
                 .size = kBelowTheMost,
                 .prepare = pageOnTheWindowsThread,
                 .budget = Budget{.size = YouTubeChatPage::kLongest, .aim = kUiFrameAim}}},
     .maxInput = kLongestInput,
     .aim = kReadTwice}};

} // namespace

} // namespace beamup::fuzz
