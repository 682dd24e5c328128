#pragma once

#include "services/overlay/overlay_scene.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

namespace beamup {

// The single-line measure of a text: its advance, its line height (ascent + descent, no leading)
// and the distance from its top to its baseline. Measured for a 96 dpi picture, where a pixel of
// font size is a pixel of the picture.
struct TextMetrics {
    double width = 0;
    double height = 0;
    double ascent = 0;

    [[nodiscard]] static TextMetrics of(const TextStyle &style, const QString &text);
    // The text cut to `width` with a trailing "…" when it is wider.
    [[nodiscard]] static QString elided(const TextStyle &style, const QString &text, double width);
    // The font of a style for a device of `dpi` dots per inch.
    [[nodiscard]] static QFont font(const TextStyle &style, int dpi = 96);
};

// One piece of text; with a background it is drawn as a pill around the text.
struct TextRun {
    QString text;
    TextStyle style;
    std::optional<quint32> background{};

    // The pill's padding across and down; 0 without a background.
    [[nodiscard]] double padX() const { return background ? 0.45 * style.size : 0; }
    [[nodiscard]] double padY() const { return background ? 0.12 * style.size : 0; }
};

// Runs side by side on one baseline, measured once so that sizes and drawing agree.
class TextLine {
public:
    explicit TextLine(QList<TextRun> runs = {});

    [[nodiscard]] double width() const;
    [[nodiscard]] double height() const;
    [[nodiscard]] bool isEmpty() const { return _runs.isEmpty(); }
    [[nodiscard]] const QList<TextRun> &runs() const { return _runs; }

    // Places the runs from `origin` leftwards to right within `widthLimit`: a run that does not
    // fit is cut with "…", and no run is placed once not even a pill's padding fits.
    void place(OverlayScene &scene, QPointF origin, double widthLimit) const;

private:
    QList<TextRun> _runs;
    QList<TextMetrics> _measured;
};

// Lines stacked downwards, optionally aligned to the block's right edge.
class TextBlock {
public:
    TextBlock(QList<TextLine> lines, bool rightAligned);

    [[nodiscard]] double width() const;
    [[nodiscard]] double height() const;
    [[nodiscard]] bool isEmpty() const { return _lines.isEmpty(); }
    [[nodiscard]] const QList<TextLine> &lines() const { return _lines; }

    // Places the lines from `origin` down within `widthLimit`; `forceLeft` puts every line at the
    // left edge even in a right-aligned block.
    void place(OverlayScene &scene, QPointF origin, double widthLimit, bool forceLeft = false) const;

private:
    QList<TextLine> _lines;
    bool _rightAligned = false;
};

} // namespace beamup
