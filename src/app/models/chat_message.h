#pragma once

#include <QString>

#include <optional>

namespace beamup {

// One viewer comment, or one system notice of a platform, in the chat panel of the live screen.
// Every text in it comes from outside and is shown as plain text.
struct ChatMessage {
    // The destination kind it came from: "youtube" or "facebook".
    QString platform{};
    // The viewer's display name; empty for a notice.
    QString author{};
    // The comment, or the notice's sentence.
    QString text{};
    // On Facebook, the page or profile the comment was posted on.
    std::optional<QString> target{};
    // A system notice of the platform, shown instead of a viewer comment.
    bool isNotice = false;

    // A viewer's comment; a viewer without a name is called "YouTube viewer" or "Facebook viewer".
    [[nodiscard]] static ChatMessage comment(const QString &platform, const QString &author, const QString &text,
                                             const std::optional<QString> &target = std::nullopt);
    // A notice of the platform, such as that comments can't be read.
    [[nodiscard]] static ChatMessage notice(const QString &platform, const QString &text);

    friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

} // namespace beamup
