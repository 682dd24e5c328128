#pragma once

#include <QColor>
#include <QFutureWatcher>
#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// The soft coloured glow around a rounded square, centred in the item: the square grown by
// `spread` on every side and blurred by `blur` (a Gaussian whose deviation is half of it), in
// `color`. The blur is worked out on a worker thread whenever the item's size or one of its
// values changes, never on the main thread; until then the item draws nothing. The item's
// opacity is the glow's strength: changing it draws the finished picture again, nothing more.
class LogoGlow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The rounded square the glow surrounds: its side and its corner radius.
    Q_PROPERTY(int shapeSize READ shapeSize WRITE setShapeSize NOTIFY shapeChanged)
    Q_PROPERTY(int shapeRadius READ shapeRadius WRITE setShapeRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY shapeChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    // The picture for the current values is made and drawn.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit LogoGlow(QQuickItem *parent = nullptr);
    ~LogoGlow() override;

    [[nodiscard]] int shapeSize() const { return _shape.size; }
    void setShapeSize(int size);
    [[nodiscard]] int shapeRadius() const { return _shape.radius; }
    void setShapeRadius(int radius);
    [[nodiscard]] qreal spread() const { return _shape.spread; }
    void setSpread(qreal spread);
    [[nodiscard]] qreal blur() const { return _shape.blur; }
    void setBlur(qreal blur);
    [[nodiscard]] QColor color() const { return _shape.color; }
    void setColor(const QColor &color);
    [[nodiscard]] bool ready() const { return _ready; }

    struct Shape {
        int size = 0;
        int radius = 0;
        qreal spread = 0;
        qreal blur = 0;
        QColor color = Qt::white;
    };

    // The glow of `shape` centred in a picture of `box` pixels (premultiplied ARGB).
    [[nodiscard]] static QImage draw(const QSize &box, const Shape &shape);

    void paint(QPainter *painter) override;

signals:
    void shapeChanged();
    void readyChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // Starts making the picture for the current size and values; a newer start replaces it.
    void _remake();
    void _setReady(bool ready);

    Shape _shape;
    QImage _picture;
    QFutureWatcher<QImage> _making;
    // A change came while a picture was being made: make it again once that one is done.
    bool _remakeDue = false;
    bool _ready = false;
};

} // namespace beamup
