// A page of YouTube's live-chat streaming call, in the Protocol Buffers wire format.

#include "fuzz_target.h"

#include "chat_bytes.h"
#include "services/platforms/youtube_chat.h"

namespace beamup::fuzz {

namespace {

void run(QByteArrayView input) { (void)YouTubeChatPage::fromProto(input); }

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

// A page of `size` bytes of short text messages.
QByteArray manyMessages(qsizetype size)
{
    using test::ChatBytes;
    const QByteArray one = ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), QStringLiteral("hi"))});
    QByteArray page;
    while (page.size() + one.size() <= size)
        page += one;
    return page;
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

// Read on the UI thread as each page arrives.
constexpr Budget kPage{.size = kLargestInput, .aim = kUiFrameAim};

const FuzzRegistration registration{{.name = QStringLiteral("chat_proto"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("many short messages"), .make = manyMessages, .budget = kPage},
                                                {.name = QStringLiteral("a message of many fields of no use"),
                                                 .make = manyUnknownFields,
                                                 .budget = kPage}},
                                     .aim = kUiFrameAim}};

} // namespace

} // namespace beamup::fuzz
