#include "models/overlay_data.h"

#include <QStringList>

#include <array>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace beamup {

namespace {

// The most dangerous events, most important first.
const QStringList kRanking = {
    u"Tornado Emergency"_s,     u"Tornado Warning"_s,     u"Extreme Wind Warning"_s,
    u"Severe Thunderstorm Warning"_s, u"Flash Flood Emergency"_s, u"Flash Flood Warning"_s,
    u"Tornado Watch"_s,         u"Severe Thunderstorm Watch"_s,
};

const std::array<std::pair<QStringView, quint32>, 16> kColors = {{
    {u"Tornado Emergency", 0xFF8B008B},
    {u"Tornado Warning", 0xFFFF0000},
    {u"Extreme Wind Warning", 0xFFFF8C00},
    {u"Severe Thunderstorm Warning", 0xFFFFA500},
    {u"Flash Flood Emergency", 0xFF8B0000},
    {u"Flash Flood Warning", 0xFF8B0000},
    {u"Flood Warning", 0xFF00C800},
    {u"Tornado Watch", 0xFFFFFF00},
    {u"Severe Thunderstorm Watch", 0xFFDB7093},
    {u"Flash Flood Watch", 0xFF2E8B57},
    {u"Special Weather Statement", 0xFFFFE4B5},
    {u"Blizzard Warning", 0xFFFF4500},
    {u"Winter Storm Warning", 0xFFFF69B4},
    {u"High Wind Warning", 0xFFDAA520},
    {u"Dust Storm Warning", 0xFFFFE4C4},
    {u"Heat Advisory", 0xFFFF7F50},
}};

} // namespace

bool WeatherAlert::isWarning() const { return event.endsWith(u"Warning"_s) || event.endsWith(u"Emergency"_s); }

bool WeatherAlert::isWatch() const { return event.endsWith(u"Watch"_s); }

int WeatherAlert::rank() const
{
    const qsizetype ranked = kRanking.indexOf(event);
    if (ranked >= 0)
        return static_cast<int>(ranked);
    if (isWarning())
        return 8;
    return isWatch() ? 9 : 10;
}

std::optional<quint32> WeatherAlert::nwsColor() const
{
    for (const auto &[name, color] : kColors) {
        if (name == event)
            return color;
    }
    return std::nullopt;
}

double TickerLayout::x(double seconds, double width, double textWidth, double speed)
{
    const double period = textWidth + width;
    const double travelled = seconds * speed;
    if (!std::isfinite(travelled) || !(period > 0))
        return width;
    double offset = std::fmod(travelled, period);
    if (offset < 0)
        offset += period;
    return width - offset;
}

} // namespace beamup
