#include "models/stream_target.h"

#include "core/log.h"

#include <utility>

namespace beamup {

namespace {

// Position of the last "/" before the query, or -1.
qsizetype lastSlash(const QString &url)
{
    const qsizetype query = url.indexOf(QLatin1Char('?'));
    return url.left(query < 0 ? url.size() : query).lastIndexOf(QLatin1Char('/'));
}

} // namespace

StreamTarget::StreamTarget(QString platformId, QString label, QString url, bool upright)
    : platformId(std::move(platformId)), label(std::move(label)), url(std::move(url)), upright(upright)
{
    // The key is the last path segment; an address without a path (srt://host:port?…) has none.
    const qsizetype slash = lastSlash(this->url);
    const qsizetype authority = this->url.indexOf(QStringLiteral("://"));
    if (slash < 0 || (authority >= 0 && slash < authority + 3))
        return;
    const QString tail = this->url.mid(slash + 1);
    Log::addSecret(tail.section(QLatin1Char('?'), 0, 0));
}

QString StreamTarget::redacted() const
{
    const qsizetype slash = lastSlash(url);
    if (slash <= 0)
        return platformId + QStringLiteral("://<redacted>");
    return url.left(slash + 1) + QStringLiteral("<key:") + QString::number(url.size() - slash - 1)
        + QStringLiteral(" chars>");
}

QString StreamTarget::toString() const
{
    return label + QStringLiteral(" -> ") + redacted();
}

} // namespace beamup
