// A camera's ONVIF answers: its clock, its media address, its profiles and a stream address,
// and the host of that address put right. Inputs are cut at the longest answer the client takes.

#include "fuzz_target.h"
#include "worst_inputs.h"

#include "services/cameras/onvif_client.h"

namespace beamup::fuzz {

namespace {

// Every reading of the input, each ending at `deadline`.
void read(QByteArrayView input, QDeadlineTimer deadline)
{
    const QString text = QString::fromUtf8(input);
    (void)OnvifClient::parseCameraTime(text, deadline);
    (void)OnvifClient::parseMediaAddress(text, deadline);
    for (const OnvifProfile &profile : OnvifClient::parseProfiles(text, deadline).value_or(QList<OnvifProfile>()))
        (void)OnvifClient::_escape(profile.toString());
    if (const std::optional<QString> uri = OnvifClient::parseStreamUri(text, deadline).value_or(std::nullopt))
        (void)OnvifClient::fixHost(*uri, QStringLiteral("192.168.1.20"));
}

// As the client reads: each reading with its own time limit.
void run(QByteArrayView input)
{
    const QString text = QString::fromUtf8(input);
    (void)OnvifClient::parseCameraTime(text);
    (void)OnvifClient::parseMediaAddress(text);
    for (const OnvifProfile &profile : OnvifClient::parseProfiles(text).value_or(QList<OnvifProfile>()))
        (void)OnvifClient::_escape(profile.toString());
    if (const std::optional<QString> uri = OnvifClient::parseStreamUri(text).value_or(std::nullopt))
        (void)OnvifClient::fixHost(*uri, QStringLiteral("192.168.1.20"));
}

// The readings timed whole: the time limit only ends what the readers' own bounds let through,
// so the growth cases measure what reading costs without it.
std::function<void(QByteArrayView)> readingWhole(QByteArrayView)
{
    return [](QByteArrayView input) { read(input, QDeadlineTimer(QDeadlineTimer::Forever)); };
}

// Every answer is measured at the largest the client reads, by the four readers, each of which
// the client runs on an answer of its own.
constexpr std::chrono::microseconds kEveryReading = 4 * kOnvifAnswerAim;
constexpr Budget kLargest{.size = OnvifClient::kAnswerLimit, .aim = kEveryReading};

GrowthCase whole(const QString &name, std::function<QByteArray(qsizetype)> make, qsizetype size = 0)
{
    return {.name = name, .make = std::move(make), .size = size, .prepare = readingWhole, .budget = kLargest};
}

GrowthCase unclosed(const char *element)
{
    return whole(QStringLiteral("unclosed ") + QLatin1StringView(element),
                 [element](qsizetype size) { return unclosedOnvifAnswer(size, element); });
}

GrowthCase inPieces(const QString &name, const char *piece)
{
    return whole(QStringLiteral("every leaf's text in ") + name,
                 [piece](qsizetype size) { return piecewiseOnvifAnswer(size, piece); });
}

// One leaf whose text, nearly the whole answer, comes in pieces: a reader that gathers a text
// piece by piece gathers all of them into one.
GrowthCase oneLeafInPieces(const QString &name, const char *piece)
{
    return whole(QStringLiteral("a stream address nearly the whole answer long, in ") + name,
                 [piece](qsizetype size) { return piecewiseStreamUriOnvifAnswer(size, piece); });
}

// The readings of an answer given up at a deadline that comes while the first runs, which the
// four together may overrun by a piece's reading.
constexpr std::chrono::milliseconds kEarlyDeadline{1};
constexpr Budget kGivenUp{.size = OnvifClient::kAnswerLimit, .aim = kEarlyDeadline + std::chrono::milliseconds(4)};

const FuzzRegistration registration{
    {.name = QStringLiteral("onvif"),
     .run = run,
     .growth = {unclosed("trt:Profiles"), unclosed("tt:UTCDateTime"), unclosed("tt:Media"),
                whole(QStringLiteral("one start tag of many attributes"), manyAttributesOnvifAnswer, 10 * 1024),
                whole(QStringLiteral("many namespace declarations, then elements with their prefixes"),
                      manyNamespacesOnvifAnswer, 10 * 1024),
                inPieces(QStringLiteral("CDATA sections"), "<![CDATA[1]]>"),
                inPieces(QStringLiteral("letters between comments"), "1<!---->"),
                inPieces(QStringLiteral("character references"), "&#49;"),
                oneLeafInPieces(QStringLiteral("CDATA sections"), "<![CDATA[1]]>"),
                oneLeafInPieces(QStringLiteral("letters between comments"), "1<!---->"),
                oneLeafInPieces(QStringLiteral("character references"), "&#49;"),
                whole(QStringLiteral("one comment nearly the whole answer long"), longCommentOnvifAnswer),
                whole(QStringLiteral("a stream address nearly the whole answer long"), longStreamUriOnvifAnswer),
                {.name = QStringLiteral("a 1 MiB answer of 22 tokens, given up at its deadline"),
                 .make = longStreamUriOnvifAnswer,
                 .prepare = [](QByteArrayView) {
                     return [](QByteArrayView input) { read(input, QDeadlineTimer(kEarlyDeadline)); };
                 },
                 .budget = kGivenUp}},
     .maxInput = OnvifClient::kAnswerLimit,
     .aim = kEveryReading}};

} // namespace

} // namespace beamup::fuzz
