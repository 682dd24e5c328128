/*
 * Builds chat messages: a comment gets a fallback author name per platform, and a notice carries
 * only its platform and text.
 */
#include "models/chat_message.h"

namespace beamup {

namespace {

QString anonymousViewer(const QString &platform)
{
    if (platform == QLatin1String("youtube"))
        return QStringLiteral("YouTube viewer");
    if (platform == QLatin1String("facebook"))
        return QStringLiteral("Facebook viewer");
    // Any other platform leaves a nameless comment with an empty author.
    return {};
}

} // namespace

ChatMessage ChatMessage::comment(const QString &platform, const QString &author, const QString &text,
                                 const std::optional<QString> &target)
{
    return {
        .platform = platform,
        .author = author.trimmed().isEmpty() ? anonymousViewer(platform) : author,
        .text = text,
        .target = target,
    };
}

ChatMessage ChatMessage::notice(const QString &platform, const QString &text)
{
    return {.platform = platform, .text = text, .isNotice = true};
}

} // namespace beamup
