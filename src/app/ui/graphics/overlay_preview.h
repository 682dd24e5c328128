#pragma once

#include "models/overlay_data.h"
#include "ui/graphics/overlay_view.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace beamup {

class ClockTimer;

// The settings page's live preview: the graphics of the current style over a made-up stormy sky,
// at the broadcast's reference size (1280 × 720, or 720 × 1280 upright) scaled to the item. It
// shows the graphics also while they are off, with real values where known and examples
// elsewhere; the ticker's text scrolls with `seconds`. The picture is drawn when the graphics
// change, and while shown, when a text it shows changes with the time (the clock, the date, the
// time on air), which it looks at each second of the graphics' clock; the ticker's text is drawn
// once apart from it, and a new `seconds` only moves it.
class OverlayPreview : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(beamup::OverlayView *graphics READ graphics WRITE setGraphics NOTIFY graphicsChanged)
    Q_PROPERTY(bool upright READ upright WRITE setUpright NOTIFY uprightChanged)
    Q_PROPERTY(bool exampleAlert READ exampleAlert WRITE setExampleAlert NOTIFY exampleAlertChanged)
    // Seconds since the ticker began to scroll: where its text stands.
    Q_PROPERTY(double seconds READ seconds WRITE setSeconds NOTIFY secondsChanged)
    // The ticker has text to scroll: only then does a new `seconds` show anything new.
    Q_PROPERTY(bool scrolls READ scrolls NOTIFY scrollsChanged)

public:
    explicit OverlayPreview(QQuickItem *parent = nullptr);

    [[nodiscard]] OverlayView *graphics() const { return _graphics; }
    void setGraphics(OverlayView *graphics);
    [[nodiscard]] bool upright() const { return _upright; }
    void setUpright(bool upright);
    [[nodiscard]] bool exampleAlert() const { return _exampleAlert; }
    void setExampleAlert(bool exampleAlert);
    [[nodiscard]] double seconds() const { return _seconds; }
    void setSeconds(double seconds);
    [[nodiscard]] bool scrolls() const { return _ticker.has_value(); }

    void paint(QPainter *painter) override;

    // The made-up sky behind the preview, over `size` in reference pixels.
    static void paintSky(QPainter &painter, QSizeF size);

signals:
    void graphicsChanged();
    void uprightChanged();
    void exampleAlertChanged();
    void secondsChanged();
    void scrollsChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // The picture's size in reference pixels.
    [[nodiscard]] QSize _reference() const;
    // The texts the picture of `data` shows, the ticker's included.
    [[nodiscard]] QStringList _textsOf(const OverlayData &data) const;
    // The graphics changed, or how they are shown: the picture is drawn again, and the ticker's
    // text laid out again.
    void _redraw();
    // Draws the picture of `data`.
    void _show(OverlayData data);
    // Puts the ticker's text where `seconds` has it.
    void _placeTicker();
    // While shown: looks again at the next second of the graphics' clock.
    void _lookNextSecond();
    // Draws the picture again when a text it shows has changed with the time.
    void _onSecond();

    QPointer<OverlayView> _graphics;
    // What the picture shows, and its texts.
    std::optional<OverlayData> _data;
    QStringList _texts;
    ClockTimer *_second = nullptr;
    bool _upright = false;
    bool _exampleAlert = true;
    double _seconds = 0;
    // The ticker as laid out, while it has text.
    std::optional<TickerLayout> _ticker;
    double _tickerWidth = 0;
    // The band, which shows the text only within it, and the text, in item pixels.
    QQuickItem *_band = nullptr;
    QQuickPaintedItem *_tickerText = nullptr;
};

} // namespace beamup
