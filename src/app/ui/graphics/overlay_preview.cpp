#include "ui/graphics/overlay_preview.h"

#include "services/overlay/overlay_painter.h"
#include "state/overlay_controller.h"
#include "ui/graphics/overlay_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace beamup {

OverlayPreview::OverlayPreview(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void OverlayPreview::setGraphics(OverlayView *graphics)
{
    if (_graphics == graphics)
        return;
    if (_graphics)
        disconnect(_graphics, nullptr, this, nullptr);
    _graphics = graphics;
    if (_graphics)
        connect(_graphics, &OverlayView::changed, this, [this] { update(); });
    emit graphicsChanged();
    update();
}

void OverlayPreview::setUpright(bool upright)
{
    if (_upright == upright)
        return;
    _upright = upright;
    emit uprightChanged();
    update();
}

void OverlayPreview::setExampleAlert(bool exampleAlert)
{
    if (_exampleAlert == exampleAlert)
        return;
    _exampleAlert = exampleAlert;
    emit exampleAlertChanged();
    update();
}

void OverlayPreview::setSeconds(double seconds)
{
    if (_seconds == seconds)
        return;
    _seconds = seconds;
    emit secondsChanged();
    update();
}

void OverlayPreview::paint(QPainter *painter)
{
    const QSize reference = _upright ? QSize(720, 1280) : QSize(1280, 720);
    if (width() <= 0)
        return;
    painter->save();
    const double scale = width() / reference.width();
    painter->scale(scale, scale);
    paintSky(*painter, reference);
    if (_graphics) {
        const OverlayController &controller = _graphics->controller();
        OverlayStyle style = controller.style();
        style.enabled = true;
        const OverlayPainter graphics(style, controller.previewData(_exampleAlert), controller.logo());
        graphics.paint(*painter, reference, _seconds);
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
