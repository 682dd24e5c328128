// A camera's ONVIF answers: its clock, its media address, its profiles and a stream address,
// and the host of that address put right.

#include "fuzz_target.h"
#include "worst_inputs.h"

#include "services/cameras/onvif_client.h"

namespace beamup::fuzz {

namespace {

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

// Every answer is measured at the largest the client reads.
constexpr Budget kLargest{.size = OnvifClient::kAnswerLimit, .aim = kOnvifAnswerAim};

GrowthCase unclosed(const char *element)
{
    return {.name = QStringLiteral("unclosed ") + QLatin1StringView(element),
            .make = [element](qsizetype size) { return unclosedOnvifAnswer(size, element); },
            .budget = kLargest};
}

const FuzzRegistration registration{
    {.name = QStringLiteral("onvif"),
     .run = run,
     .growth = {unclosed("trt:Profiles"), unclosed("tt:UTCDateTime"), unclosed("tt:Media"),
                {.name = QStringLiteral("one start tag of many attributes"),
                 .make = manyAttributesOnvifAnswer,
                 .size = 10 * 1024,
                 .budget = kLargest},
                {.name = QStringLiteral("many namespace declarations, then elements with their prefixes"),
                 .make = manyNamespacesOnvifAnswer,
                 .size = 10 * 1024,
                 .budget = kLargest}},
     .maxInput = OnvifClient::kAnswerLimit}};

} // namespace

} // namespace beamup::fuzz
