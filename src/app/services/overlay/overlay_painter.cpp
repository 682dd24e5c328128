#include "services/overlay/overlay_painter.h"

#include "services/overlay/corner_item.h"
#include "services/overlay/overlay_text.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace beamup {

namespace {

constexpr double kDimAlpha = 0.82;
constexpr double kMinBandOpacity = 0.85;
constexpr quint32 kDarkOnColor = 0xFF111111;
constexpr double kLightThreshold = 0.45;
const QString kBullet = QStringLiteral("   \u2022   ");

QColor argb(quint32 color)
{
    return QColor::fromRgba(color);
}

// Blurs a premultiplied image in place: three box passes each way, which come close to a
// Gaussian of the given standard deviation.
void blur(QImage &image, double sigma)
{
    const int radius = int(std::lround((std::sqrt(1 + 4 * sigma * sigma) - 1) / 2));
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    std::vector<quint32> line(std::max(w, h));
    const auto pass = [&](auto at, int length, int count) {
        for (int i = 0; i < count; ++i) {
            for (int p = 0; p < length; ++p)
                line[p] = *at(i, p);
            std::array<int, 4> sum{};
            const auto channel = [](quint32 v, int c) { return int((v >> (8 * c)) & 0xff); };
            for (int p = -radius; p <= radius; ++p)
                if (p >= 0 && p < length)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += channel(line[p], c);
            const int span = 2 * radius + 1;
            for (int p = 0; p < length; ++p) {
                quint32 out = 0;
                for (int c = 0; c < 4; ++c)
                    out |= quint32(sum[c] / span) << (8 * c);
                *at(i, p) = out;
                const int leaving = p - radius;
                const int entering = p + radius + 1;
                for (int c = 0; c < 4; ++c) {
                    if (leaving >= 0)
                        sum[c] -= channel(line[leaving], c);
                    if (entering < length)
                        sum[c] += channel(line[entering], c);
                }
            }
        }
    };
    const auto rowPixel = [&](int row, int column) { return reinterpret_cast<quint32 *>(image.scanLine(row)) + column; };
    const auto columnPixel = [&](int column, int row) {
        return reinterpret_cast<quint32 *>(image.scanLine(row)) + column;
    };
    for (int round = 0; round < 3; ++round) {
        pass(rowPixel, w, h);
        pass(columnPixel, h, w);
    }
}

void drawText(QPainter &painter, const TextShape &shape)
{
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    if (shape.style.shadow) {
        // The text drawn in the shadow's colour on a small canvas of its own, blurred, then laid
        // under the text at the shadow's offset.
        const double sigma = shape.style.shadowBlur() / 2;
        const int margin = int(std::ceil(3 * sigma)) + 1;
        const TextMetrics measured = TextMetrics::of(shape.style, shape.text);
        QImage shadow(int(std::ceil(measured.width)) + 2 * margin, int(std::ceil(measured.height)) + 2 * margin,
                      QImage::Format_ARGB32_Premultiplied);
        shadow.setDotsPerMeterX(3780);
        shadow.setDotsPerMeterY(3780);
        shadow.fill(Qt::transparent);
        {
            QPainter ink(&shadow);
            ink.setRenderHint(QPainter::TextAntialiasing);
            ink.setFont(TextMetrics::font(shape.style));
            ink.setPen(argb(*shape.style.shadow));
            ink.drawText(QPointF(margin, margin + shape.ascent), shape.text);
        }
        blur(shadow, sigma);
        const double offset = shape.style.shadowOffset();
        painter.drawImage(shape.topLeft + QPointF(offset - margin, offset - margin), shadow);
    }
    painter.setFont(TextMetrics::font(shape.style, dpi));
    painter.setPen(argb(shape.style.color));
    painter.drawText(QPointF(shape.topLeft.x(), shape.topLeft.y() + shape.ascent), shape.text);
}

void drawIcon(QPainter &painter, const IconShape &icon)
{
    const QRectF &r = icon.rect;
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top());
    triangle.lineTo(r.right(), r.bottom());
    triangle.lineTo(r.left(), r.bottom());
    triangle.closeSubpath();
    painter.fillPath(triangle, argb(icon.sign));
    const double bar = 0.12 * r.width();
    QPainterPath mark;
    mark.addRoundedRect(QRectF(r.center().x() - bar / 2, r.top() + 0.34 * r.height(), bar, 0.36 * r.height()), bar / 2,
                        bar / 2);
    mark.addEllipse(QPointF(r.center().x(), r.top() + 0.83 * r.height()), 0.6 * bar, 0.6 * bar);
    painter.fillPath(mark, argb(icon.mark));
}

QPainterPath rounded(const QRectF &rect, double radius)
{
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

} // namespace

struct OverlayPainter::Texts {
    std::optional<QString> name;
    QStringList placeParts;
    std::optional<QString> speed;
    std::optional<QString> clock;
    std::optional<QString> date;
    std::unique_ptr<CornerItem> logo;
    std::unique_ptr<CornerItem> badge;
};

struct OverlayPainter::Corners {
    std::array<std::vector<std::unique_ptr<CornerItem>>, 4> lists;

    void add(OverlayCorner corner, std::unique_ptr<CornerItem> item)
    {
        if (item)
            lists[std::size_t(corner)].push_back(std::move(item));
    }
};

OverlayPainter::OverlayPainter(const OverlayStyle &style, OverlayData data, QImage logo)
    : _style(style.clamped())
    , _data(std::move(data))
    , _logo(std::move(logo))
{
}

bool OverlayPainter::upright(QSize size)
{
    return size.height() > size.width();
}

OverlayPainter::Scale OverlayPainter::scale(QSize size, double textScale)
{
    Scale s;
    s.upright = upright(size);
    s.u = std::min(size.width(), size.height()) / 720.0 * (s.upright ? 0.82 : 1.0);
    s.k = s.u * textScale;
    s.m = 22 * s.u;
    return s;
}

double OverlayPainter::luminance(quint32 color)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) + 0.0722 * linear(qBlue(color));
}

quint32 OverlayPainter::onColor(quint32 color)
{
    return luminance(color) > kLightThreshold ? kDarkOnColor : 0xFFFFFFFF;
}

quint32 OverlayPainter::withAlpha(quint32 color, double opacity)
{
    const double clamped = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    return (color & 0x00FFFFFFu) | (quint32(std::lround(clamped * 255)) << 24);
}

quint32 OverlayPainter::panelColor() const
{
    return withAlpha(_style.panel, _style.panelOpacity);
}

void OverlayPainter::panel(OverlayScene &scene, const QRectF &rect, double u, bool stripeLeft) const
{
    if (isMinimal())
        return;
    const double stripe = 5 * u;
    const QRectF stripeRect = stripeLeft ? QRectF(rect.left(), rect.top(), stripe, rect.height())
                                         : QRectF(rect.right() - stripe, rect.top(), stripe, rect.height());
    scene.shapes << PanelShape{rect, _style.cornerRadius * u, panelColor(), stripeRect, _style.accent};
}

TextStyle OverlayPainter::textStyle(quint32 color, double size) const
{
    TextStyle style{.font = _style.font, .size = size, .color = color};
    if (isMinimal())
        style.shadow = luminance(color) > kLightThreshold ? 0xCC000000u : 0xCCFFFFFFu;
    return style;
}

std::optional<WeatherAlert> OverlayPainter::_topAlert() const
{
    if (!_style.showAlerts || _data.alerts.isEmpty())
        return std::nullopt;
    return _data.alerts.front();
}

quint32 OverlayPainter::_alertColor(const WeatherAlert &alert) const
{
    const std::optional<quint32> standard = alert.nwsColor();
    return _style.nwsColors && standard ? *standard : _style.alert;
}

std::optional<TextLine> OverlayPainter::_timerLine(double size) const
{
    if (!_style.showTimer || !_data.onAir)
        return std::nullopt;
    return TextLine({
        TextRun{QStringLiteral("LIVE"), textStyle(onColor(_style.alert), 0.8 * size), _style.alert},
        TextRun{QStringLiteral("  ") + OverlayText::timer(*_data.onAir), textStyle(_style.text, size)},
    });
}

OverlayPainter::Texts OverlayPainter::_texts(const Scale &scale, QSize size) const
{
    Texts texts;
    if (const QString name = _style.name.trimmed(); _style.showName && !name.isEmpty())
        texts.name = name;
    if (scale.upright)
        texts.placeParts = OverlayText::placeParts(_style, _data);
    else if (const std::optional<QString> place = OverlayText::place(_style, _data))
        texts.placeParts = {*place};
    if (_style.showSpeed)
        texts.speed = OverlayText::speed(_data.fix, _style.speedUnit);
    if (_style.showClock) {
        QString clock = OverlayText::clock(_data.now, _style.clock24h, _style.clockSeconds);
        if (_style.showTimeZone)
            clock += QLatin1Char(' ') + OverlayText::zone(OverlayText::systemZoneName(_data.now));
        texts.clock = clock;
    }
    if (_style.showDate)
        texts.date = OverlayText::date(_data.now);
    if (_style.showLogo && !_logo.isNull())
        texts.logo = std::make_unique<LogoItem>(_logo.size(), 110 * scale.u * _style.logoScale, 0.4 * size.width(),
                                                0.3 * size.height());
    if (const std::optional<WeatherAlert> top = _topAlert()) {
        QString text = top->event.toUpper();
        if (_data.alerts.size() >= 2)
            text += QStringLiteral("   +") + QString::number(_data.alerts.size() - 1);
        texts.badge = std::make_unique<BadgeItem>(text, _alertColor(*top), 21 * scale.k, _style.font);
    }
    return texts;
}

std::optional<TickerLayout> OverlayPainter::ticker(QSize size) const
{
    if (!_style.showAlerts && _style.tickerMessage.trimmed().isEmpty())
        return std::nullopt;
    const Scale s = scale(size, _style.textScale);
    TickerLayout ticker;
    ticker.fontSize = int(std::lround(24 * s.k));
    const TextMetrics line = TextMetrics::of(TextStyle{.font = _style.font, .size = double(ticker.fontSize)},
                                             QStringLiteral("Ag"));
    const int bandHeight = int(std::lround(1.55 * line.height));
    ticker.band = QRect(0, size.height() - bandHeight, size.width(), bandHeight);
    ticker.text = OverlayText::ticker(_style, _data);
    ticker.font = _style.font;
    ticker.textY = int(std::lround(ticker.band.top() + (bandHeight - line.height) / 2));
    ticker.ascent = int(std::lround(line.ascent));
    ticker.color = _style.text;
    ticker.pxPerSecond = tickerFactor(_style.tickerSpeed) * std::min(size.width(), size.height());
    return ticker;
}

void OverlayPainter::_paintTickerBand(OverlayScene &scene, const TickerLayout &ticker, const Scale &scale,
                                      std::optional<double> tickerSeconds) const
{
    const QRectF band(ticker.band);
    scene.shapes << FillShape{band, 0, withAlpha(_style.panel, std::max(_style.panelOpacity, kMinBandOpacity))};
    const std::optional<WeatherAlert> top = _topAlert();
    scene.shapes << FillShape{QRectF(0, band.top(), band.width(), 3 * scale.u), 0,
                              top ? _alertColor(*top) : _style.accent};
    if (!tickerSeconds)
        return;
    const TextStyle style{.font = ticker.font, .size = double(ticker.fontSize), .color = ticker.color};
    const TextMetrics measured = TextMetrics::of(style, ticker.text);
    const double x = TickerLayout::x(*tickerSeconds, band.width(), measured.width, ticker.pxPerSecond);
    scene.shapes << TextShape{QPointF(x, ticker.textY), ticker.text, style, measured.ascent, band};
}

double OverlayPainter::_paintBottomBar(OverlayScene &scene, const Scale &s, const TextBlock &left,
                                       const TextBlock &right, double bottomEdge) const
{
    const double w = scene.size.width();
    const double h = scene.size.height();
    const double inner = w - 2 * s.m - 2 * 16 * s.k - 5 * s.u;
    const bool sideBySide = w > h && left.width() + right.width() + 40 * s.k <= inner;
    const double content = sideBySide
                             ? std::max(left.height(), right.height())
                             : left.height() + right.height() + (!left.isEmpty() && !right.isEmpty() ? 8 * s.k : 0);
    const double top = bottomEdge - (content + 2 * 10 * s.k);
    panel(scene, QRectF(QPointF(s.m, top), QPointF(w - s.m, bottomEdge)), s.u, true);
    const double x0 = s.m + 5 * s.u + 16 * s.k;
    const double y0 = top + 10 * s.k;
    if (sideBySide) {
        left.place(scene, QPointF(x0, y0 + (content - left.height()) / 2), inner - right.width() - 40 * s.k);
        right.place(scene, QPointF(w - s.m - 16 * s.k - right.width(), y0 + (content - right.height()) / 2),
                    right.width());
    } else {
        left.place(scene, QPointF(x0, y0), inner);
        right.place(scene, QPointF(x0, y0 + left.height() + (left.isEmpty() ? 0 : 8 * s.k)), inner, true);
    }
    return top;
}

void OverlayPainter::_lowerThird(OverlayScene &scene, const Scale &s, const Texts &texts) const
{
    QList<TextLine> leftLines;
    if (texts.name)
        leftLines << TextLine({TextRun{*texts.name, textStyle(_style.text, 30 * s.k)}});
    const TextStyle placeStyle = texts.name ? textStyle(_style.accent, 21 * s.k) : textStyle(_style.text, 24 * s.k);
    if (s.upright) {
        for (const QString &part : texts.placeParts)
            leftLines << TextLine({TextRun{part, placeStyle}});
        if (texts.speed)
            leftLines << TextLine({TextRun{*texts.speed, placeStyle}});
    } else {
        QStringList joined = texts.placeParts;
        if (texts.speed)
            joined << *texts.speed;
        if (!joined.isEmpty())
            leftLines << TextLine({TextRun{joined.join(kBullet), placeStyle}});
    }
    QList<TextLine> rightLines;
    if (texts.clock)
        rightLines << TextLine({TextRun{*texts.clock, textStyle(_style.text, 26 * s.k)}});
    if (texts.date)
        rightLines << TextLine({TextRun{*texts.date, textStyle(withAlpha(_style.text, kDimAlpha), 18 * s.k)}});
    if (std::optional<TextLine> timer = _timerLine(20 * s.k))
        rightLines << *timer;
    const TextBlock left(leftLines, false);
    const TextBlock right(rightLines, true);
    if (!left.isEmpty() || !right.isEmpty()) {
        const double top = _paintBottomBar(scene, s, left, right, scene.size.height() - scene.bottom - s.m);
        scene.bottom = scene.size.height() - top;
    }
}

double OverlayPainter::_paintTopBar(OverlayScene &scene, const Scale &s, const QList<QList<TextRun>> &left,
                                    const QList<QList<TextRun>> &right) const
{
    const double w = scene.size.width();
    const TextRun separator{kBullet, textStyle(_style.accent, 20 * s.k)};
    const auto joined = [&](const QList<QList<TextRun>> &groups) {
        QList<TextRun> runs;
        for (const QList<TextRun> &group : groups) {
            if (!runs.isEmpty())
                runs << separator;
            runs << group;
        }
        return TextLine(runs);
    };
    const double room = w - 2 * s.m;
    const TextLine leftLine = joined(left);
    const TextLine rightLine = joined(right);
    double content = 0;
    QList<TextLine> rows;
    const bool oneRow = leftLine.width() + rightLine.width() + 40 * s.k <= room;
    if (oneRow) {
        content = std::max(leftLine.height(), rightLine.height());
    } else {
        QList<QList<TextRun>> row;
        for (const QList<TextRun> &group : left + right) {
            if (!row.isEmpty() && joined(row + QList<QList<TextRun>>{group}).width() > room) {
                rows << joined(row);
                row.clear();
            }
            row << group;
        }
        if (!row.isEmpty())
            rows << joined(row);
        for (const TextLine &line : rows)
            content += line.height();
        content += 4 * s.k * double(rows.size() - 1);
    }
    const double height = content + 2 * 9 * s.k;
    scene.shapes << FillShape{QRectF(0, 0, w, height), 0, panelColor()};
    scene.shapes << FillShape{QRectF(0, height - 3 * s.u, w, 3 * s.u), 0, _style.accent};
    if (oneRow) {
        leftLine.place(scene, QPointF(s.m, 9 * s.k + (content - leftLine.height()) / 2),
                       room - rightLine.width() - 20 * s.k);
        rightLine.place(scene, QPointF(w - s.m - rightLine.width(), 9 * s.k + (content - rightLine.height()) / 2),
                        rightLine.width());
    } else {
        double y = 9 * s.k;
        for (const TextLine &line : rows) {
            line.place(scene, QPointF(s.m, y), room);
            y += line.height() + 4 * s.k;
        }
    }
    return height;
}

void OverlayPainter::_topBar(OverlayScene &scene, const Scale &s, const Texts &texts) const
{
    QList<QList<TextRun>> left;
    if (texts.name)
        left << QList<TextRun>{TextRun{*texts.name, textStyle(_style.text, 23 * s.k)}};
    for (const QString &part : texts.placeParts)
        left << QList<TextRun>{TextRun{part, textStyle(_style.accent, 20 * s.k)}};
    if (texts.speed)
        left << QList<TextRun>{TextRun{*texts.speed, textStyle(_style.accent, 20 * s.k)}};
    QList<QList<TextRun>> right;
    if (texts.clock)
        right << QList<TextRun>{TextRun{*texts.clock, textStyle(_style.text, 21 * s.k)}};
    if (texts.date)
        right << QList<TextRun>{TextRun{*texts.date, textStyle(withAlpha(_style.text, kDimAlpha), 19 * s.k)}};
    if (const std::optional<TextLine> timer = _timerLine(19 * s.k))
        right << timer->runs();
    if (!left.isEmpty() || !right.isEmpty())
        scene.top = _paintTopBar(scene, s, left, right);
}

void OverlayPainter::_cards(const Scale &s, const Texts &texts, Corners &corners) const
{
    QList<TextLine> nameLines;
    if (texts.name)
        nameLines << TextLine({TextRun{*texts.name, textStyle(_style.text, 28 * s.k)}});
    QList<TextLine> clockLines;
    if (texts.clock)
        clockLines << TextLine({TextRun{*texts.clock, textStyle(_style.text, 25 * s.k)}});
    if (texts.date)
        clockLines << TextLine({TextRun{*texts.date, textStyle(withAlpha(_style.text, kDimAlpha), 18 * s.k)}});
    if (std::optional<TextLine> timer = _timerLine(19 * s.k))
        clockLines << *timer;
    QList<TextLine> placeLines;
    for (const QString &part : texts.placeParts)
        placeLines << TextLine({TextRun{part, textStyle(_style.text, 21 * s.k)}});
    if (texts.speed)
        placeLines << TextLine({TextRun{*texts.speed, textStyle(_style.accent, 21 * s.k)}});

    const auto card = [&](QList<TextLine> lines, bool rightAligned) -> std::unique_ptr<CornerItem> {
        if (lines.isEmpty())
            return nullptr;
        return std::make_unique<CardItem>(TextBlock(std::move(lines), rightAligned), *this, s.k, s.u);
    };
    corners.add(OverlayCorner::topLeft, card(nameLines, false));
    corners.add(OverlayCorner::topRight, card(clockLines, true));
    corners.add(OverlayCorner::bottomLeft, card(placeLines, false));
}

OverlayScene OverlayPainter::layout(QSize size, std::optional<double> tickerSeconds) const
{
    OverlayScene scene;
    scene.size = size;
    if (size.isEmpty())
        return scene;
    const Scale s = scale(size, _style.textScale);
    if (const std::optional<TickerLayout> band = ticker(size); band && band->active()) {
        _paintTickerBand(scene, *band, s, tickerSeconds);
        scene.bottom = band->band.height();
    }

    Texts texts = _texts(s, size);
    Corners corners;
    switch (_style.layout) {
    case OverlayLayout::lowerThird:
        _lowerThird(scene, s, texts);
        break;
    case OverlayLayout::topBar:
        _topBar(scene, s, texts);
        break;
    case OverlayLayout::corners:
    case OverlayLayout::minimal:
        break;
    }
    corners.add(_style.logoCorner, std::move(texts.logo));
    if (_style.layout == OverlayLayout::corners || _style.layout == OverlayLayout::minimal) {
        _cards(s, texts, corners);
        corners.add(OverlayCorner::bottomRight, std::move(texts.badge));
    } else {
        corners.add(_style.logoCorner == OverlayCorner::topRight ? OverlayCorner::topLeft : OverlayCorner::topRight,
                    std::move(texts.badge));
    }

    for (OverlayCorner corner : enumValues<OverlayCorner>()) {
        const bool top = corner == OverlayCorner::topLeft || corner == OverlayCorner::topRight;
        const bool rightHand = corner == OverlayCorner::topRight || corner == OverlayCorner::bottomRight;
        double y = top ? scene.top + s.m : size.height() - scene.bottom - s.m;
        for (const std::unique_ptr<CornerItem> &item : corners.lists[std::size_t(corner)]) {
            const QSizeF itemSize = item->size();
            const double x = rightHand ? size.width() - s.m - itemSize.width() : s.m;
            if (top) {
                item->place(scene, QPointF(x, y), rightHand);
                y += itemSize.height() + 10 * s.u;
            } else {
                item->place(scene, QPointF(x, y - itemSize.height()), rightHand);
                y -= itemSize.height() + 10 * s.u;
            }
        }
    }
    return scene;
}

void OverlayPainter::draw(QPainter &painter, const OverlayScene &scene, const QImage &logo)
{
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    for (const OverlayShape &shape : scene.shapes) {
        if (const auto *fill = std::get_if<FillShape>(&shape)) {
            painter.fillPath(rounded(fill->rect, fill->radius), argb(fill->color));
        } else if (const auto *panel = std::get_if<PanelShape>(&shape)) {
            const QPainterPath outline = rounded(panel->rect, panel->radius);
            painter.fillPath(outline, argb(panel->color));
            painter.fillPath(outline.intersected(rounded(panel->stripe, 0)), argb(panel->stripeColor));
        } else if (const auto *text = std::get_if<TextShape>(&shape)) {
            painter.save();
            if (text->clip)
                painter.setClipRect(*text->clip);
            drawText(painter, *text);
            painter.restore();
        } else if (const auto *icon = std::get_if<IconShape>(&shape)) {
            drawIcon(painter, *icon);
        } else if (const auto *image = std::get_if<ImageShape>(&shape)) {
            if (!logo.isNull())
                painter.drawImage(image->rect, logo);
        }
    }
    painter.restore();
}

void OverlayPainter::paint(QPainter &painter, QSize size, std::optional<double> tickerSeconds) const
{
    draw(painter, layout(size, tickerSeconds), _logo);
}

QImage OverlayPainter::image(QSize size) const
{
    if (size.isEmpty())
        return {};
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.setDotsPerMeterX(3780);
    canvas.setDotsPerMeterY(3780);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    paint(painter, size);
    painter.end();
    return canvas;
}

} // namespace beamup
