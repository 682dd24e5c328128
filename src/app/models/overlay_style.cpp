/*
 * Maps the graphics enums to descriptions, font files and ticker speeds, and converts OverlayStyle
 * to and from JSON. Writing goes through toJson and then encode, which serializes each member in
 * the order given by `keys()`. Reading goes through decode, which parses the text and drops colour
 * members that writtenAsReals finds written with a fraction or exponent. It then calls fromJson,
 * which reads each field through Reader and falls back to the default style's value one field at a
 * time. clamped applies the same numeric limits that reading does.
 */
#include "models/overlay_style.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QVariant>

#include <cmath>

namespace beamup {

QString layoutDescription(OverlayLayout layout)
{
    switch (layout) {
    case OverlayLayout::lowerThird:
        return QStringLiteral("A bar along the bottom, like the TV news");
    case OverlayLayout::corners:
        return QStringLiteral("Small cards in the corners, out of the way");
    case OverlayLayout::topBar:
        return QStringLiteral("One slim strip across the top");
    case OverlayLayout::minimal:
        return QStringLiteral("Just text, no boxes");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, and
    // gives an empty description.
    return {};
}

QString fontFile(OverlayFont font)
{
    switch (font) {
    case OverlayFont::clean:
        return QStringLiteral("Lato-Bold.ttf");
    case OverlayFont::news:
        return QStringLiteral("Anton-Regular.ttf");
    case OverlayFont::tall:
        return QStringLiteral("BebasNeue-Regular.ttf");
    case OverlayFont::sport:
        return QStringLiteral("RussoOne-Regular.ttf");
    case OverlayFont::radar:
        return QStringLiteral("ShareTechMono-Regular.ttf");
    case OverlayFont::heavy:
        return QStringLiteral("ArchivoBlack-Regular.ttf");
    }
    // An out-of-range value gives an empty name, so fontAsset then yields only "assets/fonts/".
    return {};
}

QString fontAsset(OverlayFont font)
{
    return QStringLiteral("assets/fonts/") + fontFile(font);
}

double tickerFactor(TickerSpeed speed)
{
    // Example: medium's 0.17 on a 720-pixel shorter side scrolls 0.17 × 720 = 122.4 pixels per
    // second.
    switch (speed) {
    case TickerSpeed::slow:
        return 0.11;
    case TickerSpeed::medium:
        return 0.17;
    case TickerSpeed::fast:
        return 0.25;
    }
    // An out-of-range value scrolls at the medium speed rather than stopping.
    return 0.17;
}

const QList<OverlayTheme> &OverlayTheme::presets()
{
    // Built once, on the first call, and kept for the program's life, so the returned reference
    // stays valid. Each entry gives name, panel, accent, text and alert in that order. The first
    // entry's name and colours equal OverlayStyle's defaults.
    static const QList<OverlayTheme> themes{
        {QStringLiteral("Storm"), 0xFF0E1A2B, 0xFF3FA9F5, 0xFFFFFFFF, 0xFFE53935},
        {QStringLiteral("Tornado"), 0xFF1A0B0B, 0xFFFF3B30, 0xFFFFFFFF, 0xFFFF3B30},
        {QStringLiteral("Radar"), 0xFF06140C, 0xFF39FF6A, 0xFFE8FFE8, 0xFFFF2D55},
        {QStringLiteral("Hail"), 0xFFF4F7FA, 0xFF1E88E5, 0xFF0B1B2B, 0xFFD32F2F},
        {QStringLiteral("Sunset"), 0xFF2A1238, 0xFFFF8A00, 0xFFFFF3E0, 0xFFFF1744},
        {QStringLiteral("Night"), 0xFF000000, 0xFFFFC400, 0xFFFFFFFF, 0xFFFF5252},
        {QStringLiteral("Lightning"), 0xFF14082E, 0xFFB388FF, 0xFFFFFFFF, 0xFFFFEA00},
        {QStringLiteral("Chaser"), 0xFF1B1B1B, 0xFFFF6D00, 0xFFFFFFFF, 0xFFFF1744},
    };
    return themes;
}

namespace {

// The keys in field order: the order of the stored text.
const QStringList &keys()
{
    // Must list every key that toJson writes, because encode emits only the keys listed here and
    // would silently drop any other member.
    static const QStringList names{
        "enabled",      "layout",    "font",         "themeName",    "panel",     "accent",      "text",
        "alert",        "panelOpacity", "cornerRadius", "textScale", "showLogo",  "logoPath",    "logoCorner",
        "logoScale",    "showName",  "name",         "showClock",    "clock24h",  "clockSeconds", "showDate",
        "showTimeZone", "showTimer", "location",     "customLocation", "showSpeed", "speedUnit", "showAlerts",
        "alertLevel",   "nwsColors", "tickerSpeed",  "tickerMessage",
    };
    return names;
}

double limited(double value, double low, double high, double fallback)
{
    // A NaN would pass through std::clamp unchanged, so non-finite values take the fallback
    // instead. Otherwise 1.3 with limits 0 and 1 gives 1.
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// Field readers: each gives the fallback unless the value has the field's kind.
struct Reader {
    const QJsonObject &json;

    bool flag(const char *key, bool fallback) const
    {
        const QJsonValue value = json.value(QLatin1String(key));
        // A string "true" or a number gives the fallback, not a converted value.
        return value.isBool() ? value.toBool() : fallback;
    }
    QString text(const char *key, const QString &fallback) const
    {
        const QJsonValue value = json.value(QLatin1String(key));
        return value.isString() ? value.toString() : fallback;
    }
    // A whole number, its low 32 bits read as 0xAARRGGBB; 1.5 is none. Whether a stored text
    // wrote it as a whole number is checked by `decode`.
    quint32 color(const char *key, quint32 fallback) const
    {
        const QJsonValue value = json.value(QLatin1String(key));
        if (!value.isDouble())
            return fallback;
        const QVariant number = value.toVariant();
        // Qt keeps a whole JSON number that fits 64 bits as an integer, which toVariant reports as
        // LongLong. A number with a fractional part comes back as Double and is rejected.
        if (number.typeId() != QMetaType::LongLong)
            return fallback;
        // Negative values wrap to their low 32 bits: -1 becomes 0xFFFFFFFF.
        return quint32(quint64(number.toLongLong()) & 0xFFFFFFFFu);
    }
    double real(const char *key, double low, double high, double fallback) const
    {
        const QJsonValue value = json.value(QLatin1String(key));
        // Out-of-range numbers are clamped, not rejected: a panelOpacity of 2 reads as 1.
        return value.isDouble() ? limited(value.toDouble(), low, high, fallback) : fallback;
    }
    template <typename E>
    E choice(const char *key, E fallback) const
    {
        const QJsonValue value = json.value(QLatin1String(key));
        if (!value.isString())
            return fallback;
        // Names match exactly, so "LowerThird" or an unknown name gives the fallback.
        return enumFromName<E>(value.toString()).value_or(fallback);
    }
};

// The members of the outermost object of the JSON text `text` whose value is written as a
// number with a fraction or an exponent. The parser keeps only the value, and types a whole
// value as an integer however it was written (4278190335.0, 4.27819e9), so the written form is
// read here. `text` must already have parsed as an object.
QSet<QString> writtenAsReals(const QString &text)
{
    QSet<QString> members;
    int depth = 0;
    // Set after a depth-1 colon until that member's value begins, so the next string there is a
    // value and not a key.
    bool awaitingValue = false;
    QString key;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"') {
            qsizetype end = i + 1;
            // Skips to the closing quote. A backslash skips the following character as well, so an
            // escaped quote does not end the string.
            while (end < text.size() && text.at(end) != u'"')
                end += text.at(end) == u'\\' ? 2 : 1;
            if (depth == 1 && !awaitingValue) {
                // The key as the parser reads it, escapes and all.
                const QJsonDocument literal = QJsonDocument::fromJson(u'[' + text.mid(i, end - i + 1).toUtf8() + ']');
                key = literal.array().at(0).toString();
            }
            awaitingValue = false;
            i = end;
        } else if (c == u'{' || c == u'[') {
            // A nested object or array value starts here. Its contents sit at depth 2 or more and
            // are never examined.
            ++depth;
            awaitingValue = false;
        } else if (c == u'}' || c == u']') {
            --depth;
        } else if (c == u':' && depth == 1) {
            awaitingValue = true;
        } else if (awaitingValue && (c == u'-' || c.isDigit())) {
            qsizetype end = i;
            bool real = false;
            // Collects the number's characters. A '.', 'e' or 'E' anywhere marks it real, so 5e0
            // and 1.0 count while 42 and -7 do not.
            while (end < text.size() && QStringView(u"+-.0123456789eE").contains(text.at(end))) {
                real = real || text.at(end) == u'.' || text.at(end) == u'e' || text.at(end) == u'E';
                ++end;
            }
            // A later member with the same key replaces the earlier verdict.
            if (real)
                members.insert(key);
            else
                members.remove(key);
            awaitingValue = false;
            // Backs up one so the loop's increment lands on the first character after the number.
            i = end - 1;
        } else if (awaitingValue && !c.isSpace()) {
            // true, false or null
            members.remove(key);
            awaitingValue = false;
        }
    }
    return members;
}

} // namespace

QJsonObject OverlayStyle::toJson() const
{
    // Colours are written as qint64 whole numbers, positive even above 0x7FFFFFFF, which is the
    // form Reader::color reads back. An absent logo is written as null, which fromJson reads as
    // none.
    return QJsonObject{
        {"enabled", enabled},
        {"layout", enumName(layout)},
        {"font", enumName(font)},
        {"themeName", themeName},
        {"panel", qint64(panel)},
        {"accent", qint64(accent)},
        {"text", qint64(text)},
        {"alert", qint64(alert)},
        {"panelOpacity", panelOpacity},
        {"cornerRadius", cornerRadius},
        {"textScale", textScale},
        {"showLogo", showLogo},
        {"logoPath", logoPath ? QJsonValue(*logoPath) : QJsonValue(QJsonValue::Null)},
        {"logoCorner", enumName(logoCorner)},
        {"logoScale", logoScale},
        {"showName", showName},
        {"name", name},
        {"showClock", showClock},
        {"clock24h", clock24h},
        {"clockSeconds", clockSeconds},
        {"showDate", showDate},
        {"showTimeZone", showTimeZone},
        {"showTimer", showTimer},
        {"location", enumName(location)},
        {"customLocation", customLocation},
        {"showSpeed", showSpeed},
        {"speedUnit", enumName(speedUnit)},
        {"showAlerts", showAlerts},
        {"alertLevel", enumName(alertLevel)},
        {"nwsColors", nwsColors},
        {"tickerSpeed", enumName(tickerSpeed)},
        {"tickerMessage", tickerMessage},
    };
}

QString OverlayStyle::encode() const
{
    // QJsonObject writes its keys sorted; the stored text keeps them in field order.
    const QJsonObject json = toJson();
    QStringList members;
    for (const QString &key : keys()) {
        // Each value is wrapped in a one-element array because QJsonDocument serializes only
        // arrays and objects. Stripping the first and last character leaves the bare value, e.g.
        // [true] gives true. Keys take the same route, so their quoting and escapes match the
        // parser.
        const QByteArray value = QJsonDocument(QJsonArray{json.value(key)}).toJson(QJsonDocument::Compact);
        const QByteArray quotedKey = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        members << QString::fromUtf8(quotedKey.mid(1, quotedKey.size() - 2)) + QLatin1Char(':')
                       + QString::fromUtf8(value.mid(1, value.size() - 2));
    }
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

OverlayStyle OverlayStyle::fromJson(const QJsonObject &json)
{
    // Default-constructed, so each fallback below is that field's declared default.
    const OverlayStyle d;
    const Reader read{json};
    OverlayStyle s;
    s.enabled = read.flag("enabled", d.enabled);
    s.layout = read.choice("layout", d.layout);
    s.font = read.choice("font", d.font);
    s.themeName = read.text("themeName", d.themeName);
    s.panel = read.color("panel", d.panel);
    s.accent = read.color("accent", d.accent);
    s.text = read.color("text", d.text);
    s.alert = read.color("alert", d.alert);
    s.panelOpacity = read.real("panelOpacity", kMinOpacity, kMaxOpacity, d.panelOpacity);
    s.cornerRadius = read.real("cornerRadius", kMinCornerRadius, kMaxCornerRadius, d.cornerRadius);
    s.textScale = read.real("textScale", kMinTextScale, kMaxTextScale, d.textScale);
    s.showLogo = read.flag("showLogo", d.showLogo);
    // Read directly because the field is optional: only a string sets it. Null, a missing key or
    // any other kind leaves it empty.
    if (const QJsonValue path = json.value(QLatin1String("logoPath")); path.isString())
        s.logoPath = path.toString();
    s.logoCorner = read.choice("logoCorner", d.logoCorner);
    s.logoScale = read.real("logoScale", kMinLogoScale, kMaxLogoScale, d.logoScale);
    s.showName = read.flag("showName", d.showName);
    s.name = read.text("name", d.name);
    s.showClock = read.flag("showClock", d.showClock);
    s.clock24h = read.flag("clock24h", d.clock24h);
    s.clockSeconds = read.flag("clockSeconds", d.clockSeconds);
    s.showDate = read.flag("showDate", d.showDate);
    s.showTimeZone = read.flag("showTimeZone", d.showTimeZone);
    s.showTimer = read.flag("showTimer", d.showTimer);
    s.location = read.choice("location", d.location);
    s.customLocation = read.text("customLocation", d.customLocation);
    s.showSpeed = read.flag("showSpeed", d.showSpeed);
    s.speedUnit = read.choice("speedUnit", d.speedUnit);
    s.showAlerts = read.flag("showAlerts", d.showAlerts);
    s.alertLevel = read.choice("alertLevel", d.alertLevel);
    s.nwsColors = read.flag("nwsColors", d.nwsColors);
    s.tickerSpeed = read.choice("tickerSpeed", d.tickerSpeed);
    s.tickerMessage = read.text("tickerMessage", d.tickerMessage);
    return s;
}

OverlayStyle OverlayStyle::decode(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isObject())
        return {};
    // Colours are whole numbers as written: one written with a fraction or an exponent gives the
    // default, even when its value is whole.
    QJsonObject json = document.object();
    // The parsed object has lost the written form, so the raw text is scanned instead. Removing
    // the member makes fromJson fall back, e.g. for "panel":4278190335.0.
    const QSet<QString> reals = writtenAsReals(*text);
    for (const char *colour : {"panel", "accent", "text", "alert"}) {
        if (reals.contains(QLatin1String(colour)))
            json.remove(QLatin1String(colour));
    }
    return fromJson(json);
}

OverlayStyle OverlayStyle::withTheme(const OverlayTheme &theme) const
{
    OverlayStyle s = *this;
    s.themeName = theme.name;
    s.panel = theme.panel;
    s.accent = theme.accent;
    s.text = theme.text;
    s.alert = theme.alert;
    return s;
}

OverlayStyle OverlayStyle::clamped() const
{
    // Uses the same limits and fallbacks as fromJson. Example: a textScale of 3 becomes 1.5, and a
    // NaN cornerRadius takes the default 10.
    const OverlayStyle d;
    OverlayStyle s = *this;
    s.panelOpacity = limited(panelOpacity, kMinOpacity, kMaxOpacity, d.panelOpacity);
    s.cornerRadius = limited(cornerRadius, kMinCornerRadius, kMaxCornerRadius, d.cornerRadius);
    s.textScale = limited(textScale, kMinTextScale, kMaxTextScale, d.textScale);
    s.logoScale = limited(logoScale, kMinLogoScale, kMaxLogoScale, d.logoScale);
    return s;
}

bool OverlayStyle::needsLocation() const
{
    // The off and custom place options need no position. With graphics disabled, nothing does,
    // whatever the other flags say.
    return enabled
        && (showAlerts || showSpeed || location == LocationDetail::town || location == LocationDetail::coordinates
            || location == LocationDetail::both);
}

} // namespace beamup
