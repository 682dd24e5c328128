#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace beamup {

// The enumerations of the graphics style. Their values stand in the order of the settings page's
// pickers; each has a name (its stored form, case-sensitive) and a label (what the page shows).

// The arrangement of the graphics items.
enum class OverlayLayout { lowerThird, corners, topBar, minimal };
// The typeface of every graphics text and of the ticker.
enum class OverlayFont { clean, news, tall, sport, radar, heavy };
enum class OverlayCorner { topLeft, topRight, bottomLeft, bottomRight };
// Which place text the graphics show.
enum class LocationDetail { off, town, coordinates, both, custom };
enum class SpeedUnit { mph, kmh };
// Which weather alerts the graphics show, from fewest to most.
enum class AlertLevel { warnings, watches, all };
enum class TickerSpeed { slow, medium, fast };

// One value of an enumeration with its stored name and its label.
template <typename E>
struct OverlayEnumEntry {
    E value;
    const char *name;
    const char *label;
};

// The entries of each enumeration, in picker order.
template <typename E>
struct OverlayEnumTable;

template <>
struct OverlayEnumTable<OverlayLayout> {
    static constexpr std::array<OverlayEnumEntry<OverlayLayout>, 4> entries{{
        {OverlayLayout::lowerThird, "lowerThird", "News bar"},
        {OverlayLayout::corners, "corners", "Corners"},
        {OverlayLayout::topBar, "topBar", "Top strip"},
        {OverlayLayout::minimal, "minimal", "Minimal"},
    }};
};
template <>
struct OverlayEnumTable<OverlayFont> {
    static constexpr std::array<OverlayEnumEntry<OverlayFont>, 6> entries{{
        {OverlayFont::clean, "clean", "Clean"},
        {OverlayFont::news, "news", "News"},
        {OverlayFont::tall, "tall", "Tall"},
        {OverlayFont::sport, "sport", "Sport"},
        {OverlayFont::radar, "radar", "Radar"},
        {OverlayFont::heavy, "heavy", "Heavy"},
    }};
};
template <>
struct OverlayEnumTable<OverlayCorner> {
    static constexpr std::array<OverlayEnumEntry<OverlayCorner>, 4> entries{{
        {OverlayCorner::topLeft, "topLeft", "Top left"},
        {OverlayCorner::topRight, "topRight", "Top right"},
        {OverlayCorner::bottomLeft, "bottomLeft", "Bottom left"},
        {OverlayCorner::bottomRight, "bottomRight", "Bottom right"},
    }};
};
template <>
struct OverlayEnumTable<LocationDetail> {
    static constexpr std::array<OverlayEnumEntry<LocationDetail>, 5> entries{{
        {LocationDetail::off, "off", "Off"},
        {LocationDetail::town, "town", "Nearest town"},
        {LocationDetail::coordinates, "coordinates", "GPS coordinates"},
        {LocationDetail::both, "both", "Town and coordinates"},
        {LocationDetail::custom, "custom", "My own words"},
    }};
};
template <>
struct OverlayEnumTable<SpeedUnit> {
    static constexpr std::array<OverlayEnumEntry<SpeedUnit>, 2> entries{{
        {SpeedUnit::mph, "mph", "mph"},
        {SpeedUnit::kmh, "kmh", "km/h"},
    }};
};
template <>
struct OverlayEnumTable<AlertLevel> {
    static constexpr std::array<OverlayEnumEntry<AlertLevel>, 3> entries{{
        {AlertLevel::warnings, "warnings", "Warnings only"},
        {AlertLevel::watches, "watches", "Warnings and watches"},
        {AlertLevel::all, "all", "Everything, including advisories"},
    }};
};
template <>
struct OverlayEnumTable<TickerSpeed> {
    static constexpr std::array<OverlayEnumEntry<TickerSpeed>, 3> entries{{
        {TickerSpeed::slow, "slow", "Slow"},
        {TickerSpeed::medium, "medium", "Medium"},
        {TickerSpeed::fast, "fast", "Fast"},
    }};
};

template <typename E>
[[nodiscard]] constexpr const OverlayEnumEntry<E> &overlayEnumEntry(E value)
{
    for (const auto &entry : OverlayEnumTable<E>::entries)
        if (entry.value == value)
            return entry;
    return OverlayEnumTable<E>::entries.front();
}

// The stored name of a value.
template <typename E>
[[nodiscard]] QString enumName(E value)
{
    return QString::fromLatin1(overlayEnumEntry(value).name);
}

// What the settings page shows for a value.
template <typename E>
[[nodiscard]] QString enumLabel(E value)
{
    return QString::fromLatin1(overlayEnumEntry(value).label);
}

// The value whose stored name is exactly `name`, or none.
template <typename E>
[[nodiscard]] std::optional<E> enumFromName(QStringView name)
{
    for (const auto &entry : OverlayEnumTable<E>::entries)
        if (name == QLatin1String(entry.name))
            return entry.value;
    return std::nullopt;
}

// Every value, in picker order.
template <typename E>
[[nodiscard]] QList<E> enumValues()
{
    QList<E> values;
    for (const auto &entry : OverlayEnumTable<E>::entries)
        values << entry.value;
    return values;
}

// The layout's one-line description on the settings page.
[[nodiscard]] QString layoutDescription(OverlayLayout layout);
// The name of the font's file among the application's fonts ("Lato-Bold.ttf").
[[nodiscard]] QString fontFile(OverlayFont font);
// The font file's place among the application's assets ("assets/fonts/Lato-Bold.ttf").
[[nodiscard]] QString fontAsset(OverlayFont font);
// The scroll speed in lengths of the picture's shorter side per second.
[[nodiscard]] double tickerFactor(TickerSpeed speed);

// A colour preset of the graphics.
struct OverlayTheme {
    QString name;
    quint32 panel = 0;
    quint32 accent = 0;
    quint32 text = 0;
    quint32 alert = 0;

    // The eight presets, in the order the settings page shows them; Storm first.
    [[nodiscard]] static const QList<OverlayTheme> &presets();

    friend bool operator==(const OverlayTheme &, const OverlayTheme &) = default;
};

// Every choice the user makes about the broadcast graphics, kept in the settings as JSON under
// "overlay.style". A value: a change is a copy with fields set. Colours are 0xAARRGGBB.
struct OverlayStyle {
    // Limits of the real-valued fields; reading a stored style clamps into them.
    static constexpr double kMinOpacity = 0.0, kMaxOpacity = 1.0;
    static constexpr double kMinCornerRadius = 0.0, kMaxCornerRadius = 40.0;
    static constexpr double kMinTextScale = 0.7, kMaxTextScale = 1.5;
    static constexpr double kMinLogoScale = 0.5, kMaxLogoScale = 2.0;

    // Graphics are burned into the stream.
    bool enabled = false;
    OverlayLayout layout = OverlayLayout::lowerThird;
    OverlayFont font = OverlayFont::clean;
    // The preset last applied, or "Custom" once a single colour was changed; selects nothing.
    QString themeName = QStringLiteral("Storm");
    // Panel fill.
    quint32 panel = 0xFF0E1A2B;
    // Highlights and stripes.
    quint32 accent = 0xFF3FA9F5;
    quint32 text = 0xFFFFFFFF;
    // Alerts without a standard colour, or all alerts when `nwsColors` is off.
    quint32 alert = 0xFFE53935;
    double panelOpacity = 0.78;
    // In the painter's scale unit.
    double cornerRadius = 10.0;
    // Factor on every text size.
    double textScale = 1.0;
    // Draw the logo when one is loaded.
    bool showLogo = true;
    // The logo copy in the application-support folder.
    std::optional<QString> logoPath{};
    OverlayCorner logoCorner = OverlayCorner::topLeft;
    double logoScale = 1.0;
    bool showName = true;
    QString name{};
    bool showClock = true;
    bool clock24h = false;
    bool clockSeconds = true;
    bool showDate = false;
    bool showTimeZone = true;
    // Show the time on air.
    bool showTimer = true;
    LocationDetail location = LocationDetail::town;
    // The user's own place text for `LocationDetail::custom`.
    QString customLocation{};
    // Show speed and direction.
    bool showSpeed = false;
    SpeedUnit speedUnit = SpeedUnit::mph;
    bool showAlerts = true;
    AlertLevel alertLevel = AlertLevel::warnings;
    // Colour each alert by the weather service's standard colour of its event.
    bool nwsColors = true;
    TickerSpeed tickerSpeed = TickerSpeed::medium;
    QString tickerMessage{};

    // The JSON object with every field, `logoPath` null when there is none.
    [[nodiscard]] QJsonObject toJson() const;
    // The JSON text of `toJson`, keys in field order.
    [[nodiscard]] QString encode() const;
    // Reads each field on its own: a missing key or a value of the wrong kind gives the field's
    // default, numbers are clamped into their limits. Never fails.
    [[nodiscard]] static OverlayStyle fromJson(const QJsonObject &json);
    // The default style for none, an empty text, or a text that is no JSON object.
    [[nodiscard]] static OverlayStyle decode(const std::optional<QString> &text);

    // This style with the preset's name and four colours; everything else stays.
    [[nodiscard]] OverlayStyle withTheme(const OverlayTheme &theme) const;
    // This style with every real inside its limits (a value that is not finite takes the
    // default), as stored styles are read.
    [[nodiscard]] OverlayStyle clamped() const;
    // The graphics are on and show something that needs the position: alerts, the speed, or a
    // place text of town or coordinates.
    [[nodiscard]] bool needsLocation() const;

    friend bool operator==(const OverlayStyle &, const OverlayStyle &) = default;
};

} // namespace beamup
