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
    return {ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), QStringLiteral("hello")),
                             ChatBytes::text(QStringLiteral("m2"), QStringLiteral("ünïcødé 🎉"), QStringLiteral("Bo"))},
                            QStringLiteral("next-token")),
            ChatBytes::page({ChatBytes::message(QStringLiteral("m3"), 15, std::nullopt, QStringLiteral("Cy"),
                                                QStringLiteral("2026-05-04T21:00:00Z")),
                             ChatBytes::message(std::nullopt, std::nullopt, QStringLiteral("no id"))}),
            ChatBytes::page({})};
}

const FuzzRegistration registration{{.name = QStringLiteral("chat_proto"), .run = run, .seeds = seeds}};

} // namespace

} // namespace beamup::fuzz
