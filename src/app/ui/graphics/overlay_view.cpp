#include "ui/graphics/overlay_view.h"

#include "core/detach.h"
#include "services/overlay/overlay_fonts.h"
#include "services/overlay/overlay_text.h"
#include "services/overlay/pc_location_feed.h"
#include "state/overlay_controller.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace beamup {

namespace {

template <typename E>
QVariantList choices()
{
    QVariantList list;
    for (const E value : enumValues<E>())
        list.append(QVariantMap{{u"value"_s, enumName(value)}, {u"label"_s, enumLabel(value)}});
    return list;
}

// Hands the style to the controller without waiting: it is current at once.
void apply(OverlayController &controller, OverlayStyle style) { controller.update(std::move(style)); }

} // namespace

OverlayView::OverlayView(OverlayController &controller, QObject *parent)
    : QObject(parent)
    , _controller(controller)
{
    connect(&controller, &OverlayController::changed, this, &OverlayView::changed);
    connect(&controller.feed(), &PcLocationFeed::portsChanged, this, &OverlayView::changed);
}

QVariantMap OverlayView::style() const
{
    QVariantMap style = _controller.style().toJson().toVariantMap();
    style.insert(u"layoutLabel"_s, enumLabel(_controller.style().layout));
    return style;
}

bool OverlayView::hasLogo() const { return !_controller.logo().isNull(); }

QUrl OverlayView::logoUrl() const
{
    const std::optional<QString> &path = _controller.style().logoPath;
    return path && hasLogo() ? QUrl::fromLocalFile(*path) : QUrl();
}

bool OverlayView::needsLocation() const { return _controller.style().needsLocation(); }

QString OverlayView::locationProblem() const { return _controller.locationProblem().value_or(QString()); }

QString OverlayView::locationLine() const
{
    const std::optional<GeoFix> &fix = _controller.fix();
    if (!fix)
        return u"Finding where you are…"_s;
    const std::optional<QString> port = _controller.feed().port();
    const QString from = port ? u" From the GPS receiver on "_s + *port + u"."_s : u" From this PC's location service (GeoClue)."_s;
    if (const std::optional<QString> &place = _controller.place())
        return u"Found you near "_s + *place + u"."_s + from;
    return u"Found you at "_s + OverlayText::coordinates(fix->lat, fix->lon) + u"."_s + from;
}

QString OverlayView::busyNote() const { return _controller.feed().busyNote().value_or(QString()); }

QString OverlayView::alertStatus() const
{
    if (!_controller.style().enabled)
        return u"Checked once graphics are switched on."_s;
    if (!_controller.alertsCheckedAt())
        return _controller.fix() ? u"Looking up alerts…"_s : u"Waiting for your location to look up alerts."_s;
    if (_controller.alerts().isEmpty())
        return u"No alerts where you are right now. Checked every minute."_s;
    return {};
}

QVariantList OverlayView::alertRows() const
{
    QVariantList rows;
    if (!alertStatus().isEmpty())
        return rows;
    const OverlayStyle &style = _controller.style();
    for (const WeatherAlert &alert : _controller.alerts()) {
        rows.append(QVariantMap{{u"text"_s, OverlayText::alertLine(alert, style.clock24h)},
                                {u"color"_s, double(alert.nwsColor().value_or(style.alert))}});
    }
    return rows;
}

QVariantList OverlayView::sources() const
{
    const PcLocationFeed &feed = _controller.feed();
    QVariantList list{
        QVariantMap{{u"value"_s, QString()}, {u"text"_s, u"Find my GPS receiver by itself"_s}},
        QVariantMap{{u"value"_s, PcLocationFeed::kLocationService}, {u"text"_s, u"This PC's own location (rough, no speed)"_s}},
    };
    const QString saved = source();
    bool savedListed = saved.isEmpty() || saved == PcLocationFeed::kLocationService;
    for (const SerialPortInfo &port : feed.ports()) {
        savedListed = savedListed || port.port == saved;
        const QString kind = port.isBluetooth() ? u"Bluetooth GPS receiver on "_s : u"GPS receiver on "_s;
        list.append(QVariantMap{{u"value"_s, port.port}, {u"text"_s, kind + port.port}});
    }
    if (!savedListed)
        list.append(QVariantMap{{u"value"_s, saved}, {u"text"_s, u"GPS receiver on "_s + saved + u" (not plugged in)"_s}});
    return list;
}

QString OverlayView::source() const { return _controller.feed().source().value_or(QString()); }

QVariantList OverlayView::layouts() { return choices<OverlayLayout>(); }

QVariantList OverlayView::fonts()
{
    QVariantList list;
    for (const OverlayFont font : enumValues<OverlayFont>()) {
        list.append(QVariantMap{
            {u"value"_s, enumName(font)}, {u"label"_s, enumLabel(font)}, {u"family"_s, OverlayFonts::family(font)}});
    }
    return list;
}

QVariantList OverlayView::locationDetails() { return choices<LocationDetail>(); }
QVariantList OverlayView::corners() { return choices<OverlayCorner>(); }
QVariantList OverlayView::speedUnits() { return choices<SpeedUnit>(); }
QVariantList OverlayView::alertLevels() { return choices<AlertLevel>(); }
QVariantList OverlayView::tickerSpeeds() { return choices<TickerSpeed>(); }

QVariantList OverlayView::themes()
{
    QVariantList list;
    for (const OverlayTheme &theme : OverlayTheme::presets()) {
        list.append(QVariantMap{{u"name"_s, theme.name},
                                {u"panel"_s, double(theme.panel)},
                                {u"accent"_s, double(theme.accent)},
                                {u"text"_s, double(theme.text)},
                                {u"alert"_s, double(theme.alert)}});
    }
    return list;
}

QString OverlayView::layoutDescription(const QString &layout)
{
    const std::optional<OverlayLayout> value = enumFromName<OverlayLayout>(layout);
    return value ? beamup::layoutDescription(*value) : QString();
}

void OverlayView::set(const QVariantMap &fields)
{
    QJsonObject json = _controller.style().toJson();
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        if (field.key() != u"logoPath"_s && json.contains(field.key()))
            json.insert(field.key(), QJsonValue::fromVariant(field.value()));
    }
    apply(_controller, OverlayStyle::fromJson(json));
}

void OverlayView::setColor(const QString &field, double argb)
{
    if (field != u"panel"_s && field != u"accent"_s && field != u"text"_s && field != u"alert"_s)
        return;
    set({{field, argb}, {u"themeName"_s, u"Custom"_s}});
}

void OverlayView::useTheme(const QString &name)
{
    for (const OverlayTheme &theme : OverlayTheme::presets()) {
        if (theme.name == name)
            apply(_controller, _controller.style().withTheme(theme));
    }
}

void OverlayView::startOver()
{
    OverlayStyle fresh;
    fresh.enabled = _controller.style().enabled;
    fresh.logoPath = _controller.style().logoPath;
    apply(_controller, std::move(fresh));
}

void OverlayView::setLogo(const QUrl &file)
{
    if (!file.isLocalFile())
        return;
    QCoro::connect(_controller.setLogo(file.toLocalFile()), this, [this](const std::optional<QString> &refused) {
        if (refused)
            emit logoRefused(*refused);
    });
}

void OverlayView::removeLogo() { _controller.removeLogo(); }

void OverlayView::retryLocation() { _controller.retryLocation(); }

void OverlayView::refreshPorts() { detach(_controller.feed().refreshPorts(), u"overlay"_s, u"serial ports"_s); }

void OverlayView::chooseSource(const QString &value)
{
    QCoro::Task<> choosing = [](QPointer<OverlayView> self, OverlayController &controller,
                                std::optional<QString> source) -> QCoro::Task<> {
        co_await controller.feed().setSource(std::move(source));
        if (self)
            co_await controller.retryLocation();
    }(this, _controller, value.isEmpty() ? std::nullopt : std::optional(value));
    Q_UNUSED(choosing);
}

} // namespace beamup
