#pragma once

#include "services/platforms/proto_coding.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace beamup::test {

// Pages of YouTube's live-chat streaming call, written as the service sends them.
struct ChatBytes {
    // One chat message: field 101 the id, field 2 the snippet (1 the type, 4 the time, 16 the
    // text), field 3 the author (103 the name). Parts left none are left out.
    [[nodiscard]] static QByteArray message(const std::optional<QString> &id, std::optional<int> type,
                                            const std::optional<QString> &text,
                                            const std::optional<QString> &author = std::nullopt,
                                            const std::optional<QString> &published = std::nullopt)
    {
        proto::Writer snippet;
        QByteArray snippetBytes;
        if (type)
            snippetBytes += char(0x08) + QByteArray(1, char(*type));
        if (published)
            snippet.text(4, *published);
        if (text)
            snippet.text(16, *text);
        snippetBytes += snippet.data();
        proto::Writer message;
        if (id)
            message.text(101, *id);
        message.bytes(2, snippetBytes);
        if (author) {
            proto::Writer details;
            details.text(103, *author);
            message.bytes(3, details.data());
        }
        return message.data();
    }

    // A page of messages and its next page token.
    [[nodiscard]] static QByteArray page(const QList<QByteArray> &messages, const std::optional<QString> &next = std::nullopt)
    {
        proto::Writer page;
        for (const QByteArray &one : messages)
            page.bytes(1007, one);
        if (next)
            page.text(100602, *next);
        return page.data();
    }

    // A text message with an author.
    [[nodiscard]] static QByteArray text(const QString &id, const QString &text, const QString &author = QStringLiteral("Ana"))
    {
        return message(id, 1, text, author);
    }
};

} // namespace beamup::test
