#include "ui/graphics/overlay_preview.h"

#include "services/overlay/overlay_painter.h"
#include "services/overlay/overlay_scene.h"
#include "services/overlay/text_line.h"
#include "state/overlay_controller.h"
#include "ui/graphics/overlay_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace beamup {

namespace {

// The ticker's text drawn once, at its scale: the preview moves it.
class TickerText final : public QQuickPaintedItem {
public:
    using QQuickPaintedItem::QQuickPaintedItem;

    void show(TextShape text, double scale)
    {
        _text = std::move(text);
        _scale = scale;
        update();
    }

    void paint(QPainter *painter) override
    {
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
    if (_graphics)
        connect(_graphics, &OverlayView::changed, this, &OverlayPreview::_redraw);
    emit graphicsChanged();
    _redraw();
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
    if (_seconds == seconds)
        return;
    _seconds = seconds;
    emit secondsChanged();
    _placeTicker();
}

void OverlayPreview::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        _redraw();
}

QSize OverlayPreview::_reference() const { return _upright ? QSize(720, 1280) : QSize(1280, 720); }

void OverlayPreview::_redraw()
{
    update();
    const bool scrolled = _ticker.has_value();
    _ticker.reset();
    if (_graphics && width() > 0) {
        const OverlayController &controller = _graphics->controller();
        OverlayStyle style = controller.style();
        style.enabled = true;
        const OverlayPainter graphics(style, controller.previewData(_exampleAlert), controller.logo());
        if (std::optional<TickerLayout> ticker = graphics.ticker(_reference()); ticker && ticker->active())
            _ticker = std::move(ticker);
    }
    _band->setVisible(_ticker.has_value());
    if (_ticker) {
        const double scale = width() / _reference().width();
        const TextStyle style{.font = _ticker->font, .size = double(_ticker->fontSize), .color = _ticker->color};
        const TextMetrics measured = TextMetrics::of(style, _ticker->text);
        _tickerWidth = measured.width;
        const QRectF band(_ticker->band);
        _band->setPosition(band.topLeft() * scale);
        _band->setSize(band.size() * scale);
        _tickerText->setY((_ticker->textY - band.top()) * scale);
        _tickerText->setSize(QSizeF(std::ceil(measured.width * scale) + 1, std::ceil(measured.height * scale) + 1));
        static_cast<TickerText *>(_tickerText)->show(TextShape{QPointF(0, 0), _ticker->text, style, measured.ascent},
                                                     scale);
        _placeTicker();
    }
    if (scrolled != _ticker.has_value())
        emit scrollsChanged();
}

void OverlayPreview::_placeTicker()
{
    if (!_ticker)
        return;
    const double scale = width() / _reference().width();
    _tickerText->setX(TickerLayout::x(_seconds, _ticker->band.width(), _tickerWidth, _ticker->pxPerSecond) * scale);
}

void OverlayPreview::paint(QPainter *painter)
{
    if (width() <= 0)
        return;
    const QSize reference = _reference();
    painter->save();
    const double scale = width() / reference.width();
    painter->scale(scale, scale);
    paintSky(*painter, reference);
    if (_graphics) {
        const OverlayController &controller = _graphics->controller();
        OverlayStyle style = controller.style();
        style.enabled = true;
        const OverlayPainter graphics(style, controller.previewData(_exampleAlert), controller.logo());
        graphics.paint(*painter, reference);
    }
    painter->restore();
}

void OverlayPreview::paintSky(QPainter &painter, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor::fromRgba(0xFF4E5D6C));
    sky.setColorAt(0.45, QColor::fromRgba(0xFF26303B));
    sky.setColorAt(0.72, QColor::fromRgba(0xFF3B4A57));
    sky.setColorAt(0.73, QColor::fromRgba(0xFF4A5A33));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    QPainterPath clouds(QPointF(0, 0.62 * h));
    for (int step = 0; step * w / 12 <= w; ++step) {
        const double x = step * w / 12;
        clouds.lineTo(x, 0.62 * h - 30 - 40 * std::abs(std::sin(3 * std::numbers::pi * x / w)));
    }
    clouds.lineTo(w, 0);
    clouds.lineTo(0, 0);
    clouds.closeSubpath();
    painter.fillPath(clouds, QColor::fromRgba(0x551B222A));

    painter.fillRect(QRectF(0, 0.73 * h, w, 0.27 * h), QColor::fromRgba(0xFF3F4F2A));
    painter.fillRect(QRectF(0, 0.73 * h, w, 3), QColor::fromRgba(0xFF2C3620));
}

} // namespace beamup
