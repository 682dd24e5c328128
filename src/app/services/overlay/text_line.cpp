/*
 * Measures styled text runs and turns them into shapes in an OverlayScene. TextMetrics measures
 * against one shared 1×1 image, and TextLine measures each run once when it is built, so its width
 * and height agree with what place draws. place puts every run of a line on one common baseline
 * and cuts runs that run past the width limit. TextBlock stacks lines downwards and, when
 * right-aligned, lines each one up with the right edge of the narrower of its widest line and the
 * limit.
 */
#include "services/overlay/text_line.h"

#include "services/overlay/overlay_fonts.h"

#include <QFontMetricsF>
#include <QImage>

#include <algorithm>

namespace beamup {

namespace {

// Measures at 96 dpi, as the pictures are drawn.
const QPaintDevice &measuringDevice()
{
    // Built once, on first use. 3780 dots per meter is 3780 × 0.0254 ≈ 96 dpi, so a font size
    // given in pixels measures as that many picture pixels.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return device;
}

QFontMetricsF metrics(const TextStyle &style)
{
    // QFontMetricsF takes a non-const device pointer, so the shared const image has to be cast.
    return QFontMetricsF(TextMetrics::font(style), const_cast<QPaintDevice *>(&measuringDevice()));
}

} // namespace

QFont TextMetrics::font(const TextStyle &style, int dpi)
{
    QFont font = OverlayFonts::font(style.font, style.size, dpi);
    // The spacing is absolute, in pixels. Zero leaves the font's default spacing untouched.
    if (style.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return font;
}

TextMetrics TextMetrics::of(const TextStyle &style, const QString &text)
{
    const QFontMetricsF measure = metrics(style);
    return TextMetrics{.width = measure.horizontalAdvance(text), .height = measure.height(), .ascent = measure.ascent()};
}

QString TextMetrics::elided(const TextStyle &style, const QString &text, double width)
{
    return metrics(style).elidedText(text, Qt::ElideRight, width);
}

TextLine::TextLine(QList<TextRun> runs)
    : _runs(std::move(runs))
{
    // `_measured` holds one entry per run, at the same index as `_runs`. width, height and place
    // all index both lists together.
    for (const TextRun &run : _runs)
        _measured << TextMetrics::of(run.style, run.text);
}

double TextLine::width() const
{
    double total = 0;
    for (qsizetype i = 0; i < _runs.size(); ++i)
        total += _measured.at(i).width + 2 * _runs.at(i).padX();
    return total;
}

double TextLine::height() const
{
    double tallest = 0;
    for (qsizetype i = 0; i < _runs.size(); ++i)
        tallest = std::max(tallest, _measured.at(i).height + 2 * _runs.at(i).padY());
    return tallest;
}

void TextLine::place(OverlayScene &scene, QPointF origin, double widthLimit) const
{
    double baseline = 0;
    for (qsizetype i = 0; i < _runs.size(); ++i)
        baseline = std::max(baseline, _measured.at(i).ascent + _runs.at(i).padY());

    double x = origin.x();
    for (qsizetype i = 0; i < _runs.size(); ++i) {
        const TextRun &run = _runs.at(i);
        const double padX = run.padX();
        const double padY = run.padY();
        // This is the width left for text once both paddings are taken out. When it reaches 0,
        // this run and every later one are dropped.
        const double room = origin.x() + widthLimit - x - 2 * padX;
        if (room <= 0)
            break;
        TextMetrics measured = _measured.at(i);
        QString text = run.text;
        if (measured.width > room) {
            text = TextMetrics::elided(run.style, text, room);
            // The cut text is measured again, so its pill and its advance match what is drawn.
            measured = TextMetrics::of(run.style, text);
        }
        // Picks the top so that the text's baseline, at y + padY + ascent, falls on origin.y +
        // baseline.
        const double y = origin.y() + baseline - (measured.ascent + padY);
        if (run.background) {
            const QRectF pill(x, y, measured.width + 2 * padX, measured.height + 2 * padY);
            // The corner radius is 22% of the pill's height.
            scene.shapes << FillShape{pill, 0.22 * pill.height(), *run.background};
        }
        scene.shapes << TextShape{QPointF(x + padX, y + padY), text, run.style, measured.ascent};
        x += measured.width + 2 * padX;
    }
}

TextBlock::TextBlock(QList<TextLine> lines, bool rightAligned)
    : _lines(std::move(lines))
    , _rightAligned(rightAligned)
{
}

double TextBlock::width() const
{
    double widest = 0;
    for (const TextLine &line : _lines)
        widest = std::max(widest, line.width());
    return widest;
}

double TextBlock::height() const
{
    double total = 0;
    for (const TextLine &line : _lines)
        total += line.height();
    return total;
}

void TextBlock::place(OverlayScene &scene, QPointF origin, double widthLimit, bool forceLeft) const
{
    // The block is never wider than its widest line, so right-aligned lines line up with that
    // width rather than with the whole limit.
    const double room = std::min(width(), widthLimit);
    double y = origin.y();
    for (const TextLine &line : _lines) {
        const double x = _rightAligned && !forceLeft ? origin.x() + room - std::min(line.width(), room) : origin.x();
        line.place(scene, QPointF(x, y), room);
        y += line.height();
    }
}

} // namespace beamup
