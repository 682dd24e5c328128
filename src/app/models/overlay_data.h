#pragma once

#include <QRect>
#include <QString>

namespace beamup {

// The scrolling ticker of one graphics picture, as the painter lays it out and the encoder draws
// it: the band itself is in the picture; the encoder draws the moving text over it.
struct TickerLayout {
    // The band at the bottom of the picture, full width.
    QRect band;
    // The ticker text; may be empty.
    QString text;
    // Font size in pixels.
    int fontSize = 0;
    // The top of the text line in pixels.
    int textY = 0;
    // The font's ascent at `fontSize` in pixels: the text's baseline stands at textY + ascent.
    int ascent = 0;
    // Text colour, 32-bit ARGB.
    quint32 color = 0xffffffff;
    // Scroll speed in pixels per second.
    double pxPerSecond = 0;

    [[nodiscard]] bool active() const { return !text.isEmpty(); }

    friend bool operator==(const TickerLayout &, const TickerLayout &) = default;
};

} // namespace beamup
