#include "services/platforms/youtube_chat.h"

#include "core/reader_pool.h"
#include "services/platforms/json_fields.h"

#include <QFuture>
#include <QJsonArray>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace beamup {

namespace {

const QString kMethod = QStringLiteral("/youtube.api.v3.V3DataLiveChatMessageService/StreamList");

// Fields of the request.
constexpr quint32 kRequestChatId = 1;
constexpr quint32 kRequestPageToken = 99;
constexpr quint32 kRequestPart = 100;
// Fields of a page, of one of its messages, of a message's snippet and of its author.
constexpr quint32 kPageMessage = 1007;
constexpr quint32 kPageNextToken = 100602;
constexpr quint32 kMessageId = 101;
constexpr quint32 kMessageSnippet = 2;
constexpr quint32 kMessageAuthor = 3;
constexpr quint32 kSnippetType = 1;
constexpr quint32 kSnippetPublished = 4;
constexpr quint32 kSnippetText = 16;
constexpr quint32 kAuthorName = 103;

// Message types shown in the chat: a text, a Super Chat, a Super Sticker.
bool isShownType(quint64 type) { return type == 1 || type == 15 || type == 16; }

std::optional<YouTubeChatItem> itemOf(const std::optional<QString> &id, const std::optional<QString> &text,
                                      const std::optional<QString> &author, const std::optional<QString> &published)
{
    const QString trimmed = text.value_or(QString()).trimmed();
    if (!id || id->isEmpty() || trimmed.isEmpty())
        return std::nullopt;
    std::optional<QDateTime> time;
    if (published) {
        const QDateTime parsed = QDateTime::fromString(*published, Qt::ISODateWithMs);
        if (parsed.isValid())
            time = parsed.toLocalTime();
    }
    return YouTubeChatItem{.id = *id, .text = trimmed, .author = author, .time = time};
}

// Reads every field of one message: `take` gets each tag and reads or skips its field.
template <typename Take>
proto::Parsed<void> readFields(QByteArrayView bytes, Take take)
{
    proto::Reader reader(bytes);
    while (!reader.atEnd()) {
        const proto::Parsed<proto::Tag> tag = reader.tag();
        if (!tag)
            return std::unexpected(tag.error());
        if (const proto::Parsed<void> read = take(reader, *tag); !read)
            return read;
    }
    return {};
}

// Reads a length-delimited field as text into `into`.
proto::Parsed<void> readText(proto::Reader &reader, const proto::Tag &tag, std::optional<QString> &into)
{
    const proto::Parsed<QByteArrayView> bytes = reader.bytes(tag);
    if (!bytes)
        return std::unexpected(bytes.error());
    into = proto::text(*bytes);
    return {};
}

proto::Parsed<std::optional<YouTubeChatItem>> messageFrom(QByteArrayView bytes)
{
    std::optional<QString> id, text, author, published;
    std::optional<quint64> type;
    const auto snippet = [&](proto::Reader &reader, const proto::Tag &tag) -> proto::Parsed<void> {
        switch (tag.field) {
        case kSnippetType: {
            const proto::Parsed<quint64> value = reader.varint(tag);
            if (!value)
                return std::unexpected(value.error());
            type = *value;
            return {};
        }
        case kSnippetPublished:
            return readText(reader, tag, published);
        case kSnippetText:
            return readText(reader, tag, text);
        default:
            return reader.skip(tag.wireType);
        }
    };
    const auto authorDetails = [&](proto::Reader &reader, const proto::Tag &tag) -> proto::Parsed<void> {
        if (tag.field == kAuthorName)
            return readText(reader, tag, author);
        return reader.skip(tag.wireType);
    };
    const proto::Parsed<void> read = readFields(bytes, [&](proto::Reader &reader, const proto::Tag &tag) -> proto::Parsed<void> {
        switch (tag.field) {
        case kMessageId:
            return readText(reader, tag, id);
        case kMessageSnippet:
        case kMessageAuthor: {
            const proto::Parsed<QByteArrayView> nested = reader.bytes(tag);
            if (!nested)
                return std::unexpected(nested.error());
            if (tag.field == kMessageSnippet)
                return readFields(*nested, snippet);
            return readFields(*nested, authorDetails);
        }
        default:
            return reader.skip(tag.wireType);
        }
    });
    if (!read)
        return std::unexpected(read.error());
    if (!type || !isShownType(*type))
        return std::optional<YouTubeChatItem>();
    return itemOf(id, text, author, published);
}

// The streaming call as a stream of pages. Each page is read on a reader thread, so that none holds
// up the window, and told in the order the call gave them, one per turn of the event loop; the
// call's end comes after its last page. Pages that come faster than they are read, more than
// `kMostReading` of the largest at once, end the call as resource exhausted.
class GrpcChatStream final : public YouTubeChatStream {
public:
    static constexpr qsizetype kMostReading = 4;

    GrpcChatStream(const QUrl &endpoint, const QByteArray &request, const QString &accessToken, Clock &clock,
                   GrpcStreamCall::Limits limits)
        : _call(new GrpcStreamCall(endpoint, kMethod, request, {{"authorization", "Bearer " + accessToken.toUtf8()}},
                                   clock, limits, this))
        , _mostReadingBytes(kMostReading * qsizetype(limits.largestMessage))
    {
        QObject::connect(_call, &GrpcStreamCall::message, this, [this](const QByteArray &bytes) {
            if (_readingBytes + bytes.size() > _mostReadingBytes) {
                _call->fail({GrpcStatus::resourceExhausted, QStringLiteral("pages come faster than they are read")});
                return;
            }
            _readingBytes += bytes.size();
            Reading reading = QtConcurrent::run(&ReaderPool::pool(), &YouTubeChatPage::fromProto, bytes);
            _readings.append({reading, bytes.size()});
            reading.then(this, [this](const proto::Parsed<YouTubeChatPage> &) { _tellRead(); });
        });
        QObject::connect(_call, &GrpcStreamCall::finished, this, [this] {
            // A cancelled call ends at once, its pages unread.
            if (_call->status()->code == GrpcStatus::cancelled)
                _dropReadings();
            _tellRead();
        });
    }

    void cancel() override { _call->cancel(); }

private:
    using Reading = QFuture<proto::Parsed<YouTubeChatPage>>;

    // Tells the oldest page when it has been read, the next one in a turn of its own; then the end,
    // once the call has ended and every page it gave was told.
    void _tellRead()
    {
        if (status())
            return;
        if (_readings.isEmpty()) {
            if (_call->status())
                _end(*_call->status());
            return;
        }
        if (!_readings.first().reading.isFinished())
            return;
        const Pending oldest = _readings.takeFirst();
        _readingBytes -= oldest.bytes;
        const proto::Parsed<YouTubeChatPage> read = oldest.reading.result();
        if (!read) {
            _dropReadings();
            const GrpcStatus loss{GrpcStatus::dataLoss, read.error()};
            // A call still open tells this as its end; one that ended already doesn't.
            _call->fail(loss);
            _end(loss);
            return;
        }
        if ((!_readings.isEmpty() && _readings.first().reading.isFinished()) || (_readings.isEmpty() && _call->status()))
            QMetaObject::invokeMethod(this, &GrpcChatStream::_tellRead, Qt::QueuedConnection);
        emit page(*read);
    }

    void _dropReadings()
    {
        _readings.clear();
        _readingBytes = 0;
    }

    struct Pending {
        Reading reading;
        qsizetype bytes = 0;
    };

    GrpcStreamCall *_call;
    const qsizetype _mostReadingBytes;
    // The pages being read and read, oldest first, and their bytes.
    QList<Pending> _readings;
    qsizetype _readingBytes = 0;
};

} // namespace

void YouTubeChatStream::_end(GrpcStatus status)
{
    if (_status)
        return;
    _status = std::move(status);
    emit finished();
}

QList<YouTubeChatItem> YouTubeChatShown::take(const YouTubeChatPage &page)
{
    QList<YouTubeChatItem> taken;
    for (const YouTubeChatItem &item : page.items) {
        if (_ids.contains(item.id))
            continue;
        _ids.insert(item.id);
        taken.append(item);
    }
    return taken;
}

QByteArray encodeChatRequest(const QString &liveChatId, const std::optional<QString> &pageToken)
{
    proto::Writer writer;
    writer.text(kRequestChatId, liveChatId);
    if (pageToken)
        writer.text(kRequestPageToken, *pageToken);
    for (const QString &part : {QStringLiteral("id"), QStringLiteral("snippet"), QStringLiteral("authorDetails")})
        writer.text(kRequestPart, part);
    return writer.data();
}

proto::Parsed<YouTubeChatPage> YouTubeChatPage::fromProto(QByteArrayView bytes)
{
    YouTubeChatPage page;
    // The messages are found first, the last of them kept, and only those read.
    QList<QByteArrayView> messages;
    const proto::Parsed<void> read = readFields(bytes, [&](proto::Reader &reader, const proto::Tag &tag) -> proto::Parsed<void> {
        if (tag.field == kPageMessage) {
            const proto::Parsed<QByteArrayView> nested = reader.bytes(tag);
            if (!nested)
                return std::unexpected(nested.error());
            if (messages.size() == 2 * kMostItems)
                messages.remove(0, kMostItems);
            messages.append(*nested);
            return {};
        }
        if (tag.field == kPageNextToken)
            return readText(reader, tag, page.nextPageToken);
        return reader.skip(tag.wireType);
    });
    if (!read)
        return std::unexpected(read.error());
    for (const QByteArrayView message : messages.last(std::min(messages.size(), kMostItems))) {
        const proto::Parsed<std::optional<YouTubeChatItem>> item = messageFrom(message);
        if (!item)
            return std::unexpected(item.error());
        if (*item)
            page.items.append(**item);
    }
    return page;
}

YouTubeChatPage YouTubeChatPage::fromJson(const QJsonObject &answer)
{
    static const QStringList kShownTypes{QStringLiteral("textMessageEvent"), QStringLiteral("superChatEvent"),
                                         QStringLiteral("superStickerEvent")};
    YouTubeChatPage page;
    const QJsonArray items = answer.value(QStringLiteral("items")).toArray();
    for (qsizetype i = std::max<qsizetype>(0, items.size() - kMostItems); i < items.size(); ++i) {
        const QJsonValue value = items.at(i);
        if (!value.isObject())
            continue;
        const QJsonObject element = value.toObject();
        const QJsonObject snippet = element.value(QStringLiteral("snippet")).toObject();
        if (!kShownTypes.contains(snippet.value(QStringLiteral("type")).toString()))
            continue;
        const QJsonObject author = element.value(QStringLiteral("authorDetails")).toObject();
        if (auto item = itemOf(textOf(element.value(QStringLiteral("id"))),
                               textOf(snippet.value(QStringLiteral("displayMessage"))),
                               textOf(author.value(QStringLiteral("displayName"))),
                               textOf(snippet.value(QStringLiteral("publishedAt")))))
            page.items.append(*item);
    }
    page.nextPageToken = textOf(answer.value(QStringLiteral("nextPageToken")));
    // Anything beyond a day is no interval YouTube means.
    constexpr qint64 kLongestInterval = std::chrono::milliseconds(std::chrono::hours(24)).count();
    if (const std::optional<qint64> interval =
            wholeOf(answer.value(QStringLiteral("pollingIntervalMillis")), 0, kLongestInterval, Fraction::cut))
        page.pollingInterval = std::chrono::milliseconds(*interval);
    return page;
}

YouTubeChatOpener youTubeChatOpener(QUrl endpoint, Clock &clock, GrpcStreamCall::Limits limits)
{
    // A page of the call is a page of the list.
    limits.largestMessage = std::min<quint32>(limits.largestMessage, YouTubeChatPage::kLongest);
    return [endpoint = std::move(endpoint), &clock, limits](const QString &liveChatId,
                                                            const std::optional<QString> &pageToken,
                                                            const QString &accessToken) -> YouTubeChatStream * {
        return new GrpcChatStream(endpoint, encodeChatRequest(liveChatId, pageToken), accessToken, clock, limits);
    };
}

} // namespace beamup
