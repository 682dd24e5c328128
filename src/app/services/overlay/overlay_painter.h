#pragma once

#include "models/overlay_data.h"
#include "models/overlay_style.h"
#include "services/overlay/overlay_scene.h"
#include "services/overlay/text_line.h"

#include <QImage>
#include <QSize>

#include <optional>

class QPainter;

namespace beamup {

// Draws the broadcast graphics of one moment in one of the four layouts: name, place, speed,
// clock with date and zone, time on air, logo, the most severe alert as a badge, and the ticker's
// band. Made anew for every picture. All lengths are pixels of the picture; y grows downwards.
//
// `layout` measures and places everything as plain values; `paint` draws what `layout` gives.
// Without ticker time the band is drawn without its text: the encoder scrolls that text itself
// from `ticker`. A preview passes the seconds of its animation to have the text drawn as well.
class OverlayPainter {
public:
    // The scale of a picture: u is 1 at 1280 × 720 (0.82 of that on an upright picture), k is u
    // times the style's text scale, m the margin.
    struct Scale {
        bool upright = false;
        double u = 1;
        double k = 1;
        double m = 22;
    };

    // `logo` may be null (no logo loaded). Reals of the style outside their limits are clamped.
    OverlayPainter(const OverlayStyle &style, OverlayData data, QImage logo = {});

    [[nodiscard]] OverlayScene layout(QSize size, std::optional<double> tickerSeconds = {}) const;
    void paint(QPainter &painter, QSize size, std::optional<double> tickerSeconds = {}) const;
    // The picture on a transparent 96 dpi canvas of exactly `size`.
    [[nodiscard]] QImage image(QSize size) const;
    // Draws a laid-out scene; `logo` fills the scene's image shapes.
    static void draw(QPainter &painter, const OverlayScene &scene, const QImage &logo);

    // The ticker of a picture of `size`: none when neither alerts nor a message are on; with
    // alerts on and nothing to scroll, a layout without text.
    [[nodiscard]] std::optional<TickerLayout> ticker(QSize size) const;

    [[nodiscard]] static bool upright(QSize size);
    [[nodiscard]] static Scale scale(QSize size, double textScale);
    // Relative luminance (WCAG 2.0) of an ARGB colour, alpha ignored.
    [[nodiscard]] static double luminance(quint32 color);
    // The text colour to use on a background of `color`: near-black on light, white on dark.
    [[nodiscard]] static quint32 onColor(quint32 color);
    // The colour with its alpha set to `opacity` (0 to 1).
    [[nodiscard]] static quint32 withAlpha(quint32 color, double opacity);

    [[nodiscard]] const OverlayStyle &style() const { return _style; }
    [[nodiscard]] bool isMinimal() const { return _style.layout == OverlayLayout::minimal; }
    // The panel colour at the style's opacity.
    [[nodiscard]] quint32 panelColor() const;
    // A rounded panel with its accent stripe (left or right); nothing in the minimal layout.
    void panel(OverlayScene &scene, const QRectF &rect, double u, bool stripeLeft = true) const;
    // The style of a text of the graphics in `color` at `size` pixels; with a shadow in the
    // minimal layout.
    [[nodiscard]] TextStyle textStyle(quint32 color, double size) const;

private:
    struct Texts;
    struct Corners;

    [[nodiscard]] Texts _texts(const Scale &scale, QSize size) const;
    [[nodiscard]] std::optional<WeatherAlert> _topAlert() const;
    [[nodiscard]] quint32 _alertColor(const WeatherAlert &alert) const;
    [[nodiscard]] std::optional<TextLine> _timerLine(double size) const;
    void _paintTickerBand(OverlayScene &scene, const TickerLayout &ticker, const Scale &scale,
                          std::optional<double> tickerSeconds) const;
    [[nodiscard]] double _paintBottomBar(OverlayScene &scene, const Scale &scale, const TextBlock &left,
                                         const TextBlock &right, double bottomEdge) const;
    [[nodiscard]] double _paintTopBar(OverlayScene &scene, const Scale &scale, const QList<QList<TextRun>> &left,
                                      const QList<QList<TextRun>> &right) const;
    void _lowerThird(OverlayScene &scene, const Scale &scale, const Texts &texts) const;
    void _topBar(OverlayScene &scene, const Scale &scale, const Texts &texts) const;
    void _cards(const Scale &scale, const Texts &texts, Corners &corners) const;

    OverlayStyle _style;
    OverlayData _data;
    QImage _logo;
};

} // namespace beamup
