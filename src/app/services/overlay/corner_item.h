#pragma once

#include "services/overlay/overlay_scene.h"
#include "services/overlay/text_line.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

namespace beamup {

class OverlayPainter;

// Something that stands in a corner of the picture, stacked with the others of its corner.
class CornerItem {
public:
    virtual ~CornerItem() = default;

    [[nodiscard]] virtual QSizeF size() const = 0;
    // Places the item with its top-left corner at `offset`; `rightHand` says it stands in a
    // right-hand corner.
    virtual void place(OverlayScene &scene, QPointF offset, bool rightHand) const = 0;
};

// A block of text on a panel, the accent stripe on the side away from the picture's edge. In the
// minimal layout the card is the bare block.
class CardItem : public CornerItem {
public:
    CardItem(TextBlock block, const OverlayPainter &painter, double k, double u);

    [[nodiscard]] QSizeF size() const override;
    void place(OverlayScene &scene, QPointF offset, bool rightHand) const override;

private:
    TextBlock _block;
    const OverlayPainter &_painter;
    double _u;
    // Paddings across and down, and the stripe's width; all 0 in the minimal layout.
    double _padX;
    double _padY;
    double _stripe;
};

// The most severe weather alert: a warning sign and the event's name on the alert's colour.
class BadgeItem : public CornerItem {
public:
    BadgeItem(QString text, quint32 color, double fontSize, OverlayFont font);

    [[nodiscard]] QSizeF size() const override;
    void place(OverlayScene &scene, QPointF offset, bool rightHand) const override;

private:
    [[nodiscard]] double _icon() const;

    QString _text;
    quint32 _color;
    double _fontSize;
    TextStyle _style;
    TextMetrics _measured;
};

// The user's logo, scaled to a height within its limits, its aspect ratio kept.
class LogoItem : public CornerItem {
public:
    LogoItem(QSize image, double maxHeight, double widthLimit, double heightLimit);

    [[nodiscard]] QSizeF size() const override { return _size; }
    void place(OverlayScene &scene, QPointF offset, bool rightHand) const override;

private:
    QSizeF _size;
};

} // namespace beamup
