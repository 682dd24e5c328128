#pragma once

#include "models/overlay_data.h"
#include "models/overlay_style.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <variant>

namespace beamup {

// How one piece of graphics text looks.
struct TextStyle {
    OverlayFont font = OverlayFont::clean;
    // Font size in pixels, fractions kept.
    double size = 14;
    // 0xAARRGGBB.
    quint32 color = 0xFFFFFFFF;
    // The colour of a blurred drop shadow (the minimal layout's), or none.
    std::optional<quint32> shadow{};
    // Extra space after each letter, in pixels.
    double letterSpacing = 0;

    // The shadow's offset right and down, and its blur radius (twice the blur's standard deviation).
    [[nodiscard]] double shadowOffset() const { return 0.06 * size; }
    [[nodiscard]] double shadowBlur() const { return 0.18 * size; }

    friend bool operator==(const TextStyle &, const TextStyle &) = default;
};

// A rectangle filled in one colour; corners rounded by `radius` when it is above 0.
struct FillShape {
    QRectF rect;
    double radius = 0;
    quint32 color = 0;
};

// A rounded panel with an accent stripe down one side that follows its rounded corners.
struct PanelShape {
    QRectF rect;
    double radius = 0;
    quint32 color = 0;
    // The stripe's rectangle before it is cut to the panel's rounded outline.
    QRectF stripe;
    quint32 stripeColor = 0;
};

// One line of text, already cut to its room, drawn with its top-left corner at `topLeft`.
struct TextShape {
    QPointF topLeft;
    QString text;
    TextStyle style;
    // From the top of the line to its baseline.
    double ascent = 0;
    // Nothing outside it is drawn (the ticker's band).
    std::optional<QRectF> clip{};
};

// The warning sign of the alert badge: a triangle with an exclamation mark.
struct IconShape {
    QRectF rect;
    quint32 sign = 0;
    quint32 mark = 0;
};

// The logo, scaled into `rect`.
struct ImageShape {
    QRectF rect;
};

using OverlayShape = std::variant<FillShape, PanelShape, TextShape, IconShape, ImageShape>;

// One graphics picture laid out as plain values, in drawing order: what the painter measured and
// placed, before anything is drawn.
struct OverlayScene {
    QSize size;
    QList<OverlayShape> shapes;
    // Where the top corners' items start (the top strip's height, else 0).
    double top = 0;
    // The height kept free at the bottom (the ticker band and the lower-third panel).
    double bottom = 0;

    // The shapes of one kind, in drawing order.
    template <typename T>
    [[nodiscard]] QList<T> all() const
    {
        QList<T> found;
        for (const OverlayShape &shape : shapes)
            if (const T *one = std::get_if<T>(&shape))
                found << *one;
        return found;
    }
};

} // namespace beamup
