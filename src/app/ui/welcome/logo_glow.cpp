/*
 * Renders a blurred glow around a rounded square on a worker thread and paints the finished image
 * centred in the item. Any change of a shape value or of the item's size calls `_remake`, which
 * starts `draw` on QtConcurrent through the `_making` watcher. A change that comes while a picture
 * is being made only sets `_remakeDue`; the watcher's finished handler then starts again instead
 * of keeping the outdated result. `ready` is false from each `_remake` until a picture for the
 * latest values is in place.
 */
#include "ui/welcome/logo_glow.h"

#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <vector>

namespace beamup {

namespace {

// One pass of a box blur of `radius` over every row (or, with `columns`, every column) of a
// `width` × `height` coverage map.
void boxBlur(std::vector<float> &values, int width, int height, int radius, bool columns)
{
    if (radius <= 0)
        return;
    const int lines = columns ? width : height;
    const int length = columns ? height : width;
    // Maps (line, i) to the row-major index: for columns, `line` is x and `i` is y.
    const auto at = [&](int line, int i) -> float & {
        return columns ? values[static_cast<size_t>(i) * width + line] : values[static_cast<size_t>(line) * width + i];
    };
    // The divisor is always the full window, so pixels outside the picture count as zero and edges
    // fade; with radius 1, span is 3 and the first pixel becomes (v0 + v1) / 3.
    const float span = 2.0F * radius + 1.0F;
    // A copy of the line, because writing in place would overwrite pixels that `leave` still
    // subtracts later.
    std::vector<float> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i)
            line[i] = at(l, i);
        // The running sum of the window around i; outside the picture counts as empty.
        float sum = 0;
        // The window for i = 0 covers 0..radius, clipped when the line is shorter.
        for (int i = 0; i <= std::min(radius, length - 1); ++i)
            sum += line[i];
        // After writing i, the window slides to i + 1: it adds i + radius + 1 and drops i -
        // radius.
        for (int i = 0; i < length; ++i) {
            at(l, i) = sum / span;
            const int enter = i + radius + 1;
            const int leave = i - radius;
            if (enter < length)
                sum += line[enter];
            if (leave >= 0)
                sum -= line[leave];
        }
    }
}

} // namespace

LogoGlow::LogoGlow(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    // A pending change throws this result away and starts again, so `ready` never reports a
    // picture for outdated values.
    connect(&_making, &QFutureWatcherBase::finished, this, [this] {
        if (_remakeDue) {
            _remake();
            return;
        }
        _picture = _making.result();
        update();
        _setReady(true);
    });
    connect(this, &LogoGlow::shapeChanged, this, &LogoGlow::_remake);
}

LogoGlow::~LogoGlow()
{
    // Disconnecting first keeps the finished handler from running on an item being destroyed; the
    // wait keeps the worker from outliving the watcher.
    _making.disconnect(this);
    _making.waitForFinished();
}

void LogoGlow::setShapeSize(int size)
{
    // An unchanged value emits nothing and so starts no remake.
    if (size == _shape.size)
        return;
    _shape.size = size;
    emit shapeChanged();
}

void LogoGlow::setShapeRadius(int radius)
{
    if (radius == _shape.radius)
        return;
    _shape.radius = radius;
    emit shapeChanged();
}

void LogoGlow::setSpread(qreal spread)
{
    if (qFuzzyCompare(spread, _shape.spread))
        return;
    _shape.spread = spread;
    emit shapeChanged();
}

void LogoGlow::setBlur(qreal blur)
{
    if (qFuzzyCompare(blur, _shape.blur))
        return;
    _shape.blur = blur;
    emit shapeChanged();
}

void LogoGlow::setColor(const QColor &color)
{
    if (color == _shape.color)
        return;
    _shape.color = color;
    emit shapeChanged();
}

QImage LogoGlow::draw(const QSize &box, const Shape &shape)
{
    QImage picture(box, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // An empty box or a size of zero or less gives a fully transparent picture.
    if (box.isEmpty() || shape.size <= 0)
        return picture;

    // How much of each pixel the grown square covers.
    QImage mask(box, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        // Spread grows the side on both sides and the corner radius by the same amount, keeping
        // the outline parallel; size 100, radius 20, spread 10 gives a 120 square with 30 corners.
        const qreal side = shape.size + 2 * shape.spread;
        const QRectF square((box.width() - side) / 2, (box.height() - side) / 2, side, side);
        QPainterPath path;
        path.addRoundedRect(square, shape.radius + shape.spread, shape.radius + shape.spread);
        painter.fillPath(path, Qt::black);
    }
    const int width = box.width();
    const int height = box.height();
    std::vector<float> coverage(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar *row = mask.constScanLine(y);
        for (int x = 0; x < width; ++x)
            coverage[static_cast<size_t>(y) * width + x] = row[x] / 255.0F;
    }

    // Three box blurs come close to a Gaussian; each box is as wide as the deviation asks.
    const double deviation = shape.blur / 2;
    // With blur 20, deviation is 10, sqrt(401) ≈ 20.02, so (20.02 - 1) / 2 ≈ 9.51 rounds to radius
    // 10, a box 21 wide; blur 0 gives radius 0 and no blur.
    const int radius = static_cast<int>(std::lround((std::sqrt(4.0 * deviation * deviation + 1.0) - 1.0) / 2.0));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(coverage, width, height, radius, false);
        boxBlur(coverage, width, height, radius, true);
    }

    const QRgb colour = shape.color.rgba();
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Clamped because float sums can drift past 1; the colour's own alpha scales the
            // coverage.
            const float alpha = std::clamp(coverage[static_cast<size_t>(y) * width + x], 0.0F, 1.0F) * qAlpha(colour) / 255.0F;
            // Premultiplied to match the picture's format.
            row[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), static_cast<int>(std::lround(alpha * 255))));
        }
    }
    return picture;
}

void LogoGlow::paint(QPainter *painter)
{
    if (_picture.isNull())
        return;
    // The picture is made at the ceiling of the item's size, so it can be up to a pixel larger and
    // is centred.
    const QRectF target((width() - _picture.width()) / 2, (height() - _picture.height()) / 2, _picture.width(),
                        _picture.height());
    painter->drawImage(target, _picture);
}

void LogoGlow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only a change of size remakes the picture; moving the item does not.
    if (newGeometry.size() != oldGeometry.size())
        _remake();
}

void LogoGlow::_remake()
{
    // Set false at once: the picture still drawn is for the old values.
    _setReady(false);
    if (_making.isRunning()) {
        _remakeDue = true;
        return;
    }
    _remakeDue = false;
    // Rounded up so a fractional item size is fully covered.
    const QSize box(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
    // QtConcurrent::run copies `box` and `_shape`, so later changes don't reach the job under way.
    _making.setFuture(QtConcurrent::run(&LogoGlow::draw, box, _shape));
}

void LogoGlow::_setReady(bool ready)
{
    if (ready == _ready)
        return;
    _ready = ready;
    emit readyChanged();
}

} // namespace beamup
