// Runs with TZ=America/Chicago (see CMakeLists.txt).
#include "overlay_fixture.h"

#include "services/overlay/corner_item.h"
#include "services/overlay/overlay_fonts.h"
#include "services/overlay/overlay_painter.h"
#include "services/overlay/overlay_png.h"
#include "services/overlay/overlay_renderer.h"
#include "services/overlay/overlay_source.h"
#include "services/overlay/text_line.h"
#include "task_await.h"

#include <QFile>
#include <QFontInfo>
#include <QRawFont>
#include <QTest>

#include <cmath>

using namespace beamup;
using namespace beamup::test;

namespace {

// The four picture sizes the layouts are checked at: two wide ones, one upright and one square,
// which scale() treats as neither wide nor upright.
const QSize kWide(1280, 720);
const QSize kFullHd(1920, 1080);
const QSize kTall(720, 1280);
const QSize kSquare(1000, 1000);

// Compares reals to a thousandth of a pixel.
bool near(double a, double b, double tolerance = 1e-3)
{
    return std::abs(a - b) <= tolerance;
}

// The right edge of a placed text is its left x plus the width measured with the shape's own
// style. Any letter spacing in that style is therefore counted.
double rightOf(const TextShape &shape)
{
    return shape.topLeft.x() + TextMetrics::of(shape.style, shape.text).width;
}

// The badge's background: the fill drawn just before its warning sign.
std::optional<FillShape> badgeOf(const OverlayScene &scene)
{
    // The loop starts at 1 because it reads the shape before each icon. std::get throws if that
    // shape is not a FillShape, so the helper relies on the badge fill coming directly before the
    // first icon.
    for (qsizetype i = 1; i < scene.shapes.size(); ++i)
        if (std::holds_alternative<IconShape>(scene.shapes.at(i)))
            return std::get<FillShape>(scene.shapes.at(i - 1));
    // No icon in the scene means no badge, and corners() compares this to whether alerts are on.
    return std::nullopt;
}

// How many rows of text there are: texts whose heights overlap stand in one row.
int rowsOf(QList<TextShape> texts)
{
    // Texts are sorted by their top edge so a row can be grown downward in a single pass.
    std::sort(texts.begin(), texts.end(),
              [](const TextShape &a, const TextShape &b) { return a.topLeft.y() < b.topLeft.y(); });
    int rows = 0;
    // Starting below any real top means the first text always opens a row, for any top at or above
    // -1.
    double bottom = -1;
    for (const TextShape &text : texts) {
        // A text opens a new row when its top is at or below the lowest bottom seen so far.
        // Otherwise it overlaps that row. Example: tops 0, 10 and 40 with heights 30, 20 and 10
        // give bottoms 30, 30 and 50, so the count is 2.
        if (text.topLeft.y() >= bottom - 1e-3)
            ++rows;
        // Taking the maximum keeps a short text in a row from pulling the row's bottom back up.
        bottom = std::max(bottom, text.topLeft.y() + TextMetrics::of(text.style, text.text).height);
    }
    return rows;
}

// Returns the first fill in scene order whose colour matches exactly, so two fills of one colour
// yield the earlier one.
std::optional<FillShape> fillOf(const OverlayScene &scene, quint32 color)
{
    for (const FillShape &fill : scene.all<FillShape>())
        if (fill.color == color)
            return fill;
    return std::nullopt;
}

// Every channel within `tolerance` of the expected straight-alpha colour.
bool looksLike(QRgb pixel, quint32 expected, int tolerance = 3)
{
    return std::abs(qAlpha(pixel) - qAlpha(expected)) <= tolerance && std::abs(qRed(pixel) - qRed(expected)) <= tolerance
        && std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

QString describe(QRgb pixel)
{
    // Prints the pixel as eight zero-padded hex digits, alpha first; opaque red reads "ffff0000".
    return QStringLiteral("%1").arg(pixel, 8, 16, QLatin1Char('0'));
}

// A style that is enabled but has the name, clock, timer, place and alerts all turned off. Each
// test then switches on only what it checks.
OverlayStyle bare()
{
    OverlayStyle style;
    style.enabled = true;
    style.showName = false;
    style.showClock = false;
    style.showTimer = false;
    style.location = LocationDetail::off;
    style.showAlerts = false;
    return style;
}

} // namespace

// Qt Test suite for overlay layout, drawing and frame caching. Each slot named x_data fills a
// table of rows, and QTest runs the slot x once per row, with QFETCH and QTEST reading that row's
// columns.
class TestOverlayPainter : public QObject {
    Q_OBJECT

private slots:
    // The six faces are built in, registered by the family the font database gives them, and cover
    // the characters of the ticker and the coordinates.
    void fonts_data()
    {
        QTest::addColumn<OverlayFont>("font");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("weight");
        // Only the clean face is expected at bold weight; the other five resolve at normal weight.
        QTest::newRow("clean") << OverlayFont::clean << "Lato" << int(QFont::Bold);
        QTest::newRow("news") << OverlayFont::news << "Anton" << int(QFont::Normal);
        QTest::newRow("tall") << OverlayFont::tall << "Bebas Neue" << int(QFont::Normal);
        QTest::newRow("sport") << OverlayFont::sport << "Russo One" << int(QFont::Normal);
        QTest::newRow("radar") << OverlayFont::radar << "Share Tech Mono" << int(QFont::Normal);
        QTest::newRow("heavy") << OverlayFont::heavy << "Archivo Black" << int(QFont::Normal);
    }
    void fonts()
    {
        QFETCH(OverlayFont, font);
        QFETCH(QString, family);
        QFETCH(int, weight);
        // The family the painter reports must be the one the font database registers for the
        // embedded bytes.
        QCOMPARE(OverlayFonts::family(font), family);
        // The embedded font bytes must match the asset file in the source tree byte for byte.
        const QString assets = qEnvironmentVariable("BEAMUP_SOURCE_DIR") + QStringLiteral("/src/app/");
        QFile file(assets + fontAsset(font));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(OverlayFonts::bytes(font), file.readAll());
        // Each font needs a licence file beside it, named from the part of the font file name
        // before the first '-', plus "-OFL.txt". A file "X-Bold.ttf" would need "X-OFL.txt".
        QVERIFY(QFile::exists(assets + QStringLiteral("assets/fonts/")
                              + fontFile(font).section(QLatin1Char('-'), 0, 0) + QStringLiteral("-OFL.txt")));

        // Loads the embedded bytes at 24 px and checks the glyphs the overlay prints. The bullet
        // joins location parts, the ellipsis ends cut lines and the degree sign appears in
        // coordinates.
        const QRawFont raw(OverlayFonts::bytes(font), 24);
        QVERIFY(raw.isValid());
        for (const char32_t c : {U'\u2022', U'\u2026', U'\u00b0', U'A', U'g'})
            QVERIFY2(raw.supportsCharacter(c), qPrintable(QStringLiteral("U+%1").arg(quint32(c), 4, 16)));

        // QFontInfo reports the font that actually resolves, so a fallback face or wrong weight
        // would show up here.
        const QFontInfo drawn(OverlayFonts::font(font, 24));
        QCOMPARE(drawn.family(), family);
        QCOMPARE(drawn.weight(), weight);
        QCOMPARE(drawn.pixelSize(), 24);
    }

    void scale_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("upright");
        QTest::addColumn<double>("u");
        QTest::addColumn<double>("m");
        QTest::addColumn<int>("fontSize");
        // In every row m is 22·u, and the ticker font is 24·u rounded. At 720p that is 24, at
        // 1080p 36, upright 24 × 0.82 = 19.68 → 20, and square 24 × 1.389 = 33.3 → 33.
        QTest::newRow("720p") << kWide << false << 1.0 << 22.0 << 24;
        QTest::newRow("1080p") << kFullHd << false << 1.5 << 33.0 << 36;
        QTest::newRow("upright") << kTall << true << 0.82 << 18.04 << 20;
        QTest::newRow("square") << kSquare << false << 1000 / 720.0 << 22 * 1000 / 720.0 << 33;
    }
    void scale()
    {
        QFETCH(QSize, size);
        QFETCH(double, u);
        QFETCH(double, m);
        // The second argument is 1.0 in every call in this suite.
        const OverlayPainter::Scale s = OverlayPainter::scale(size, 1.0);
        QTEST(s.upright, "upright");
        QVERIFY(near(s.u, u));
        QVERIFY(near(s.m, m));
        OverlayStyle style;
        // A non-blank message ensures the ticker exists whatever alerts are in force, so its font
        // size can be read.
        style.tickerMessage = QStringLiteral("x");
        QTEST(OverlayPainter(style, onTheRoad()).ticker(size)->fontSize, "fontSize");
    }

    // The ticker's layout: present when alerts or a message are on, active when there is text.
    void ticker_data()
    {
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<int>("alertCount");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("fontSize");
        // "  " is whitespace only and counts as blank. With no alerts in force the ticker is laid
        // out but has nothing to scroll. With no ticker the font size column is never read.
        QTest::newRow("alerts on, none in force") << true << 0 << "  " << 1.0 << kWide << true << false << 24;
        QTest::newRow("alerts off, blank message") << false << 3 << " " << 1.0 << kWide << false << false << 0;
        QTest::newRow("alerts off, a message") << false << 3 << "Hi" << 1.0 << kWide << true << true << 24;
        QTest::newRow("alerts in force") << true << 2 << "" << 1.0 << kWide << true << true << 24;
        // Text scale multiplies the 24·u size: 24 × 0.7 = 16.8 → 17, and upright 24 × 0.82 × 1.5 =
        // 29.52 → 30.
        QTest::newRow("small text") << true << 2 << "" << 0.7 << kWide << true << true << 17;
        QTest::newRow("large text, upright") << true << 2 << "" << 1.5 << kTall << true << true << 30;
    }
    void ticker()
    {
        QFETCH(bool, alerts);
        QFETCH(int, alertCount);
        QFETCH(QString, message);
        QFETCH(double, textScale);
        QFETCH(QSize, size);
        QFETCH(bool, exists);
        QFETCH(bool, active);
        // Starting from bare() leaves only the alerts flag and the message to decide whether a
        // ticker is drawn.
        OverlayStyle style = bare();
        style.showAlerts = alerts;
        style.tickerMessage = message;
        style.textScale = textScale;
        // Medium speed is expected to give 0.17 × 720 = 122.4 pixels a second at both the wide and
        // the upright size.
        style.tickerSpeed = TickerSpeed::medium;
        const OverlayPainter painter(style, onTheRoad(alertCount));
        const std::optional<TickerLayout> ticker = painter.ticker(size);
        QCOMPARE(ticker.has_value(), exists);
        const OverlayScene scene = painter.layout(size);
        // Without a ticker nothing is drawn at all and nothing is reserved at the bottom.
        if (!ticker) {
            QCOMPARE(scene.bottom, 0.0);
            QVERIFY(scene.shapes.isEmpty());
            return;
        }
        QCOMPARE(ticker->active(), active);
        QTEST(ticker->fontSize, "fontSize");
        // "Ag" measures a line holding both a capital and a descender in the ticker's face and
        // size.
        const TextMetrics line = TextMetrics::of(TextStyle{.font = style.font, .size = double(ticker->fontSize)}, "Ag");
        // The band is full width at the bottom and 1.55 line heights tall, rounded. A 29 px line
        // would give 44.95 → 45, so the band starts at y 675 in a 720 px picture.
        QCOMPARE(ticker->band, QRect(0, size.height() - std::lround(1.55 * line.height), size.width(),
                                     std::lround(1.55 * line.height)));
        // textY centres the line vertically in the band, rounded to a whole pixel.
        QCOMPARE(ticker->textY, int(std::lround(ticker->band.top() + (ticker->band.height() - line.height) / 2)));
        QCOMPARE(ticker->ascent, int(std::lround(line.ascent)));
        QCOMPARE(ticker->pxPerSecond, 0.17 * 720);
        QCOMPARE(ticker->color, style.text);
        // A band is painted only when there is text to scroll over it.
        QCOMPARE(scene.bottom, active ? double(ticker->band.height()) : 0.0);
        QCOMPARE(scene.shapes.isEmpty(), !active);
    }

    void tickerX_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("x");
        // A picture 1000 wide, text 500 wide, 100 pixels a second: one pass takes 15 s.
        QTest::newRow("start") << 0.0 << 1000.0;
        QTest::newRow("moving") << 2.5 << 750.0;
        QTest::newRow("end leaving the left edge") << 14.99 << -499.0;
        QTest::newRow("again from the right") << 15.0 << 1000.0;
        QTest::newRow("second pass") << 17.5 << 750.0;
        // Negative time wraps into the previous pass: −2.5 s is 12.5 s into a pass, so x is 1000 −
        // 1250 = −250.
        QTest::newRow("before the start") << -2.5 << -250.0;
    }
    void tickerX()
    {
        QFETCH(double, seconds);
        QFETCH(double, x);
        // One pass covers the picture width plus the text width, here 1000 + 500 = 1500 px at 100
        // px/s. At 14.99 s that gives x = 1000 − 1499 = −499.
        QVERIFY(near(TickerLayout::x(seconds, 1000, 500, 100), x));
    }

    // The lower third: one panel along the bottom above the ticker band, side by side when wide,
    // stacked and left-aligned when upright or square.
    void lowerThird_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("720p") << kWide << true;
        QTest::newRow("1080p") << kFullHd << true;
        QTest::newRow("upright") << kTall << false;
        QTest::newRow("square") << kSquare << false;
    }
    void lowerThird()
    {
        QFETCH(QSize, size);
        QFETCH(bool, sideBySide);
        const OverlayStyle style = everythingOn(OverlayLayout::lowerThird);
        const OverlayPainter painter(style, onTheRoad());
        const OverlayScene scene = painter.layout(size);
        const OverlayPainter::Scale s = OverlayPainter::scale(size, 1.0);
        const double w = size.width();
        const double h = size.height();
        // The ticker is on in everythingOn's style, so its band height is used to find where the
        // panel must sit.
        const int band = painter.ticker(size)->band.height();

        const QList<PanelShape> panels = scene.all<PanelShape>();
        QCOMPARE(panels.size(), 1);
        const PanelShape &panel = panels.front();
        // The panel spans the picture width less m on each side, and its bottom sits m above the
        // ticker band.
        QVERIFY(near(panel.rect.left(), s.m));
        QVERIFY(near(panel.rect.right(), w - s.m));
        QVERIFY(near(panel.rect.bottom(), h - band - s.m));
        // scene.bottom is measured from the panel's top down to the bottom of the picture, so it
        // includes the band.
        QVERIFY(near(scene.bottom, h - panel.rect.top()));
        // 0.78 × 255 = 198.9, which rounds to alpha 0xC7.
        QCOMPARE(panel.color, 0xC70E1A2Bu); // the panel at 78 %
        QVERIFY(near(panel.stripe.width(), 5 * s.u));
        QVERIFY(near(panel.stripe.left(), panel.rect.left()));
        QVERIFY(near(panel.radius, 10 * s.u));

        // Text starts after the margin, the 5·u stripe and 16·k of padding; at 720p with u = 1
        // that is 27 + 16·k.
        const double x0 = s.m + 5 * s.u + 16 * s.k;
        const std::optional<TextShape> name = textShape(scene, style.name);
        QVERIFY(name);
        QVERIFY(near(name->topLeft.x(), x0));
        QCOMPARE(name->style.size, 30 * s.k);
        // The clock includes the zone abbreviation, which is why the expected string depends on
        // the suite's fixed time zone.
        const std::optional<TextShape> clock = textShape(scene, QStringLiteral("4:07:09 PM CDT"));
        QVERIFY(clock);
        QVERIFY(textShape(scene, QStringLiteral("Wed, May 6")));
        // The timer text starts with two spaces, as in lines(), where the same run follows the
        // pill.
        const std::optional<TextShape> timer = textShape(scene, QStringLiteral("  1:23:45"));
        QVERIFY(timer);
        if (sideBySide) {
            // The right block's lines end at the panel's inner right edge.
            QVERIFY(near(rightOf(*clock), w - s.m - 16 * s.k));
            QVERIFY(near(rightOf(*timer), w - s.m - 16 * s.k));
            // Side by side, the clock's top lies above the name's bottom, so the two blocks share
            // vertical space.
            QVERIFY(clock->topLeft.y() < name->topLeft.y() + name->style.size);
        } else {
            // Stacked under the name block and forced to its left edge.
            QVERIFY(near(clock->topLeft.x(), x0));
            QVERIFY(clock->topLeft.y() > name->topLeft.y() + TextMetrics::of(name->style, name->text).height);
        }
        const QString coordinates = QStringLiteral("35.2226° N, 97.4395° W");
        // Upright pictures give each location part its own line; wide ones join them into one
        // accent-coloured line.
        if (s.upright) {
            // One line per place part, then the speed, each in the accent colour under the name.
            QVERIFY(textShape(scene, QStringLiteral("Near Norman, OK")));
            QVERIFY(textShape(scene, coordinates));
            QCOMPARE(textShape(scene, QStringLiteral("62 mph NE"))->style.color, style.accent);
        } else {
            // The coordinates are in parentheses after the place, and the speed follows a bullet
            // with three spaces on each side.
            const QString joined = QStringLiteral("Near Norman, OK  (") + coordinates + QStringLiteral(")   •   62 mph NE");
            QCOMPARE(textShape(scene, joined)->style.color, style.accent);
        }
        // Every text stays inside the panel.
        for (const TextShape &text : scene.all<TextShape>())
            if (text.style.size != painter.ticker(size)->fontSize)
                QVERIFY2(panel.rect.contains(text.topLeft) || text.topLeft.y() < panel.rect.top(),
                         qPrintable(text.text));
    }

    // Without a name the place stands out in the text colour at a larger size.
    void lowerThirdPlaceWithoutName()
    {
        OverlayStyle style = bare();
        // Town detail with no name turns on only the place line.
        style.location = LocationDetail::town;
        const OverlayScene scene = OverlayPainter(style, onTheRoad()).layout(kWide);
        const std::optional<TextShape> place = textShape(scene, QStringLiteral("Near Norman, OK"));
        QVERIFY(place);
        // At 720p the place is drawn at 24 px when no name stands above it.
        QCOMPARE(place->style.size, 24.0);
        QCOMPARE(place->style.color, style.text);
    }

    // Corner items stack from each corner m in from the edges, above the ticker band and the panel.
    void corners_data()
    {
        QTest::addColumn<OverlayLayout>("layout");
        QTest::addColumn<OverlayCorner>("logoCorner");
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<OverlayCorner>("badgeCorner");
        // Badge and logo corners vary by layout: in the corners row both are bottom right, which
        // exercises stacking.
        QTest::newRow("lower third, logo only")
            << OverlayLayout::lowerThird << OverlayCorner::bottomLeft << false << OverlayCorner::topRight;
        QTest::newRow("lower third, logo over the ticker")
            << OverlayLayout::lowerThird << OverlayCorner::bottomLeft << true << OverlayCorner::topRight;
        QTest::newRow("lower third, logo top right")
            << OverlayLayout::lowerThird << OverlayCorner::topRight << true << OverlayCorner::topLeft;
        QTest::newRow("top strip, logo bottom right")
            << OverlayLayout::topBar << OverlayCorner::bottomRight << true << OverlayCorner::topRight;
        QTest::newRow("corners, logo bottom right")
            << OverlayLayout::corners << OverlayCorner::bottomRight << true << OverlayCorner::bottomRight;
        QTest::newRow("minimal, logo top left")
            << OverlayLayout::minimal << OverlayCorner::topLeft << true << OverlayCorner::bottomRight;
    }
    void corners()
    {
        QFETCH(OverlayLayout, layout);
        QFETCH(OverlayCorner, logoCorner);
        QFETCH(bool, alerts);
        QFETCH(OverlayCorner, badgeCorner);
        OverlayStyle style = bare();
        style.layout = layout;
        style.logoCorner = logoCorner;
        style.showAlerts = alerts;
        // A 200 × 100 logo and one alert in force.
        const OverlayPainter painter(style, onTheRoad(1), logoOf(QSize(200, 100)));
        const OverlayScene scene = painter.layout(kWide);
        // m at 720p, as in scale_data.
        const double m = 22;
        const double band = alerts ? painter.ticker(kWide)->band.height() : 0;
        // Corner items add nothing to scene.bottom; only the ticker band, when present, does.
        QCOMPARE(scene.bottom, band);
        QVERIFY(scene.all<PanelShape>().isEmpty());

        // An item is placed when its side edge is exactly m from the edge. Its top must be at
        // least m from the top, or its bottom at least m above the band.
        const auto placed = [&](const QRectF &rect, OverlayCorner corner) {
            const bool right = corner == OverlayCorner::topRight || corner == OverlayCorner::bottomRight;
            const bool top = corner == OverlayCorner::topLeft || corner == OverlayCorner::topRight;
            return (right ? near(rect.right(), 1280 - m) : near(rect.left(), m))
                && (top ? rect.top() >= m - 1e-3 : rect.bottom() <= 720 - band - m + 1e-3);
        };
        const QList<ImageShape> logos = scene.all<ImageShape>();
        QCOMPARE(logos.size(), 1);
        const QRectF logo = logos.front().rect;
        // The 200 × 100 logo is scaled to the 110 px height that logoSizes also shows.
        QCOMPARE(logo.size(), QSizeF(220, 110));
        QVERIFY(placed(logo, logoCorner));
        if (logoCorner == OverlayCorner::topLeft || logoCorner == OverlayCorner::topRight)
            QVERIFY(near(logo.top(), m));
        else
            QVERIFY(near(logo.bottom(), 720 - band - m));

        const std::optional<FillShape> badge = badgeOf(scene);
        QCOMPARE(badge.has_value(), alerts);
        if (!alerts)
            return;
        QCOMPARE(badge->color, 0xFFFF0000u); // a tornado warning's colour
        // The badge's corner radius is 0.18 of its height.
        QVERIFY(near(badge->radius, 0.18 * badge->rect.height()));
        QVERIFY(placed(badge->rect, badgeCorner));
        if (logoCorner == badgeCorner)
            QVERIFY(near(badge->rect.bottom(), logo.top() - 10)); // stacked above the logo
    }

    void badgeText_data()
    {
        QTest::addColumn<int>("alerts");
        QTest::addColumn<QString>("text");
        QTest::newRow("one alert") << 1 << "TORNADO WARNING";
        // More alerts than one add "+" and the count of the rest after three spaces: 3 alerts give
        // "+2".
        QTest::newRow("three alerts") << 3 << "TORNADO WARNING   +2";
    }
    void badgeText()
    {
        QFETCH(int, alerts);
        OverlayStyle style = bare();
        style.showAlerts = true;
        const OverlayScene scene = OverlayPainter(style, onTheRoad(alerts)).layout(kWide);
        QFETCH(QString, text);
        const std::optional<TextShape> badge = textShape(scene, text);
        QVERIFY(badge);
        QCOMPARE(badge->style.color, 0xFFFFFFFFu); // white on red
        // 0.04 × 21 = 0.84 px of letter spacing.
        QCOMPARE(badge->style.letterSpacing, 0.04 * 21);
        const QList<IconShape> icons = scene.all<IconShape>();
        QCOMPARE(icons.size(), 1);
        // The warning sign's mark takes the same red as the badge.
        QCOMPARE(icons.front().mark, 0xFFFF0000u);
        // Without the weather service's colours the badge takes the style's alert colour.
        style.nwsColors = false;
        QVERIFY(fillOf(OverlayPainter(style, onTheRoad(alerts)).layout(kWide), style.alert));
    }

    // The top strip: one row when both sides fit, else whole items packed into rows.
    void topBar_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("everything");
        QTest::addColumn<bool>("oneRow");
        QTest::newRow("name and clock") << kWide << false << true;
        QTest::newRow("everything, upright") << kTall << true << false;
    }
    void topBar()
    {
        QFETCH(QSize, size);
        QFETCH(bool, everything);
        QFETCH(bool, oneRow);
        // The upright row starts from everythingOn, so the badge and logo also appear, then name
        // and clock are forced on in both rows.
        OverlayStyle style = everything ? everythingOn(OverlayLayout::topBar) : bare();
        style.layout = OverlayLayout::topBar;
        style.showName = true;
        style.name = QStringLiteral("Skyline Storm Chasers");
        style.showClock = true;
        const OverlayPainter painter(style, onTheRoad());
        const OverlayScene scene = painter.layout(size);
        const OverlayPainter::Scale s = OverlayPainter::scale(size, 1.0);
        // The strip is found as the fill drawn in the painter's panel colour.
        const std::optional<FillShape> strip = fillOf(scene, painter.panelColor());
        QVERIFY(strip);
        QCOMPARE(strip->rect.topLeft(), QPointF(0, 0));
        QCOMPARE(strip->rect.width(), double(size.width()));
        // scene.top reserves exactly the strip's height at the top.
        QVERIFY(near(scene.top, strip->rect.height()));
        const std::optional<FillShape> stripe = fillOf(scene, style.accent);
        QVERIFY(stripe);
        QVERIFY(near(stripe->rect.bottom(), strip->rect.bottom()));
        // The accent stripe is 3·u tall along the strip's bottom edge.
        QVERIFY(near(stripe->rect.height(), 3 * s.u));

        const std::optional<TextShape> clock = textShape(scene, QStringLiteral("4:07:09 PM CDT"));
        QVERIFY2(clock, "the clock stands whole");
        const std::optional<TextShape> name = textShape(scene, style.name);
        QVERIFY(name);
        QVERIFY(near(name->topLeft.x(), s.m));
        QList<TextShape> inStrip;
        for (const TextShape &text : scene.all<TextShape>()) {
            if (text.topLeft.y() > strip->rect.bottom())
                continue; // the badge below the strip
            // The top strip wraps whole items onto new rows rather than cutting any with "…".
            QVERIFY2(!text.text.contains(QStringLiteral("…")), qPrintable(text.text));
            QVERIFY(text.topLeft.x() >= s.m - 1e-3);
            QVERIFY2(rightOf(text) <= size.width() - s.m + 1e-3, qPrintable(text.text));
            inStrip << text;
        }
        // Only texts inside the strip are counted, so one row is required exactly when oneRow is
        // set.
        QCOMPARE(rowsOf(inStrip) == 1, oneRow);
        if (oneRow)
            QVERIFY(near(rightOf(*clock), size.width() - s.m));
        // The badge and the logo stand below the strip.
        if (const std::optional<TextShape> badge = textShape(scene, QStringLiteral("TORNADO WARNING   +2")))
            QVERIFY(badge->topLeft.y() > scene.top + s.m);
    }

    // Corners and minimal: the same cards; minimal draws them bare with shadowed text.
    void cards_data()
    {
        QTest::addColumn<OverlayLayout>("layout");
        QTest::newRow("corners") << OverlayLayout::corners;
        QTest::newRow("minimal") << OverlayLayout::minimal;
    }
    void cards()
    {
        QFETCH(OverlayLayout, layout);
        const OverlayStyle style = everythingOn(layout);
        const OverlayPainter painter(style, onTheRoad());
        const OverlayScene scene = painter.layout(kWide);
        const bool minimal = layout == OverlayLayout::minimal;
        const double m = 22;
        const std::optional<TextShape> name = textShape(scene, style.name);
        QVERIFY(name);
        // At 720p the name card's text is 28 px in both layouts.
        QCOMPARE(name->style.size, 28.0);
        QCOMPARE(name->style.shadow.has_value(), minimal);
        // Minimal text gets a black shadow at alpha 0xCC, 204 of 255; cards draw none.
        QCOMPARE(name->style.shadow.value_or(0), minimal ? 0xCC000000u : 0u);
        // The name card in the top left: the text inset by the stripe and padding, or not at all.
        QVERIFY(near(name->topLeft.x(), minimal ? m : m + 5 + 14));
        const QList<PanelShape> panels = scene.all<PanelShape>();
        // The corners layout draws three cards; minimal draws no panels.
        QCOMPARE(panels.size(), minimal ? 0 : 3);
        if (!minimal) {
            // The clock card stands in the top right with its stripe on the right.
            const auto clockCard = std::find_if(panels.cbegin(), panels.cend(),
                                                [](const PanelShape &p) { return p.rect.left() > 640; });
            QVERIFY(clockCard != panels.cend());
            QVERIFY(near(clockCard->rect.right(), 1280 - m));
            QVERIFY(near(clockCard->stripe.right(), clockCard->rect.right()));
        }
        const std::optional<TextShape> clock = textShape(scene, QStringLiteral("4:07:09 PM CDT"));
        // The clock ends at 1280 − 22 − 19 = 1239 inside a card, or at 1258 bare.
        QVERIFY(near(rightOf(*clock), 1280 - m - (minimal ? 0 : 14 + 5)));
        // The ticker band is painted in both.
        QVERIFY(fillOf(scene, OverlayPainter::withAlpha(style.panel, 0.85)));
        // Neither card layout shows the coordinates.
        QCOMPARE(textShape(scene, QStringLiteral("35.2226° N, 97.4395° W")).has_value(), false);
    }

    void shadowColour()
    {
        OverlayStyle style = everythingOn(OverlayLayout::minimal);
        // A light shadow keeps the same 0xCC alpha as the dark one.
        style.text = 0xFF0B1B2B; // dark text gets a light shadow
        const std::optional<TextShape> name = textShape(OverlayPainter(style, onTheRoad()).layout(kWide), style.name);
        QCOMPARE(name->style.shadow, std::optional<quint32>(0xCCFFFFFF));
    }

    // A line cut with "…" when its room runs out; its pill follows the cut text; runs of other
    // sizes share the baseline.
    void lines()
    {
        const TextStyle big{.font = OverlayFont::clean, .size = 20};
        const TextStyle small{.font = OverlayFont::clean, .size = 16};
        // A run given a colour is drawn on a pill of that colour; the run without one is plain
        // text.
        const TextLine line({TextRun{QStringLiteral("LIVE NOW"), small, 0xFFE53935u},
                             TextRun{QStringLiteral("  1:23:45"), big}});

        OverlayScene whole;
        line.place(whole, QPointF(10, 100), 1000);
        const QList<TextShape> texts = whole.all<TextShape>();
        QCOMPARE(texts.size(), 2);
        // Runs of different sizes line up by baseline: top plus ascent is the same for both.
        QVERIFY(near(texts.at(0).topLeft.y() + texts.at(0).ascent, texts.at(1).topLeft.y() + texts.at(1).ascent));
        // The smaller run sits below y 100 because the larger run's ascent sets the baseline.
        QVERIFY(texts.at(0).topLeft.y() > 100);
        const FillShape pill = whole.all<FillShape>().front();
        QVERIFY(near(pill.rect.left(), 10));
        // The pill pads the text by 0.45 of its size on each side: 0.45 × 16 = 7.2 px.
        QVERIFY(near(pill.rect.width(), TextMetrics::of(small, "LIVE NOW").width + 2 * 0.45 * 16));
        QVERIFY(near(pill.radius, 0.22 * pill.rect.height()));
        // The next run starts where the pill ends.
        QVERIFY(near(texts.at(1).topLeft.x(), pill.rect.right()));
        QVERIFY(near(line.width(), pill.rect.width() + TextMetrics::of(big, "  1:23:45").width));

        // Room for part of the first run: it is cut and its pill shrinks with it.
        OverlayScene cut;
        line.place(cut, QPointF(10, 100), 50);
        const TextShape cutText = cut.all<TextShape>().front();
        QVERIFY2(cutText.text.endsWith(QStringLiteral("…")), qPrintable(cutText.text));
        // The shrunk pill keeps the same 7.2 px padding around the cut text.
        QVERIFY(near(cut.all<FillShape>().front().rect.width(), TextMetrics::of(small, cutText.text).width + 2 * 7.2));

        // No room even for the pill's padding: nothing is placed.
        OverlayScene none;
        // 14 px is less than the 2 × 7.2 = 14.4 px of padding, so nothing fits.
        line.place(none, QPointF(10, 100), 14);
        QVERIFY(none.shapes.isEmpty());
    }

    void blocks()
    {
        const TextStyle style{.font = OverlayFont::clean, .size = 20};
        const TextBlock block({TextLine({TextRun{QStringLiteral("A long first line"), style}}),
                               TextLine({TextRun{QStringLiteral("short"), style}})},
                              true);
        OverlayScene right;
        // Placed normally, the shorter line ends at the block's right edge, x + width().
        block.place(right, QPointF(10, 0), 1000);
        QVERIFY(near(rightOf(right.all<TextShape>().at(1)), 10 + block.width()));
        OverlayScene left;
        // With the last argument true every line starts at x.
        block.place(left, QPointF(10, 0), 1000, true);
        for (const TextShape &text : left.all<TextShape>())
            QVERIFY(near(text.topLeft.x(), 10));
        // Placed at y 0, the second line begins exactly one first-line height down, with no gap.
        QVERIFY(near(left.all<TextShape>().at(1).topLeft.y(), block.lines().front().height()));
    }

    void panels()
    {
        OverlayStyle style = everythingOn(OverlayLayout::lowerThird);
        // A zero corner radius gives square panels.
        style.cornerRadius = 0;
        const PanelShape panel = OverlayPainter(style, onTheRoad()).layout(kTall).all<PanelShape>().front();
        QCOMPARE(panel.radius, 0.0);
        // Upright u is 0.82, so the stripe is 5 × 0.82 = 4.1 px.
        QVERIFY(near(panel.stripe.width(), 5 * 0.82));
    }

    void logoSizes_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("drawn");
        QTest::newRow("small, scaled up") << QSize(100, 50) << QSizeF(220, 110);
        // Scaling to the 110 px height would give 1100 px wide, so width 512 limits it: 512 × 100
        // / 1000 = 51.2. The tall image gives 100 × 110 / 400 = 27.5.
        QTest::newRow("wide, width-limited") << QSize(1000, 100) << QSizeF(512, 51.2);
        QTest::newRow("tall") << QSize(100, 400) << QSizeF(27.5, 110);
    }
    void logoSizes()
    {
        QFETCH(QSize, image);
        QFETCH(QSizeF, drawn);
        const QSizeF size = LogoItem(image, 110, 512, 216).size();
        QVERIFY(near(size.width(), drawn.width()) && near(size.height(), drawn.height()));
    }

    void onColor_data()
    {
        QTest::addColumn<quint32>("background");
        QTest::addColumn<quint32>("text");
        // Light backgrounds get near-black text and dark ones get white.
        QTest::newRow("yellow") << 0xFFFFFF00u << 0xFF111111u;
        QTest::newRow("red") << 0xFFFF0000u << 0xFFFFFFFFu;
        QTest::newRow("white") << 0xFFFFFFFFu << 0xFF111111u;
        QTest::newRow("storm blue") << 0xFF3FA9F5u << 0xFFFFFFFFu;
    }
    void onColor()
    {
        QFETCH(quint32, background);
        QTEST(OverlayPainter::onColor(background), "text");
    }

    // A few pixels of drawn pictures: transparent where nothing is, the panel at its opacity, the
    // band and its stripe, and ink where the name is.
    void pixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << kWide;
        QTest::newRow("upright") << kTall;
    }
    void pixels()
    {
        QFETCH(QSize, size);
        const OverlayStyle style = everythingOn(OverlayLayout::lowerThird);
        const OverlayPainter painter(style, onTheRoad(), logoOf(QSize(300, 150)));
        // Draws the scene, then round-trips it through the PNG encoder so the sampled pixels are
        // the ones a consumer would receive.
        const QImage image = painter.image(size);
        QCOMPARE(image.size(), size);
        const QImage png = QImage::fromData(OverlayPng::encode(image), "PNG").convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(png.size(), size);

        const OverlayScene scene = painter.layout(size);
        const TickerLayout ticker = *painter.ticker(size);
        const PanelShape panel = scene.all<PanelShape>().front();
        const auto at = [&](double x, double y) { return png.pixel(int(x), int(y)); };
        // Mid-picture at 45 % of the height nothing is drawn, so the pixel must be fully
        // transparent.
        QCOMPARE(qAlpha(at(size.width() / 2, size.height() * 0.45)), 0);
        // 3 px inside the panel's top edge the panel colour shows at 78 % opacity.
        QVERIFY2(looksLike(at(panel.rect.center().x(), panel.rect.top() + 3), 0xC70E1A2B),
                 qPrintable(describe(at(panel.rect.center().x(), panel.rect.top() + 3))));
        // 2 px in from the panel's left edge lies inside the accent stripe.
        QVERIFY2(looksLike(at(panel.rect.left() + 2, panel.rect.center().y()), style.accent),
                 qPrintable(describe(at(panel.rect.left() + 2, panel.rect.center().y()))));
        // The band's top row is red with one alert in force; its body is the panel colour at 0xD9
        // alpha.
        QVERIFY(looksLike(at(size.width() / 2, ticker.band.top() + 1), 0xFFFF0000));
        QVERIFY(looksLike(at(size.width() / 2, ticker.band.bottom() - 2), 0xD90E1A2B));
        // (23, 23) is just inside the top-left margin at both sizes, where the logo is drawn.
        QVERIFY(looksLike(at(23, 23), 0xFFFFFFFF)); // the white logo in the top left

        const TextShape name = *textShape(scene, style.name);
        // The area covering the name's width and ascent, where glyph ink must appear.
        const QRect inked = QRectF(name.topLeft, QSizeF(rightOf(name) - name.topLeft.x(), name.ascent)).toRect();
        int white = 0;
        for (int y = inked.top(); y <= inked.bottom(); ++y)
            for (int x = inked.left(); x <= inked.right(); ++x)
                white += looksLike(png.pixel(x, y), 0xFFFFFFFF, 8);
        // More than 100 near-white pixels, with a tolerance of 8, show that glyphs were drawn
        // there.
        QVERIFY2(white > 100, qPrintable(QString::number(white)));
    }

    // The same picture comes back while nothing shown changes; a shown change gives a new one.
    void frameCache()
    {
        OverlayRenderer renderer;
        OverlayStyle style = everythingOn(OverlayLayout::corners);
        // Without seconds the clock changes only once a minute, so renders within a minute can
        // share a frame.
        style.clockSeconds = false;
        OverlayData data = onTheRoad();
        data.onAir.reset();
        // Each render passes a blank image with a logo id, 1 by default, and waits for the result.
        const auto render = [&](const OverlayStyle &s, const OverlayData &d, quint64 logo = 1, QSize size = kWide) {
            return test::await(renderer.render(s, d, QImage(), logo, size));
        };
        const OverlayFramePtr first = render(style, data);
        QVERIFY(first);
        QCOMPARE(QImage::fromData(first->png, "PNG").size(), kWide);
        QVERIFY(first->ticker && first->ticker->active());

        OverlayData later = data;
        later.now = data.now.addSecs(20); // the same minute on the clock
        // Comparing frame pointers checks that the very same frame object comes back.
        QCOMPARE(render(style, later), first);
        const OverlayFramePtr tall = render(style, later, 1, kTall);
        QVERIFY(tall != first);
        // A render at another size in between does not stop the wide frame from coming back.
        QCOMPARE(render(style, later), first);

        later.now = data.now.addSecs(60);
        QVERIFY(render(style, later) != first);
        OverlayStyle renamed = style;
        renamed.name += QLatin1Char('!');
        QVERIFY(render(renamed, data) != render(style, data));
        // A different logo id gives a new frame even when the image passed is the same.
        QVERIFY(render(style, data, 2) != render(style, data, 1));
        // A zero or negative size gives no frame at all.
        QVERIFY(!render(style, data, 1, QSize(0, 720)));
        QVERIFY(!render(style, data, 1, QSize(1280, -1)));
    }

    void keyParts()
    {
        const OverlayStyle style = everythingOn(OverlayLayout::lowerThird);
        OverlayData data = onTheRoad();
        const QStringList key = OverlayRenderer::key(style, data, 3, kWide);
        // 5025999 ms truncates to 5025 s, which is 1:23:45, the timer the layouts show.
        data.onAir = std::chrono::milliseconds(5025999); // the same whole second
        QCOMPARE(OverlayRenderer::key(style, data, 3, kWide), key);
        // Dropping an alert changes what is drawn, so the key must change.
        data.alerts.removeLast();
        QVERIFY(OverlayRenderer::key(style, data, 3, kWide) != key);
        // Texts that differ only in where a "|" stands give different keys.
        OverlayStyle a = style;
        a.tickerMessage = QStringLiteral("x|");
        a.name = QStringLiteral("y");
        OverlayStyle b = style;
        b.tickerMessage = QStringLiteral("x");
        b.name = QStringLiteral("|y");
        QVERIFY(OverlayRenderer::key(a, data, 3, kWide) != OverlayRenderer::key(b, data, 3, kWide));
    }

    void blank()
    {
        // blankPng takes width then height, so 720, 1280 is the upright size.
        const QImage image = QImage::fromData(blankPng(720, 1280), "PNG").convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), kTall);
        // Every seventh pixel in both directions is sampled for full transparency.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }

    // Numbers that are not finite never reach a size.
    void notFinite()
    {
        OverlayStyle style = everythingOn(OverlayLayout::lowerThird);
        style.textScale = std::numeric_limits<double>::quiet_NaN();
        style.logoScale = std::numeric_limits<double>::infinity();
        OverlayData data = onTheRoad();
        data.fix = GeoFix{.lat = std::numeric_limits<double>::quiet_NaN(), .lon = 1,
                          .speed = std::numeric_limits<double>::infinity(), .heading = -0.0};
        const OverlayPainter painter(style, data, logoOf(QSize(10, 10)));
        // A NaN text scale falls back to the unscaled ticker size of 24 px at 720p.
        QCOMPARE(painter.ticker(kWide)->fontSize, 24);
        const QImage image = painter.image(kWide);
        QCOMPARE(image.size(), kWide);
        // An infinite logo scale still yields the usual 110 px logo height.
        QCOMPARE(painter.layout(kWide).all<ImageShape>().front().rect.height(), 110.0);
    }
};

// QTEST_MAIN supplies main(), which runs every private slot of the class; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestOverlayPainter)
#include "test_overlay_painter.moc"
