/*
 * Builds the three kinds of corner item and emits their shapes into an OverlayScene. Each item can
 * report its size before it is placed: the card and logo work it out from their constructor's
 * arguments, and the badge from text it measures in its constructor. A card hands its panel and
 * stripe to the shared OverlayPainter and its text to its TextBlock. A badge pushes a fill, an
 * icon and a text shape itself, and a logo pushes one image shape. A card holds a reference to the
 * painter, which must outlive it.
 */
#include "services/overlay/corner_item.h"

#include "services/overlay/overlay_painter.h"

#include <algorithm>

namespace beamup {

// `k` scales the paddings and `u` the stripe; in the minimal layout all three are 0, so the card
// takes exactly the block's size.
CardItem::CardItem(TextBlock block, const OverlayPainter &painter, double k, double u)
    : _block(std::move(block))
    , _painter(painter)
    , _u(u)
    , _padX(painter.isMinimal() ? 0 : 14 * k)
    , _padY(painter.isMinimal() ? 0 : 8 * k)
    , _stripe(painter.isMinimal() ? 0 : 5 * u)
{
}

QSizeF CardItem::size() const
{
    // The stripe adds width only. For example, a 200×40 block with k=1 and u=2 gives 200+28+10 =
    // 238 by 40+16 = 56.
    return QSizeF(_block.width() + 2 * _padX + _stripe, _block.height() + 2 * _padY);
}

void CardItem::place(OverlayScene &scene, QPointF offset, bool rightHand) const
{
    const bool stripeLeft = !rightHand;
    _painter.panel(scene, QRectF(offset, size()), _u, stripeLeft);
    // The text moves past the stripe only when the stripe is on the left, which is in a left-hand
    // corner; otherwise it starts right after the padding.
    _block.place(scene, QPointF(offset.x() + _padX + (stripeLeft ? _stripe : 0), offset.y() + _padY),
                 _block.width());
}

BadgeItem::BadgeItem(QString text, quint32 color, double fontSize, OverlayFont font)
    : _text(std::move(text))
    , _color(color)
    , _fontSize(fontSize)
    , _style{.font = font, .size = fontSize, .color = OverlayPainter::onColor(color), .letterSpacing = 0.04 * fontSize}
    , _measured(TextMetrics::of(_style, _text))
{
}

double BadgeItem::_icon() const
{
    // The icon scales with the measured text height rather than the font size, and is drawn 1.1
    // times as wide as this.
    return 0.8 * _measured.height;
}

QSizeF BadgeItem::size() const
{
    // The 1.5 font sizes cover the left margin, the gap after the icon and the right margin; the
    // height adds a quarter font size above and below the text.
    return QSizeF(_measured.width + _icon() + 1.5 * _fontSize, _measured.height + 0.5 * _fontSize);
}

void BadgeItem::place(OverlayScene &scene, QPointF offset, bool) const
{
    const QRectF badge(offset, size());
    scene.shapes << FillShape{badge, 0.18 * badge.height(), _color};
    const double icon = _icon();
    const QRectF iconRect(badge.left() + 0.5 * _fontSize, badge.top() + (badge.height() - icon) / 2, 1.1 * icon, icon);
    scene.shapes << IconShape{iconRect, OverlayPainter::onColor(_color), _color};
    scene.shapes << TextShape{QPointF(iconRect.right() + 0.45 * _fontSize, badge.top() + 0.25 * _fontSize), _text,
                              _style, _measured.ascent};
}

LogoItem::LogoItem(QSize image, double maxHeight, double widthLimit, double heightLimit)
{
    double height = std::min(maxHeight, heightLimit);
    // Taking the larger of the height and 1 keeps a zero-height image from dividing by zero.
    const double aspect = double(image.width()) / std::max(image.height(), 1);
    double width = height * aspect;
    // When the width at the allowed height is too wide, the width limit wins and the height
    // follows from the aspect. For example, a 400×100 image with maxHeight 60, heightLimit 80 and
    // widthLimit 200 gives height 60 and width 240, which is over 200, so the result is 200 by 50.
    if (width > widthLimit) {
        width = widthLimit;
        height = aspect > 0 ? widthLimit / aspect : 0;
    }
    _size = QSizeF(width, height);
}

void LogoItem::place(OverlayScene &scene, QPointF offset, bool) const
{
    scene.shapes << ImageShape{QRectF(offset, _size)};
}

} // namespace beamup
