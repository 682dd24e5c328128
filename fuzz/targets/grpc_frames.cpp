// The body of a gRPC answer cut into messages, in chunks that end anywhere, each message read as
// a chat page. The first byte's top bit says the answer's messages may be gzip-compressed.

#include "fuzz_target.h"

#include "chat_bytes.h"
#include "services/platforms/grpc_call.h"
#include "services/platforms/youtube_chat.h"

#include <QtEndian>

namespace beamup::fuzz {

namespace {

void run(QByteArrayView input)
{
    GrpcFrameReader reader;
    const quint8 first = input.isEmpty() ? 0 : quint8(input[0]);
    if (first & 0x80)
        reader.setEncoding("gzip");
    // The rest of the first byte sets where the chunks end.
    const qsizetype chunk = 1 + (first & 0x7f);
    for (qsizetype at = 1; at < input.size(); at += chunk) {
        const auto messages = reader.feed(input.sliced(at, std::min(chunk, input.size() - at)));
        if (!messages)
            return;
        for (const QByteArray &message : *messages)
            (void)YouTubeChatPage::fromProto(message);
    }
    (void)reader.hasPartial();
}

QByteArray frame(const QByteArray &message)
{
    QByteArray prefix(5, '\0');
    qToBigEndian(quint32(message.size()), prefix.data() + 1);
    return prefix + message;
}

QList<QByteArray> seeds()
{
    using test::ChatBytes;
    const QByteArray page = ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), QStringLiteral("hello"))},
                                            QStringLiteral("next"));
    return {"\x03" + frame(page) + frame(ChatBytes::page({})), "\xff" + frame(page), QByteArray(1, '\0') + frame(QByteArray()),
            QByteArray("\x01\x01\x00\x00\x00\x02" "ab", 8), QByteArray("\x10\x00\x7f\xff\xff\xff", 6),
            // A gzip-compressed page, in chunks of 10 bytes.
            QByteArray("\x89\x01\x00\x00\x00\x21\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xe3\x62\xc9\x4b\xad\x28\x11"
                       "\x62\xcd\x48\xcd\xc9\xc9\x07\x00\xb9\xda\x9e\x30\x0d\x00\x00\x00", 39)};
}

// Many short messages of their own ids in chunks of 7 bytes, which end inside prefixes.
QByteArray manyFrames(qsizetype size)
{
    QByteArray body(1, '\x06');
    for (int n = 0;; ++n) {
        const QByteArray one =
            frame(test::ChatBytes::page({test::ChatBytes::text(QStringLiteral("m%1").arg(n), QStringLiteral("hi"))}));
        if (body.size() + one.size() > size)
            return body;
        body += one;
    }
}

const FuzzRegistration registration{{.name = QStringLiteral("grpc_frames"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("many short messages"),
                                                 .make = manyFrames,
                                                 .budget = Budget{.size = kLargestInput, .aim = kUiFrameAim}}},
                                     .aim = kUiFrameAim}};

} // namespace

} // namespace beamup::fuzz
