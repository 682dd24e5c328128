#pragma once

#include "ui/graphics/overlay_view.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// The settings page's live preview: the graphics of the current style over a made-up stormy sky,
// at the broadcast's reference size (1280 × 720, or 720 × 1280 upright) scaled to the item. It
// shows the graphics also while they are off, with real values where known and examples
// elsewhere; the ticker's text scrolls with `seconds`.
class OverlayPreview : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(beamup::OverlayView *graphics READ graphics WRITE setGraphics NOTIFY graphicsChanged)
    Q_PROPERTY(bool upright READ upright WRITE setUpright NOTIFY uprightChanged)
    Q_PROPERTY(bool exampleAlert READ exampleAlert WRITE setExampleAlert NOTIFY exampleAlertChanged)
    // Seconds since the page opened: where the ticker's text stands.
    Q_PROPERTY(double seconds READ seconds WRITE setSeconds NOTIFY secondsChanged)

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

    void paint(QPainter *painter) override;

    // The made-up sky behind the preview, over `size` in reference pixels.
    static void paintSky(QPainter &painter, QSizeF size);

signals:
    void graphicsChanged();
    void uprightChanged();
    void exampleAlertChanged();
    void secondsChanged();

private:
    QPointer<OverlayView> _graphics;
    bool _upright = false;
    bool _exampleAlert = true;
    double _seconds = 0;
};

} // namespace beamup
