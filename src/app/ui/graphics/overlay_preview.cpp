/*
 * Draws the settings preview item. _show takes overlay data, remembers its texts and, when the
 * ticker has active text, lays out a clipped band item holding a separately painted text child.
 * paint draws the sky and the graphics at the reference size, scaled to the item's width. Setters
 * for graphics, upright and example alert, and size changes, call _redraw, which fetches fresh
 * preview data; setSeconds only moves the ticker child. A clock timer fires on each whole second
 * while the item is visible in a window, and _onSecond redraws only when the shown texts differ.
 */
#include "ui/graphics/overlay_preview.h"

#include "core/clock.h"
#include "services/overlay/overlay_painter.h"
#include "services/overlay/overlay_scene.h"
#include "services/overlay/text_line.h"
#include "state/overlay_controller.h"
#include "ui/graphics/overlay_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>
#include <numbers>

namespace beamup {

namespace {

// The ticker's text drawn once, at its scale: the preview moves it.
class TickerText final : public QQuickPaintedItem {
public:
    using QQuickPaintedItem::QQuickPaintedItem;

    // Stores the text and scale and schedules a repaint; after that the text item is only moved,
    // not repainted.
    void show(TextShape text, double scale)
    {
        _text = std::move(text);
        _scale = scale;
        update();
    }

    void paint(QPainter *painter) override
    {
        // Painting in reference units at the preview's scale keeps the ticker text the same size
        // as the rest of the picture.
        painter->scale(_scale, _scale);
        OverlayScene scene;
        scene.shapes << _text;
        OverlayPainter::draw(*painter, scene, {});
    }

private:
    TextShape _text;
    double _scale = 1;
};

} // namespace

OverlayPreview::OverlayPreview(QQuickItem *parent)
    : QQuickPaintedItem(parent), _band(new QQuickItem(this)), _tickerText(new TickerText(_band))
{
    setAntialiasing(true);
    // The band clips its child, so the wide ticker text shows only inside the band as it moves.
    _band->setClip(true);
    _tickerText->setAntialiasing(true);
}

void OverlayPreview::setGraphics(OverlayView *graphics)
{
    if (_graphics == graphics)
        return;
    if (_graphics)
        disconnect(_graphics, nullptr, this, nullptr);
    _graphics = graphics;
    // The second timer belongs to the old graphics' clock, so it is deleted; a new one is made
    // from the new graphics' clock.
    delete std::exchange(_second, nullptr);
    if (_graphics) {
        connect(_graphics, &OverlayView::changed, this, &OverlayPreview::_redraw);
        _second = _graphics->controller().clock().createTimer(this);
        connect(_second, &ClockTimer::timeout, this, &OverlayPreview::_onSecond);
    }
    emit graphicsChanged();
    _redraw();
    // Arms the timer for the next whole second, or stops it while the item is not shown.
    _lookNextSecond();
}

void OverlayPreview::setUpright(bool upright)
{
    if (_upright == upright)
        return;
    _upright = upright;
    emit uprightChanged();
    _redraw();
}

void OverlayPreview::setExampleAlert(bool exampleAlert)
{
    if (_exampleAlert == exampleAlert)
        return;
    _exampleAlert = exampleAlert;
    emit exampleAlertChanged();
    _redraw();
}

void OverlayPreview::setSeconds(double seconds)
{
    // An equal value returns early, so the ticker isn't moved again.
    if (_seconds == seconds)
        return;
    _seconds = seconds;
    emit secondsChanged();
    _placeTicker();
}

void OverlayPreview::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only a size change redraws, because the scale and the ticker layout depend on the width; a
    // move alone doesn't.
    if (newGeometry.size() != oldGeometry.size())
        _redraw();
}

void OverlayPreview::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // Only visibility and window changes matter here: they start or stop the per-second timer.
    if (change != ItemVisibleHasChanged && change != ItemSceneChange)
        return;
    // Back in view: the time has gone on meanwhile.
    if (isVisible() && window())
        _onSecond();
    else
        _lookNextSecond();
}

// Upright swaps the width and height of the 1280 × 720 reference.
QSize OverlayPreview::_reference() const { return _upright ? QSize(720, 1280) : QSize(1280, 720); }

namespace {

// The graphics of the preview: the style shown also while it is off.
OverlayPainter previewPainter(const OverlayController &controller, OverlayData data)
{
    // Forces enabled on a copy of the style, so the preview shows the graphics even while they are
    // switched off.
    OverlayStyle style = controller.style();
    style.enabled = true;
    return OverlayPainter(style, std::move(data), controller.logo());
}

} // namespace

QStringList OverlayPreview::_textsOf(const OverlayData &data) const
{
    QStringList texts;
    if (!_graphics)
        return texts;
    const OverlayPainter graphics = previewPainter(_graphics->controller(), data);
    // Lays the picture out at the reference size and collects every text shape, then the ticker's
    // text, so a change in any shown text is caught.
    for (const TextShape &text : graphics.layout(_reference()).all<TextShape>())
        texts << text.text;
    if (const std::optional<TickerLayout> ticker = graphics.ticker(_reference()))
        texts << ticker->text;
    return texts;
}

void OverlayPreview::_redraw()
{
    if (_graphics)
        _show(_graphics->controller().previewData(_exampleAlert));
    else
        _show({});
}

void OverlayPreview::_show(OverlayData data)
{
    // Only schedules a repaint; paint runs later with the _data set below.
    update();
    _texts = _textsOf(data);
    _data = std::move(data);
    // Remembers whether the ticker scrolled before, so scrollsChanged fires only when that
    // changes.
    const bool scrolled = _ticker.has_value();
    _ticker.reset();
    // At zero width there is no scale, so no ticker is laid out until the item has a size.
    if (_graphics && width() > 0) {
        const OverlayPainter graphics = previewPainter(_graphics->controller(), *_data);
        // A ticker that is laid out but not active is dropped, which hides the band.
        if (std::optional<TickerLayout> ticker = graphics.ticker(_reference()); ticker && ticker->active())
            _ticker = std::move(ticker);
    }
    _band->setVisible(_ticker.has_value());
    if (_ticker) {
        // Reference pixels to item pixels: an item 640 wide over the 1280 reference gives 0.5, so
        // a 1280 × 60 band becomes 640 × 30.
        const double scale = width() / _reference().width();
        const TextStyle style{.font = _ticker->font, .size = double(_ticker->fontSize), .color = _ticker->color};
        const TextMetrics measured = TextMetrics::of(style, _ticker->text);
        _tickerWidth = measured.width;
        const QRectF band(_ticker->band);
        _band->setPosition(band.topLeft() * scale);
        _band->setSize(band.size() * scale);
        // The text's y is measured from the band's top, because the text item is the band's child.
        _tickerText->setY((_ticker->textY - band.top()) * scale);
        // Rounded up plus one pixel, so the painted text isn't cut off at the item's edge.
        _tickerText->setSize(QSizeF(std::ceil(measured.width * scale) + 1, std::ceil(measured.height * scale) + 1));
        static_cast<TickerText *>(_tickerText)->show(TextShape{QPointF(0, 0), _ticker->text, style, measured.ascent},
                                                     scale);
        _placeTicker();
    }
    if (scrolled != _ticker.has_value())
        emit scrollsChanged();
}

void OverlayPreview::_lookNextSecond()
{
    if (!_second)
        return;
    // Off screen the timer stops; itemChange calls _onSecond, which re-arms it, when the item is
    // shown again.
    if (!isVisible() || !window()) {
        _second->stop();
        return;
    }
    using namespace std::chrono;
    // Aims at the next whole second: a clock 350 ms into its second waits 650 ms.
    const qint64 intoSecond = _graphics->controller().clock().now().time().msec();
    // _onSecond re-arms the timer after each firing, so every firing realigns to the clock's
    // seconds.
    _second->start(milliseconds(1000 - intoSecond), false);
}

void OverlayPreview::_onSecond()
{
    if (_graphics) {
        OverlayData data = _graphics->controller().previewData(_exampleAlert);
        // Texts are compared rather than data, so a second that changes nothing shown causes no
        // redraw.
        if (_textsOf(data) != _texts)
            _show(std::move(data));
    }
    _lookNextSecond();
}

void OverlayPreview::_placeTicker()
{
    if (!_ticker)
        return;
    const double scale = width() / _reference().width();
    // TickerLayout::x gives the text's position in reference pixels from the seconds, band width,
    // text width and speed; it is then scaled to item pixels.
    _tickerText->setX(TickerLayout::x(_seconds, _ticker->band.width(), _tickerWidth, _ticker->pxPerSecond) * scale);
}

void OverlayPreview::paint(QPainter *painter)
{
    // The scale is derived from the width, so nothing is drawn at zero width.
    if (width() <= 0)
        return;
    const QSize reference = _reference();
    painter->save();
    const double scale = width() / reference.width();
    painter->scale(scale, scale);
    // The sky goes first, so the graphics lie over it.
    paintSky(*painter, reference);
    if (_graphics && _data)
        previewPainter(_graphics->controller(), *_data).paint(*painter, reference);
    painter->restore();
}

void OverlayPreview::paintSky(QPainter &painter, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    // The stops at 0.72 and 0.73 make a sharp edge where the sky meets the ground.
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor::fromRgba(0xFF4E5D6C));
    sky.setColorAt(0.45, QColor::fromRgba(0xFF26303B));
    sky.setColorAt(0.72, QColor::fromRgba(0xFF3B4A57));
    sky.setColorAt(0.73, QColor::fromRgba(0xFF4A5A33));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    QPainterPath clouds(QPointF(0, 0.62 * h));
    // Points at steps of one twelfth of the width, from the left edge to the right.
    for (int step = 0; step * w / 12 <= w; ++step) {
        const double x = step * w / 12;
        // The absolute sine over three half-periods makes three humps, putting the cloud edge
        // between 30 and 70 reference pixels above 0.62 of the height.
        clouds.lineTo(x, 0.62 * h - 30 - 40 * std::abs(std::sin(3 * std::numbers::pi * x / w)));
    }
    // Closing the path along the top edge fills everything above the cloud line.
    clouds.lineTo(w, 0);
    clouds.lineTo(0, 0);
    clouds.closeSubpath();
    painter.fillPath(clouds, QColor::fromRgba(0x551B222A));

    // The ground fills the lower 27 percent, with a darker strip 3 pixels high along its top.
    painter.fillRect(QRectF(0, 0.73 * h, w, 0.27 * h), QColor::fromRgba(0xFF3F4F2A));
    painter.fillRect(QRectF(0, 0.73 * h, w, 3), QColor::fromRgba(0xFF2C3620));
}

} // namespace beamup
