// A page of YouTube's live-chat streaming call, in the Protocol Buffers wire format.

#include "fuzz_target.h"

#include "chat_bytes.h"
#include "services/platforms/youtube_chat.h"

#include <algorithm>
#include <memory>

namespace beamup::fuzz {

namespace {

// As the connector reads a page of the streaming call, off the UI thread, and takes its messages on
// it, each once (a page taken again adds none).
void run(QByteArrayView input)
{
    const proto::Parsed<YouTubeChatPage> page = YouTubeChatPage::fromProto(input);
    if (!page)
        return;
    YouTubeChatShown shown;
    (void)shown.take(*page);
    (void)shown.take(*page);
}

QList<QByteArray> seeds()
{
    using test::ChatBytes;
    const QByteArray page = ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), QStringLiteral("hello")),
                                             ChatBytes::text(QStringLiteral("m2"), QStringLiteral("ünïcødé 🎉"), QStringLiteral("Bo"))},
                                            QStringLiteral("next-token"));
    const QByteArray message = ChatBytes::text(QStringLiteral("m4"), QStringLiteral("cut off"));
    // A page of one message whose bytes end `cut` bytes early, though its length says not.
    const auto cutInside = [&message](qsizetype cut) {
        return ChatBytes::page({message}).chopped(cut);
    };
    return {page,
            ChatBytes::page({ChatBytes::message(QStringLiteral("m3"), 15, std::nullopt, QStringLiteral("Cy"),
                                                QStringLiteral("2026-05-04T21:00:00Z")),
                             ChatBytes::message(std::nullopt, std::nullopt, QStringLiteral("no id"))}),
            ChatBytes::page({}),
            // Fields cut off where the page ends: inside the next page token's text, where its
            // length belongs, inside its tag; inside a message's author name, where the author's
            // bytes belong, inside the message's id.
            page.chopped(3), page.chopped(11), page.chopped(12), page.chopped(13), cutInside(1), cutInside(6),
            cutInside(message.size() - 4),
            // A varint cut off after its continuation bits, a fixed 64-bit and a fixed 32-bit field
            // cut short, and a length longer than all that follows.
            QByteArray("\x08\x80\x80", 3), QByteArray("\x09\x01\x02\x03", 4), QByteArray("\x0d\x01", 2),
            QByteArray("\xfa\x3e\xff\xff\xff\x0f" "abc", 9)};
}

// A page of `size` bytes of short text messages, each of its own id (`prefix` and a number) and
// author.
QByteArray manyMessages(qsizetype size, const QString &prefix = QStringLiteral("m"))
{
    using test::ChatBytes;
    QByteArray page;
    for (int n = 0;; ++n) {
        const QByteArray one = ChatBytes::page({ChatBytes::text(prefix + QString::number(n), QStringLiteral("hi"),
                                                                QStringLiteral("a%1").arg(n))});
        if (page.size() + one.size() > size)
            return page;
        page += one;
    }
}

// A page of `size` bytes that is one message of one long text.
QByteArray longText(qsizetype size)
{
    const QByteArray head = test::ChatBytes::page({test::ChatBytes::text(QStringLiteral("m1"), QString())});
    return test::ChatBytes::page(
        {test::ChatBytes::text(QStringLiteral("m1"), QString(std::max<qsizetype>(0, size - head.size() - 8), u'w'))});
}

// A page of `size` bytes that is one message of numbers in fields the reader doesn't know, each
// skipped.
QByteArray manyUnknownFields(qsizetype size)
{
    QByteArray fields;
    while (fields.size() + 3 <= size - 8)
        fields += QByteArray("\xc8\x01\x05", 3); // field 25, a varint
    return test::ChatBytes::page({fields});
}

// The page's messages taken by a chat reading, the page read already: the taking timed alone.
std::function<void(QByteArrayView)> taken(QByteArrayView input)
{
    const auto page = std::make_shared<YouTubeChatPage>(*YouTubeChatPage::fromProto(input));
    return [page](QByteArrayView) {
        YouTubeChatShown shown;
        (void)shown.take(*page);
    };
}

// The same, by a chat reading that has shown ten times as many other messages already.
std::function<void(QByteArrayView)> takenAfterMany(QByteArrayView input)
{
    const auto page = std::make_shared<YouTubeChatPage>(*YouTubeChatPage::fromProto(input));
    auto earlier = std::make_shared<YouTubeChatShown>();
    for (int i = 0; i < 10; ++i)
        (void)earlier->take(*YouTubeChatPage::fromProto(manyMessages(input.size(), QStringLiteral("e%1-").arg(i))));
    return [page, earlier](QByteArrayView) {
        YouTubeChatShown shown = *earlier;
        (void)shown.take(*page);
    };
}

// A page of the longest taken, read off the UI thread as it arrives.
constexpr std::chrono::microseconds kReading = 2 * kParsedPerMiBAim;
constexpr Budget kPage{.size = YouTubeChatPage::kLongest, .aim = kReading};
// Its messages taken on the UI thread.
constexpr Budget kTaking{.size = YouTubeChatPage::kLongest, .aim = kUiFrameAim};
// Small enough that ten times as many messages are still all kept (a page keeps its newest
// `YouTubeChatPage::kMostItems`): a cost growing with the messages kept shows.
constexpr qsizetype kBelowTheMost = 4 * 1024;

const FuzzRegistration registration{
    {.name = QStringLiteral("chat_proto"),
     .run = run,
     .seeds = seeds,
     .growth = {{.name = QStringLiteral("many short messages of their own ids, all kept"),
                 .make = [](qsizetype size) { return manyMessages(size); },
                 .size = kBelowTheMost,
                 .budget = kPage},
                {.name = QStringLiteral("many short messages of their own ids, past the most a page keeps"),
                 .make = [](qsizetype size) { return manyMessages(size); },
                 .budget = kPage},
                {.name = QStringLiteral("one message of one long text"), .make = longText, .budget = kPage},
                {.name = QStringLiteral("a message of many fields of no use"), .make = manyUnknownFields, .budget = kPage},
                {.name = QStringLiteral("many messages of their own ids, all kept, taken"),
                 .make = [](qsizetype size) { return manyMessages(size); },
                 .size = kBelowTheMost,
                 .prepare = taken,
                 .budget = kTaking},
                {.name = QStringLiteral("many messages of their own ids, all kept, taken after ten times as many others"),
                 .make = [](qsizetype size) { return manyMessages(size); },
                 .size = kBelowTheMost,
                 .prepare = takenAfterMany,
                 .budget = kTaking}},
     .maxInput = YouTubeChatPage::kLongest,
     .aim = kReading}};

} // namespace

} // namespace beamup::fuzz
