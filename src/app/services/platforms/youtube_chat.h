#pragma once

#include "core/clock.h"
#include "services/platforms/grpc_call.h"
#include "services/platforms/proto_coding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace beamup {

// One viewer's chat message on YouTube.
struct YouTubeChatItem {
    // YouTube's id of the message: the same message read twice is shown once.
    QString id;
    // The display text, trimmed; never empty.
    QString text;
    std::optional<QString> author;
    // When it was published, in local time.
    std::optional<QDateTime> time;

    friend bool operator==(const YouTubeChatItem &, const YouTubeChatItem &) = default;
};

// One batch of chat messages, from the streaming call or from the list of messages.
struct YouTubeChatPage {
    // The longest page taken, from the streaming call or from the list: a page holds the 500
    // messages YouTube sends when not asked for more, each at most some 3.5 KB (200 characters
    // of text twice, as the display text and as the message, the author's names and addresses
    // and a Super Chat's details). A longer answer is no YouTube page.
    static constexpr qsizetype kLongest = 2 * 1024 * 1024;
    // The most messages a page of YouTube's holds (the most a request may ask for): a page's
    // further messages, its oldest, are dropped unread.
    static constexpr qsizetype kMostItems = 2000;

    // The messages shown in the chat (texts, Super Chats, Super Stickers), in the order received;
    // of the page's last `kMostItems` messages.
    QList<YouTubeChatItem> items;
    // Where the next read continues.
    std::optional<QString> nextPageToken;
    // The least pause YouTube asks for before the next read of the list.
    std::optional<std::chrono::milliseconds> pollingInterval;

    // A page of the streaming call; an error when the bytes are malformed.
    [[nodiscard]] static proto::Parsed<YouTubeChatPage> fromProto(QByteArrayView bytes);
    // A page of the list of messages (liveChat/messages).
    [[nodiscard]] static YouTubeChatPage fromJson(const QJsonObject &answer);
};

// The messages of one chat shown so far, told apart by id: each is taken once, however often pages
// repeat it.
class YouTubeChatShown {
public:
    // The messages of `page` not taken before, in order; from now on they count as taken.
    [[nodiscard]] QList<YouTubeChatItem> take(const YouTubeChatPage &page);
    // How many were taken.
    [[nodiscard]] qsizetype count() const { return _ids.size(); }

private:
    QSet<QString> _ids;
};

// The request of the streaming call: the live chat, where to continue, and the parts wanted.
[[nodiscard]] QByteArray encodeChatRequest(const QString &liveChatId, const std::optional<QString> &pageToken);

// One open streaming call of a live chat: its pages as they come, then how it ended. Nothing is
// told before the caller gets the object back.
class YouTubeChatStream : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Ends the call at once; `finished` tells it as cancelled.
    virtual void cancel() = 0;
    // How the call ended: OK when YouTube ended it, else the call's error; none while it runs.
    [[nodiscard]] const std::optional<GrpcStatus> &status() const { return _status; }

signals:
    void page(const beamup::YouTubeChatPage &page);
    // Told once; `status` then says how.
    void finished();

protected:
    // Ends the stream with this status, once.
    void _end(GrpcStatus status);

private:
    std::optional<GrpcStatus> _status;
};

// Opens the streaming call of a live chat with this access token; the caller owns the stream.
using YouTubeChatOpener = std::function<YouTubeChatStream *(const QString &liveChatId,
                                                            const std::optional<QString> &pageToken,
                                                            const QString &accessToken)>;

// The streaming call of YouTube's live chat at `endpoint` (gRPC over HTTP/2); an answer that
// can't be read ends the call with DATA_LOSS.
[[nodiscard]] YouTubeChatOpener youTubeChatOpener(QUrl endpoint, Clock &clock, GrpcStreamCall::Limits limits = {});

} // namespace beamup
