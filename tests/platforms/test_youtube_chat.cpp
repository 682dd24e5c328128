// The live chat: the request and page coding (byte fixtures both ways, malformed input), the gRPC
// frames, the list's JSON pages, and the connector's reading in virtual time — when the streaming
// call is opened again, when it falls back to polling, how polling paces itself, the chat's
// notices, stopping, and each message shown once.
#include "services/platforms/youtube_chat.h"
#include "services/platforms/youtube_connector.h"

#include "core/app_config.h"
#include "core/log.h"

#include "chat_bytes.h"
#include "json_of_size.h"
#include "loop_stall_watch.h"
#include "task_await.h"
#include "youtube_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using namespace beamup;
using namespace std::chrono_literals;

using test::ChatBytes;
using test::FakeChatService;
using test::GooglePeer;
using Fixture = test::YouTubeFixture;
using Calls = QList<FakeChatService::Call>;
using Seconds = QList<int>;
using Setup = std::function<void(Fixture &, const QString &liveChatId)>;

// Registering these types with the meta-type system lets `Setup` and `FakeChatService::Call` (and
// the `Calls` list of them) be stored in QTest data columns and fetched back with QFETCH.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(FakeChatService::Call)

namespace {

// The path of the list request used for polling. `LiveChat` records the fake clock's time for each
// request to it, and the polling rows queue their answers on it.
const QString kMessages = QStringLiteral("/youtube/v3/liveChat/messages");
// The exact notice texts the connector is expected to show as chat messages. The polling rows and
// `noLiveChat` compare them after the "notice: " prefix that `texts` adds.
const QString kCommentsOff = QStringLiteral("Comments are turned off on this YouTube stream.");
const QString kQuota = QStringLiteral("YouTube's daily limit for this app has been used up, so its comments have stopped. Your stream is fine.");
const QString kForbidden = QStringLiteral("YouTube won't share this stream's comments with Beamup.");

// `QByteArray::fromHex` skips characters that are not hex digits, so the fixtures below can
// separate bytes with spaces.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// A gzip member of `size` zero bytes. Its check sum is left zero: a reader that stops at its size
// limit never gets that far.
QByteArray gzipOfZeros(qsizetype size)
{
    // qCompress gives a 4-byte size, then zlib's 2-byte header, the deflate data and a 4-byte sum.
    const QByteArray zlib = qCompress(QByteArray(size, '\0'), 9);
    // Eight trailer bytes: the first four stay zero where the check sum goes, and the last four
    // hold `size` in little-endian order.
    QByteArray trailer(8, '\0');
    qToLittleEndian(quint32(size), trailer.data() + 4);
    // Drops qCompress's first six bytes (its 4-byte size and zlib's 2-byte header) and its last
    // four (zlib's sum), so 10 bytes in all. The raw deflate data in between is then wrapped in a
    // fixed gzip header and the trailer above.
    return hex("1f8b08000000000002ff") + zlib.mid(6, zlib.size() - 10) + trailer;
}

// A page with no polling interval, which is what a protobuf page always parses to (see `page`). It
// compares equal to parsed pages only when their items and next token match too.
YouTubeChatPage chatPage(const QList<YouTubeChatItem> &items, const std::optional<QString> &next = std::nullopt)
{
    return YouTubeChatPage{.items = items, .nextPageToken = next, .pollingInterval = std::nullopt};
}

// An expected item with no published time, matching the `ChatBytes::message` calls below that pass
// no time. The author defaults to "Ana"; pass `std::nullopt` for a message without one.
YouTubeChatItem item(const QString &id, const QString &text, const std::optional<QString> &author = QStringLiteral("Ana"))
{
    return YouTubeChatItem{.id = id, .text = text, .author = author, .time = std::nullopt};
}

FakeChatService::Call call(std::optional<std::chrono::milliseconds> lifetime, int status = 0,
                           const QList<YouTubeChatPage> &pages = {})
{
    // One scripted streaming call: the pages it delivers, its lifetime, and the gRPC status it
    // ends with. `call(10s)` is a call that lives ten seconds, sends nothing and ends with status
    // 0.
    return FakeChatService::Call{.pages = pages, .lifetime = lifetime, .end = GrpcStatus{status, {}}};
}

// `count` copies of the same call, for rows where every reopening behaves alike.
Calls times(int count, const FakeChatService::Call &one) { return Calls(count, one); }

// Seconds since `start`.
Seconds since(const QList<std::chrono::milliseconds> &at, std::chrono::milliseconds start)
{
    Seconds out;
    for (const auto &one : at)
        out.append(int(std::chrono::duration_cast<std::chrono::seconds>(one - start).count()));
    return out;
}

// Renders each `chatMessage` emission as one line: "notice: " plus the text for notices, and
// "author: text" otherwise. The author is taken as the connector emitted it, so the expected
// "YouTube viewer: …" lines show what it substitutes for a missing author.
QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &arguments : spy) {
        const auto message = arguments.at(0).value<ChatMessage>();
        out.append(message.isNotice ? QStringLiteral("notice: ") + message.text : message.author + QStringLiteral(": ") + message.text);
    }
    return out;
}

// A live broadcast whose chat reading runs; the times of the list polls are recorded.
struct LiveChat {
    // Member initializers run in declaration order, and `chat` and `notices` read `begun.youtube`,
    // so `begun` must stay declared first. Both spies exist before `confirm` below, so no early
    // signal is missed.
    explicit LiveChat(Fixture &f, const Calls &calls = {}, const Setup &setup = {}, bool hasChatId = true)
        : begun(f.begin(BroadcastInfo{.title = QStringLiteral("Hail core"), .description = {}, .privateTest = false}))
        , chat(begun.youtube.get(), &PlatformConnector::chatMessage)
        , notices(begun.youtube.get(), &PlatformConnector::liveNotice)
    {
        // The calls are scripted before the broadcast is confirmed, so the first streaming open
        // already follows this script.
        f.chat.script(calls);
        // The chat id the fake peer gives a broadcast is "chat-" plus its id. `streaming` and
        // `quickRestart` compare opened chat ids against this form.
        chatId = QStringLiteral("chat-") + begun.id;
        // Clearing the broadcast's chat id makes the connector find no live chat. `noLiveChat`
        // checks this path.
        if (!hasChatId)
            f.peer.setLiveChatId(begun.id, std::nullopt);
        // The handler captures `this` and `f` by reference. A `LiveChat` must therefore not be
        // copied or moved, and must not outlive its fixture.
        f.peer.setOnRequest([this, &f](const test::LocalHttpRequest &request) {
            if (QString::fromUtf8(request.path()) == kMessages)
                polls.append(f.clock.elapsed());
        });
        // Setup runs before confirmation, so answers it queues with `answerNext` are in place when
        // the first poll arrives.
        if (setup)
            setup(f, chatId);
        f.confirm(begun);
        // Settling after confirmation lets the connector start reading. `streaming` relies on
        // this, because it needs at least one open call before it runs the clock.
        f.settle();
    }

    test::Begun begun;
    QString chatId;
    QSignalSpy chat;
    QSignalSpy notices;
    // Fake-clock times of each list request, in order. The tests turn them into seconds with
    // `since`.
    QList<std::chrono::milliseconds> polls;
};

} // namespace

// Every connector test runs on a fresh `Fixture` in virtual time: `f.run` advances the fake clock,
// so the pauses of minutes below take no real time.
class TestYouTubeChat : public QObject {
    Q_OBJECT

private slots:
    // `QSignalSpy` needs `ChatMessage` registered to store the signal's argument, and `texts`
    // reads it back with `value<ChatMessage>()`.
    void init() { qRegisterMetaType<ChatMessage>(); }
    // Resets configuration after every test function, so settings one test changes do not leak
    // into the next.
    void cleanup() { AppConfig::resetForTests(); }

    void request_data()
    {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<std::optional<QString>>("pageToken");
        QTest::addColumn<QByteArray>("bytes");

        // The common tail of every expected request: three part names, each preceded by its own
        // fixed bytes. Only the chat id and the optional page token in front of it differ between
        // rows.
        const QByteArray parts = hex("A2 06 02") + "id" + hex("A2 06 07") + "snippet" + hex("A2 06 0D") + "authorDetails";
        QTest::newRow("no page token") << QStringLiteral("abc") << std::optional<QString>() << hex("0A 03 61 62 63") + parts;
        QTest::newRow("page token") << QStringLiteral("abc") << std::optional(QStringLiteral("t"))
                                    << hex("0A 03 61 62 63 9A 06 01 74") + parts;
        // Sixty-four 'é' are 128 UTF-8 bytes, one more than a single-byte length can hold, so the
        // length takes two bytes. A length computed from the character count (64) would be wrong
        // here.
        QTest::newRow("a length of two bytes, UTF-8")
            << QString(64, u'\u00E9') << std::optional<QString>() << hex("0A 80 01") + QString(64, u'\u00E9').toUtf8() + parts;
    }
    void request()
    {
        QFETCH(QString, chatId);
        QFETCH(std::optional<QString>, pageToken);
        QTEST(encodeChatRequest(chatId, pageToken), "bytes");
    }

    void page_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<YouTubeChatItem>>("items");
        QTest::addColumn<std::optional<QString>>("next");

        using Items = QList<YouTubeChatItem>;
        const std::optional<QString> none;
        QTest::newRow("empty") << QByteArray() << Items() << none;
        // Rows build pages with `ChatBytes`, parse them, and compare the kept items and the next
        // token. Here only the message types 1, 15 and 16 survive; type 2 and a message with no
        // type are dropped, and the order of the rest is kept.
        QTest::newRow("text, Super Chat, Super Sticker kept; others dropped")
            << ChatBytes::page({ChatBytes::message(QStringLiteral("a"), 1, QStringLiteral("hi"), QStringLiteral("Ana")),
                                ChatBytes::message(QStringLiteral("b"), 2, QStringLiteral("joined"), QStringLiteral("Bo")),
                                ChatBytes::message(QStringLiteral("c"), 15, QStringLiteral("$5 go"), QStringLiteral("Cy")),
                                ChatBytes::message(QStringLiteral("d"), std::nullopt, QStringLiteral("?"), QStringLiteral("Di")),
                                ChatBytes::message(QStringLiteral("e"), 16, QStringLiteral("sticker"), QStringLiteral("Ed"))},
                               QStringLiteral("next-1"))
            << Items{item("a", "hi", "Ana"), item("c", "$5 go", "Cy"), item("e", "sticker", "Ed")}
            << std::optional(QStringLiteral("next-1"));
        // Text is trimmed of surrounding whitespace. A message whose text is empty after trimming,
        // has no text at all, or has no id is dropped, while a missing author is allowed.
        QTest::newRow("trimmed; blank text, no text, no id dropped; no author")
            << ChatBytes::page({ChatBytes::message(QStringLiteral("a"), 1, QStringLiteral("  tornado!\n")),
                                ChatBytes::message(QStringLiteral("b"), 1, QStringLiteral(" \t ")),
                                ChatBytes::message(QStringLiteral("c"), 1, std::nullopt),
                                ChatBytes::message(std::nullopt, 1, QStringLiteral("no id"))})
            << Items{item("a", "tornado!", std::nullopt)} << none;
        // Two pages concatenated into one buffer parse as one page whose next token is the later
        // one, "two".
        QTest::newRow("the last page token counts")
            << ChatBytes::page({}, QStringLiteral("one")) + ChatBytes::page({}, QStringLiteral("two")) << Items()
            << std::optional(QStringLiteral("two"));
        // Unknown fields of every wire type, at every level, are skipped.
        const QByteArray unknown = hex("F8 01 96 01") + hex("F9 01 0102030405060708") + hex("FA 01 02 6869") + hex("FD 01 01020304");
        // The message is built by hand so that unknown fields can sit inside its snippet and
        // author parts as well as before and after it.
        proto::Writer snippet;
        snippet.text(16, QStringLiteral("wind"));
        proto::Writer author;
        author.text(103, QStringLiteral("Flo"));
        proto::Writer message;
        message.text(101, QStringLiteral("u"));
        // The unknown fields come both before and after the real fields within the same part, so
        // skipping them must leave the reader positioned correctly either way.
        message.bytes(2, unknown + hex("08 01") + snippet.data() + unknown);
        message.bytes(3, unknown + author.data());
        QTest::newRow("unknown fields") << unknown + ChatBytes::page({unknown + message.data() + unknown}) + unknown
                                        << Items{item("u", "wind", "Flo")} << none;
        proto::Writer broken;
        broken.text(101, QStringLiteral("a"));
        // The snippet's text holds a byte sequence that is not valid UTF-8, followed by one valid
        // character. The expected item shows the bad part becomes U+FFFD and the valid character
        // after it is kept.
        broken.bytes(2, hex("08 01 82 01 02 FF 41"));
        QTest::newRow("malformed UTF-8 replaced") << ChatBytes::page({broken.data()})
                                                  << Items{item("a", QStringLiteral("\uFFFDA"), std::nullopt)} << none;
    }
    // Shared check for every `page_data` row: parsing must succeed (its error text is shown on
    // failure), and a protobuf page never carries a polling interval.
    void page()
    {
        QFETCH(QByteArray, bytes);
        const proto::Parsed<YouTubeChatPage> parsed = YouTubeChatPage::fromProto(bytes);
        QVERIFY2(parsed, qPrintable(parsed.error()));
        QTEST(parsed->items, "items");
        QTEST(parsed->nextPageToken, "next");
        QVERIFY(!parsed->pollingInterval);
    }

    // The first time has a half second, kept as 500 ms. The result compares equal in UTC while its
    // time spec is local time, so the same instant is converted for display. "yesterday" does not
    // parse, so that item has no time rather than failing the page.
    void publishedTime()
    {
        const QByteArray bytes = ChatBytes::page({ChatBytes::message(QStringLiteral("a"), 1, QStringLiteral("hi"), std::nullopt,
                                                                     QStringLiteral("2026-05-04T19:01:00.5Z")),
                                                  ChatBytes::message(QStringLiteral("b"), 1, QStringLiteral("hi"), std::nullopt,
                                                                     QStringLiteral("yesterday"))});
        const auto parsed = YouTubeChatPage::fromProto(bytes);
        QVERIFY(parsed);
        QCOMPARE(parsed->items[0].time->toUTC(), QDateTime(QDate(2026, 5, 4), QTime(19, 1, 0, 500), Qt::UTC));
        QCOMPARE(parsed->items[0].time->timeSpec(), Qt::LocalTime);
        QVERIFY(!parsed->items[1].time);
    }

    // Input that is not a page ends in a failure: never a crash, a read past the end or an
    // allocation by a length read from it.
    void malformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");

        // Each row gives bytes and the exact error text expected. The first three end in the
        // middle of a tag, in the middle of a length, and before a length's bytes arrive.
        QTest::newRow("ends inside a tag") << hex("FA") << "cut-off varint";
        QTest::newRow("ends inside a length") << hex("FA 3E 80") << "cut-off varint";
        QTest::newRow("length past the end") << hex("FA 3E 05 0A") << "cut-off field";
        // A length near 2^63 must be refused as a cut-off field by comparing it with what is left,
        // never used to size an allocation or to move past the end.
        QTest::newRow("length of 2^63") << hex("FA 3E 80 80 80 80 80 80 80 80 80 01") << "cut-off field";
        // Eleven varint bytes are more than any 64-bit value needs, so the read fails as overlong
        // instead of shifting bits out.
        QTest::newRow("varint of 11 bytes") << hex("08 80 80 80 80 80 80 80 80 80 80 01") << "overlong varint";
        QTest::newRow("wire type 3") << hex("0B") << "unknown wire type 3";
        QTest::newRow("wire type 4") << hex("0C") << "unknown wire type 4";
        QTest::newRow("wire type 7") << hex("0F") << "unknown wire type 7";
        // Field numbers must lie from 1 up to below 2^29; both bounds are tested, and the error
        // names the number read.
        QTest::newRow("field 0") << hex("02 00") << "invalid field number 0";
        QTest::newRow("field 2^29") << hex("82 80 80 80 10 00") << "invalid field number 536870912";
        // Fixed-width fields need their full 8 or 4 bytes; three and two bytes fail as cut off.
        QTest::newRow("fixed64 past the end") << hex("09 01 02 03") << "cut-off field";
        QTest::newRow("fixed32 past the end") << hex("0D 01 02") << "cut-off field";
        // A known field sent with the wrong wire type fails with an error naming the wire type and
        // the field number, rather than being skipped like an unknown field.
        QTest::newRow("a message as a number") << hex("F8 3E 01") << "wire type 0 for field 1007";
        QTest::newRow("the token as a number") << hex("D0 8F 31 01") << "wire type 0 for field 100602";
        // These rows put the bad bytes inside a page's message, so errors from nested parts must
        // reach the top-level result.
        QTest::newRow("the type as text")
            << ChatBytes::page({hex("12 03 0A 01 31")}) << "wire type 2 for field 1";
        QTest::newRow("cut-off snippet") << ChatBytes::page({hex("12 05 08")}) << "cut-off field";
        QTest::newRow("type cut off inside the snippet") << ChatBytes::page({hex("12 01 08")}) << "cut-off varint";
        QTest::newRow("author with wire type 3") << ChatBytes::page({hex("1A 01 0B")}) << "unknown wire type 3";
    }
    // Parsing must fail, and its error must be exactly the row's text.
    void malformed()
    {
        QFETCH(QByteArray, bytes);
        const proto::Parsed<YouTubeChatPage> parsed = YouTubeChatPage::fromProto(bytes);
        QVERIFY(!parsed);
        QTEST(parsed.error(), "error");
    }

    void frames_data()
    {
        // Each row lists the chunks fed in order, the messages expected in total, whether a begun
        // frame is left over, the expected error (empty for none), and the encoding set on the
        // reader.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("encoding");

        using Bytes = QList<QByteArray>;
        // A frame is one flag byte and a 4-byte big-endian length, then the message. Flag 0 means
        // uncompressed.
        const QByteArray one = hex("00 00000003") + "abc";
        const QByteArray two = hex("00 00000002") + "de";
        QTest::newRow("one whole") << Bytes{one} << Bytes{"abc"} << false << QString() << QByteArray();
        QTest::newRow("two in one chunk") << Bytes{one + two} << Bytes{"abc", "de"} << false << QString() << QByteArray();
        QTest::newRow("an empty message") << Bytes{hex("00 00000000")} << Bytes{""} << false << QString() << QByteArray();
        Bytes bytewise;
        for (char c : one + two)
            bytewise.append(QByteArray(1, c));
        QTest::newRow("a byte at a time") << bytewise << Bytes{"abc", "de"} << false << QString() << QByteArray();
        QTest::newRow("cut across chunks") << Bytes{one.left(2), one.mid(2) + two.left(6), two.mid(6)} << Bytes{"abc", "de"}
                                           << false << QString() << QByteArray();
        // Only three bytes of the second frame's header arrive, so "abc" is complete and the
        // reader reports a partial frame.
        QTest::newRow("a message begun") << Bytes{one + two.left(3)} << Bytes{"abc"} << true << QString() << QByteArray();
        // A compressed flag with no encoding set is refused, as is any flag value other than 0 and
        // 1.
        QTest::newRow("compressed") << Bytes{hex("01 00000003") + "abc"} << Bytes() << false << "compressed message" << QByteArray();
        QTest::newRow("unknown flag") << Bytes{hex("80 00000003") + "abc"} << Bytes() << false << "message flag 128" << QByteArray();
        // The announced length alone is enough to refuse; the row sends no message bytes.
        QTest::newRow("10 MB announced") << Bytes{hex("00 00A00000")} << Bytes() << false << "message of 10485760 bytes" << QByteArray();
        // gzip, the one encoding read; "abc" packed, and 5 MiB of zeros in a few kilobytes.
        const QByteArray abc = hex("1f8b08000000000002ff4b4c4a0600c241243503000000");
        // The length is written as zero first and then patched in big-endian with the size of the
        // packed bytes.
        QByteArray framedPacked = hex("01 00000000") + abc;
        qToBigEndian(quint32(abc.size()), framedPacked.data() + 1);
        // A gzip frame followed by an uncompressed frame in the next chunk: with the encoding set,
        // both flags are read.
        QTest::newRow("gzip") << Bytes{framedPacked, two} << Bytes{"abc", "de"} << false << QString() << QByteArray("gzip");
        QTest::newRow("gzip, cut off") << Bytes{hex("01 00000008") + abc.left(8)} << Bytes() << false
                                       << "unreadable gzip message" << QByteArray("gzip");
        // Only gzip is unpacked. With "deflate" set, a compressed frame is refused just as it is
        // with no encoding.
        QTest::newRow("another encoding") << Bytes{framedPacked} << Bytes() << false << "compressed message"
                                          << QByteArray("deflate");
        // Five MiB of zeros pack small enough to pass the length check, so unpacking must stop at
        // 4 MiB (4194304 bytes) rather than inflate the whole message.
        const QByteArray bomb = gzipOfZeros(5 * 1024 * 1024);
        QByteArray framedBomb = hex("01 00000000") + bomb;
        qToBigEndian(quint32(bomb.size()), framedBomb.data() + 1);
        QTest::newRow("gzip unpacking past 4 MiB") << Bytes{framedBomb} << Bytes() << false
                                                   << "message of more than 4194304 bytes" << QByteArray("gzip");
        // The failure comes from the second frame's header, after a whole first message in the
        // same chunk.
        QTest::newRow("4 GB announced") << Bytes{one + hex("00 FFFFFFFF")} << Bytes() << false << "message of 4294967295 bytes" << QByteArray();
    }
    void frames()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, error);
        QFETCH(QByteArray, encoding);
        // A fresh reader per row, so no bytes carry over between rows.
        GrpcFrameReader reader;
        reader.setEncoding(encoding);
        QList<QByteArray> messages;
        QString failure;
        for (const QByteArray &chunk : chunks) {
            // Each feed returns the messages completed so far or an error. The loop stops at the
            // first error, and messages are compared only when no error is expected.
            const auto got = reader.feed(chunk);
            if (!got) {
                failure = got.error();
                break;
            }
            messages += *got;
        }
        QCOMPARE(failure, error);
        if (error.isEmpty()) {
            QTEST(messages, "messages");
            QTEST(reader.hasPartial(), "partial");
        }
    }

    void jsonPage()
    {
        // A list answer mixing message kinds: the sponsor event, the value that is not an object
        // and the object with only an id are dropped. That leaves a, c and d, with "a"'s text
        // trimmed.
        const QJsonObject answer{
            {QStringLiteral("items"),
             QJsonArray{GooglePeer::chatMessage(QStringLiteral("a"), QStringLiteral(" hi "), QStringLiteral("Ana")),
                        GooglePeer::chatMessage(QStringLiteral("b"), QStringLiteral("joined"), QStringLiteral("Bo"),
                                                QStringLiteral("newSponsorEvent")),
                        GooglePeer::chatMessage(QStringLiteral("c"), QStringLiteral("$5"), QStringLiteral("Cy"),
                                                QStringLiteral("superChatEvent")),
                        GooglePeer::chatMessage(QStringLiteral("d"), QStringLiteral("sticker"), QString(),
                                                QStringLiteral("superStickerEvent")),
                        QStringLiteral("not an object"),
                        QJsonObject{{QStringLiteral("id"), QStringLiteral("e")}}}},
            {QStringLiteral("nextPageToken"), QStringLiteral("n2")},
            {QStringLiteral("pollingIntervalMillis"), 20000.7},
        };
        const YouTubeChatPage parsed = YouTubeChatPage::fromJson(answer);
        QCOMPARE(parsed.items.size(), 3);
        QCOMPARE(parsed.items[0].text, QStringLiteral("hi"));
        QCOMPARE(parsed.items[1].id, QStringLiteral("c"));
        // The Super Sticker was sent with an empty author, and the parsed item keeps it as an
        // empty string.
        QCOMPARE(parsed.items[2].author, QString());
        // The published time comes from `GooglePeer::chatMessage`'s default, and it is expected to
        // be the same instant as the protobuf case in `publishedTime`.
        QCOMPARE(parsed.items[0].time->toUTC(), QDateTime(QDate(2026, 5, 4), QTime(19, 1, 0, 500), Qt::UTC));
        QCOMPARE(parsed.nextPageToken, QStringLiteral("n2"));
        // 20000.7 ms is cut to 20000, not rounded. An object with no `pollingIntervalMillis` gives
        // no interval.
        QCOMPARE(parsed.pollingInterval, std::chrono::milliseconds(20000));
        QVERIFY(!YouTubeChatPage::fromJson({}).pollingInterval);
    }

    void pollingInterval_data()
    {
        QTest::addColumn<QJsonValue>("millis");
        QTest::addColumn<qint64>("interval"); // -1: none
        // Accepted values are numbers from 0 to one day (86400000 ms) inclusive, cut to whole
        // milliseconds. Anything past a day, negative, or given as text yields no interval.
        QTest::newRow("cut to whole milliseconds") << QJsonValue(20000.7) << qint64(20000);
        QTest::newRow("none") << QJsonObject().value(QStringLiteral("missing")) << qint64(-1);
        QTest::newRow("zero") << QJsonValue(0) << qint64(0);
        QTest::newRow("a day") << QJsonValue(86400000) << qint64(86400000);
        QTest::newRow("beyond a day") << QJsonValue(86400001) << qint64(-1);
        QTest::newRow("2^31 ms") << QJsonValue(2147483648.0) << qint64(-1);
        QTest::newRow("below zero") << QJsonValue(-1000) << qint64(-1);
        QTest::newRow("a text") << QJsonValue(QStringLiteral("20000")) << qint64(-1);
    }
    void pollingInterval()
    {
        QFETCH(QJsonValue, millis);
        QFETCH(qint64, interval);
        const YouTubeChatPage page = YouTubeChatPage::fromJson({{QStringLiteral("pollingIntervalMillis"), millis}});
        QCOMPARE(page.pollingInterval.has_value(), interval >= 0);
        if (page.pollingInterval)
            QCOMPARE(page.pollingInterval->count(), interval);
    }

    // When the streaming call is opened again, and when the chat is polled instead.
    void streaming_data()
    {
        // Each row scripts the calls, the seconds after the first open at which each call opens,
        // the page token each open carries ("" for none), and the first poll's second (-1 when
        // polling never starts).
        QTest::addColumn<Calls>("calls");
        QTest::addColumn<Seconds>("opens");
        QTest::addColumn<QStringList>("pageTokens");
        QTest::addColumn<int>("firstPoll");

        const auto withPage = [](const QString &id, std::chrono::milliseconds lifetime, int status) {
            return call(lifetime, status, {chatPage({item(id, QStringLiteral("hi"))}, QStringLiteral("after-") + id)});
        };
        // Each call lives 10 s, so the opens are 0, 0+10+4=14, 14+10+8=32 and 32+10+16=58. The
        // fourth call ends at 68, and polling begins then instead of a fifth open.
        QTest::newRow("short calls without pages: 4, 8, 16 s, then polling")
            << times(5, call(10s)) << Seconds{0, 14, 32, 58} << QStringList{"", "", "", ""} << 68;
        // Calls that end at once with status 5 are retried after 4, 8 and 16 s (opens at 0, 4, 12,
        // 28). The fourth failure moves to polling at 28 with no further pause.
        QTest::newRow("not found at once: tried four times, then polling")
            << times(5, call(0s, 5)) << Seconds{0, 4, 12, 28} << QStringList{"", "", "", ""} << 28;
        // Status 5 after a page has come moves to polling as soon as the call ends at 5 s, with no
        // retry.
        QTest::newRow("not found after a page: polling at once")
            << Calls{withPage("m1", 5s, 5)} << Seconds{0} << QStringList{""} << 5;
        // A call that lived 40 s and ends with 14 is reopened after only 2 s, at 42 and 84. Each
        // reopening resumes from the last page's next token.
        QTest::newRow("lived 40 s, then unavailable: again after 2 s")
            << Calls{withPage("m1", 40s, 14), withPage("m2", 40s, 14)} << Seconds{0, 42, 84}
            << QStringList{"", "after-m1", "after-m2"} << -1;
        // Calls that bring pages are always reopened. Pauses of 4, 8, 16, 30, 30 s give opens at
        // 5+4=9, 22, 43, 78 and 113, so the pause stops growing at 30 s.
        QTest::newRow("short calls with pages: pauses grow to 30 s, never polling")
            << Calls{withPage("m1", 5s, 0), withPage("m2", 5s, 0), withPage("m3", 5s, 0), withPage("m4", 5s, 0),
                     withPage("m5", 5s, 0), withPage("m6", 5s, 0)}
            << Seconds{0, 9, 22, 43, 78, 113} << QStringList{"", "after-m1", "after-m2", "after-m3", "after-m4", "after-m5"}
            << -1;
        // Each of these end statuses moves to polling at once, with no second open.
        for (const int refusal : {3, 7, 8, 9, 12})
            QTest::addRow("refused with %d: polling at once", refusal) << Calls{call(0s, refusal)} << Seconds{0} << QStringList{""} << 0;
        // Status 15 and status 1 are retried like other short calls, after 4 s.
        QTest::newRow("data loss is retried") << Calls{call(0s, 15)} << Seconds{0, 4} << QStringList{"", ""} << -1;
        QTest::newRow("cancelled by the server is retried") << Calls{call(0s, 1)} << Seconds{0, 4} << QStringList{"", ""} << -1;
    }
    void streaming()
    {
        QFETCH(Calls, calls);
        QFETCH(Seconds, opens);
        QFETCH(QStringList, pageTokens);
        QFETCH(int, firstPoll);

        Fixture f;
        LiveChat live(f, calls);
        QVERIFY(!f.chat.opened().isEmpty());
        // All times are measured from the first open, so the connector's startup delay does not
        // shift the expected seconds.
        const std::chrono::milliseconds start = f.chat.opened().first().at;
        // 120 virtual seconds covers the last expected event in every row (113 s).
        f.run(120s);
        QList<std::chrono::milliseconds> openedAt;
        QStringList tokens;
        for (const FakeChatService::Opened &opened : f.chat.opened()) {
            openedAt.append(opened.at);
            tokens.append(opened.pageToken.value_or(QString()));
            // Every reopening, and every call in this row, stays on the broadcast's own chat id.
            QCOMPARE(opened.liveChatId, live.chatId);
        }
        QCOMPARE(since(openedAt, start), opens);
        QCOMPARE(tokens, pageTokens);
        if (firstPoll < 0) {
            QVERIFY(live.polls.isEmpty());
        } else {
            QVERIFY(!live.polls.isEmpty());
            QCOMPARE(since(live.polls, start).first(), firstPoll);
            QVERIFY(Log::dump().contains(QStringLiteral("[youtube] chat falling back to polling")));
        }
        // The chat never touches the broadcast.
        QCOMPARE(live.notices.size(), 0);
        QCOMPARE(f.peer.broadcast(live.begun.id)->lifeCycleStatus, QStringLiteral("live"));
        QCOMPARE(live.begun.youtube->status(), ConnectionStatus::connected);
    }

    // A call refused for its token is opened again with a new one.
    void unauthenticated()
    {
        // Status 16 on the first call should cause one token refresh and a reopen after the usual
        // 4 s pause with the new access token.
        Fixture f;
        LiveChat live(f, Calls{call(0s, 16)});
        // Refresh grants counted before the run, so only the grant this test causes is compared.
        const int refreshes = f.peer.grants(QStringLiteral("refresh_token"));
        f.run(10s);
        QCOMPARE(f.chat.opened().size(), 2);
        QCOMPARE(since({f.chat.opened()[1].at}, f.chat.opened()[0].at), Seconds{4});
        QVERIFY(f.chat.opened()[1].accessToken != f.chat.opened()[0].accessToken);
        QCOMPARE(f.peer.grants(QStringLiteral("refresh_token")), refreshes + 1);
        QVERIFY(Log::dump().contains(QStringLiteral("[youtube] chat stream closed: status 16")));
    }

    // Polling slows down while nothing comes, speeds up with messages, and never polls faster
    // than YouTube asks; four answers end it.
    void polling_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Seconds>("polls");
        QTest::addColumn<QStringList>("shown");

        // Setups that leave the peer's default answer in place, or queue a single error answer
        // with the given HTTP status and reason for the next poll.
        const Setup nothing = [](Fixture &, const QString &) {};
        const auto error = [](int status, const char *reason) {
            return Setup([=](Fixture &f, const QString &) {
                f.peer.answerNext(kMessages, GooglePeer::apiError(status, QString::fromLatin1(reason), QStringLiteral("no")));
            });
        };
        // Empty polls pause 30 s and then 60 s, giving polls at 0, 30 and 90.
        QTest::newRow("empty polls: 30 s, then 60 s") << nothing << Seconds{0, 30, 90} << QStringList();
        // The first poll brings three messages, so the next comes 15 s later. Two empty polls then
        // wait 30 and 60 s: 0, 15, 45, 105.
        QTest::newRow("messages: 15 s") << Setup([](Fixture &f, const QString &chatId) {
            for (int i = 0; i < 3; ++i)
                f.peer.addChatMessage(chatId, GooglePeer::chatMessage(QStringLiteral("m%1").arg(i), QStringLiteral("hi %1").arg(i), QStringLiteral("Ana")));
        }) << Seconds{0, 15, 45, 105} << QStringList{"Ana: hi 0", "Ana: hi 1", "Ana: hi 2"};
        // YouTube asks for 20 s, so pauses never go below it: 20, then 40, then 80 held to 60,
        // giving 0, 20, 60, 120. The message with no author is shown as "YouTube viewer".
        QTest::newRow("YouTube asks for 20 s") << Setup([](Fixture &f, const QString &chatId) {
            f.peer.setChatPollingInterval(20000);
            f.peer.addChatMessage(chatId, GooglePeer::chatMessage(QStringLiteral("m"), QStringLiteral("hi"), QString()));
        }) << Seconds{0, 20, 60, 120} << QStringList{"YouTube viewer: hi"};
        QTest::newRow("another error: 60 s") << error(500, "backendError") << Seconds{0, 60, 120} << QStringList();
        // Each 403 reason below stops polling after its one request. The expected shown lines
        // prove that notices arrive through `chatMessage` marked as notices, not through
        // `liveNotice`, which the test expects never to fire.
        QTest::newRow("chat ended: no notice") << error(403, "liveChatEnded") << Seconds{0} << QStringList();
        QTest::newRow("chat disabled") << error(403, "liveChatDisabled") << Seconds{0} << QStringList{"notice: " + kCommentsOff};
        QTest::newRow("quota") << error(403, "quotaExceeded") << Seconds{0} << QStringList{"notice: " + kQuota};
        QTest::newRow("daily limit") << error(403, "dailyLimitExceeded") << Seconds{0} << QStringList{"notice: " + kQuota};
        QTest::newRow("forbidden") << error(403, "forbidden") << Seconds{0} << QStringList{"notice: " + kForbidden};
        // A page is taken up to the longest YouTube sends; a longer one, just or far longer, is a
        // failed request.
        const auto ofSize = [](qsizetype size) {
            return Setup([=](Fixture &f, const QString &) {
                const QByteArray page = QJsonDocument(QJsonObject{{QStringLiteral("items"),
                                                                  QJsonArray{GooglePeer::chatMessage(QStringLiteral("m"), QStringLiteral("hi"),
                                                                                                     QStringLiteral("Ana"))}}})
                                            .toJson(QJsonDocument::Compact);
                f.peer.answerNext(kMessages, test::LocalHttpResponse::json(200, test::jsonOfSize(page, size)));
            });
        };
        QTest::newRow("a page at the limit") << ofSize(YouTubeChatPage::kLongest) << Seconds{0, 15, 45, 105} << QStringList{"Ana: hi"};
        QTest::newRow("a page a byte over") << ofSize(YouTubeChatPage::kLongest + 1) << Seconds{0, 60, 120} << QStringList();
        QTest::newRow("a page far over") << ofSize(8 * YouTubeChatPage::kLongest) << Seconds{0, 60, 120} << QStringList();
    }
    void polling()
    {
        QFETCH(Setup, setup);
        QFETCH(Seconds, polls);

        Fixture f;
        // Refused at once: polled from the start.
        LiveChat live(f, Calls{call(0s, 7)}, setup);
        f.run(125s);
        QVERIFY(!live.polls.isEmpty());
        QCOMPARE(since(live.polls, live.polls.first()), polls);
        QTEST(texts(live.chat), "shown");
        // No row raises a live notice; chat notices show up only in `texts`.
        QCOMPARE(live.notices.size(), 0);
    }

    // A page of tens of thousands of messages: the newest that a page of YouTube's holds are shown,
    // oldest first, and the window's thread is never held long.
    void aFloodOfMessages()
    {
        QJsonArray items;
        QByteArray page;
        // Grows the item list a thousand at a time, reserialising each round, and stops once the
        // page is within 200000 bytes of `kLongest`. The page therefore stays under the size limit
        // while holding well over ten thousand messages.
        while (page.size() < YouTubeChatPage::kLongest - 200 * 1000) {
            for (int i = 0; i < 1000; ++i) {
                const qsizetype n = items.size();
                items.append(GooglePeer::chatMessage(QStringLiteral("m%1").arg(n), QStringLiteral("hi %1").arg(n),
                                                     QStringLiteral("Ana %1").arg(n)));
            }
            page = QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact);
        }
        QVERIFY(items.size() > 10000);
        test::LoopStallWatch stalls;
        Fixture f;
        // The stall watch is restarted when the answer is queued, so the time spent building the
        // page above is not counted.
        LiveChat live(f, Calls{call(0s, 7)}, [&](Fixture &f, const QString &) {
            f.peer.answerNext(kMessages, test::LocalHttpResponse::json(200, page));
            stalls.restart();
        });
        f.run(5s);
        QVERIFY2(stalls.longestHeld() < 100ms, qPrintable(QStringLiteral("%1 ms").arg(stalls.longestHeld().count() / 1000.0)));
        const QStringList shown = texts(live.chat);
        // Exactly `kMostItems` messages are shown: the last ones of the page, oldest first. For
        // instance, with 12000 items and a limit of 2000 they would run from index 10000 to 11999.
        QCOMPARE(shown.size(), YouTubeChatPage::kMostItems);
        const qsizetype first = items.size() - YouTubeChatPage::kMostItems;
        QCOMPARE(shown.first(), QStringLiteral("Ana %1: hi %1").arg(first));
        QCOMPARE(shown.last(), QStringLiteral("Ana %1: hi %1").arg(items.size() - 1));
    }

    // The same message from the streaming call and again from polling is shown once.
    void eachMessageOnce()
    {
        Fixture f;
        const auto text = [](const char *id, const char *words, const std::optional<QString> &author) {
            return item(QString::fromLatin1(id), QString::fromLatin1(words), author);
        };
        // One call lives 40 s and sends m1 and m2 with next token "s-1", then a page repeating m1
        // with no token. It then ends with status 7, so polling takes over.
        LiveChat live(f, Calls{call(40s, 7, {chatPage({text("m1", "first", QStringLiteral("Ana")), text("m2", "second", std::nullopt)}, QStringLiteral("s-1")),
                                               chatPage({text("m1", "first", QStringLiteral("Ana"))})})});
        // Polling returns m1 and m2 again plus the new m3. The expected output shows m3 once and
        // the first two only once each.
        f.peer.addChatMessage(live.chatId, GooglePeer::chatMessage(QStringLiteral("m1"), QStringLiteral("first"), QStringLiteral("Ana")));
        f.peer.addChatMessage(live.chatId, GooglePeer::chatMessage(QStringLiteral("m2"), QStringLiteral("second"), QString()));
        f.peer.addChatMessage(live.chatId, GooglePeer::chatMessage(QStringLiteral("m3"), QStringLiteral("third"), QStringLiteral("Bo")));
        f.run(45s);
        QCOMPARE(texts(live.chat), (QStringList{"Ana: first", "YouTube viewer: second", "Bo: third"}));
        // Polling went on from the streaming call's page token.
        const auto polled = f.peer.requestsTo(kMessages);
        QVERIFY(!polled.isEmpty());
        // The first poll uses "s-1": the second page, which had no token, did not clear the one
        // before it.
        QVERIFY(polled.first().query().contains({QStringLiteral("pageToken"), QStringLiteral("s-1")}));
        // The reading is still running at 45 s, so no "chat ended" line has been logged yet.
        QVERIFY(Log::dump().contains(QStringLiteral("[youtube] chat ended")) == false);
        // The reading ends at its next check, after the pause of polling.
        test::await(live.begun.youtube->endBroadcast(), test::kStoreWait);
        f.run(20s);
        QVERIFY2(Log::dump().contains(QStringLiteral("[youtube] chat ended: 1 connections, 1 polls, 3 comments")), qPrintable(Log::dump()));
    }

    void noLiveChat()
    {
        Fixture f;
        // No scripted calls, no setup, and no chat id on the broadcast.
        LiveChat live(f, {}, {}, false);
        f.run(5s);
        // Without a chat id no streaming call is ever opened, and a comments-off notice is shown
        // instead.
        QVERIFY(f.chat.opened().isEmpty());
        QCOMPARE(texts(live.chat), QStringList{"notice: " + kCommentsOff});
        QVERIFY(Log::dump().contains(QStringLiteral("[youtube] no live chat on this broadcast")));
    }

    // Ending the broadcast stops the reading: an open call is cancelled, a pause ends at its next
    // check, and "chat ended" is still logged.
    void stop_data()
    {
        QTest::addColumn<Calls>("calls");
        QTest::addColumn<int>("endAfter");
        QTest::addColumn<QString>("line");

        // Each row gives the calls, the seconds to run before ending the broadcast, and the log
        // line that must appear. With nothing scripted the first call is still open at 3 s.
        QTest::newRow("call open") << Calls{} << 3 << "chat ended: 1 connections, 0 polls, 0 comments";
        // Status 14 at once starts a 2 s pause, so ending at 1 s falls inside it.
        QTest::newRow("during a pause") << Calls{call(0s, 14)} << 1 << "chat ended: 1 connections, 0 polls, 0 comments";
        // Status 7 moves to polling at 0, so by 5 s one poll has run and the next pause is under
        // way.
        QTest::newRow("while polling") << Calls{call(0s, 7)} << 5 << "chat ended: 1 connections, 1 polls, 0 comments";
    }
    void stop()
    {
        QFETCH(Calls, calls);
        QFETCH(int, endAfter);
        QFETCH(QString, line);
        Fixture f;
        LiveChat live(f, calls);
        // `std::chrono::seconds` converts to the milliseconds `run` takes without loss.
        f.run(std::chrono::seconds(endAfter));
        test::await(live.begun.youtube->endBroadcast(), test::kStoreWait);
        // A long run after ending shows that nothing restarts: no call left open, no second open
        // and no second poll.
        f.run(120s);
        QCOMPARE(f.chat.openNow(), 0);
        QVERIFY(f.chat.opened().size() <= 1);
        QVERIFY(live.polls.size() <= 1);
        QVERIFY2(Log::dump().contains(QStringLiteral("[youtube] ") + line), qPrintable(Log::dump()));
    }

    // A quick restart: the earlier broadcast's reading stops, the new one reads its own chat.
    void quickRestart()
    {
        Fixture f;
        LiveChat first(f);
        // The same connector is reused for both broadcasts. The second beginning must replace the
        // first's reading rather than add to it.
        auto &youtube = *first.begun.youtube;
        test::await(youtube.endBroadcast(), test::kStoreWait);
        const Result<BroadcastStart> again = test::await(youtube.beginBroadcast(BroadcastInfo{.title = QStringLiteral("Again"), .description = {}, .privateTest = false}), test::kStoreWait);
        QVERIFY(again);
        const QString second = f.peer.broadcasts().last().id;
        // Confirmation is started and left running, because it needs the virtual clock to advance
        // before it can complete.
        const test::Started<Result<void>> confirming(youtube.confirmLive());
        f.run(30s);
        QVERIFY(confirming.done() && confirming.value());
        QCOMPARE(f.chat.opened().size(), 2);
        // The second open reads the new broadcast's chat, and only one call is open at the end, so
        // the first reading has stopped.
        QCOMPARE(f.chat.opened()[1].liveChatId, QStringLiteral("chat-") + second);
        QCOMPARE(f.chat.openNow(), 1);
    }
};

// A test entry point without a GUI application object, which is enough for signals, timers and the
// fake network the tests use.
QTEST_GUILESS_MAIN(TestYouTubeChat)
#include "test_youtube_chat.moc"
