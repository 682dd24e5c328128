#pragma once

#include <QImage>
#include <QQuickItem>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// Draws the latest camera preview picture, scaled to fit inside the item with its aspect kept
// (no cropping, no stretching); the rest of the item stays empty, and so does all of it before the
// first picture. Each picture is handed to the scene graph as it is: the image shares its pixels
// with whoever made it, and the only copy is the upload to the graphics card.
class PreviewPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The picture to draw (RGBA8888, opaque); a null image draws nothing.
    Q_PROPERTY(QImage frame READ frame WRITE setFrame NOTIFY frameChanged)

public:
    explicit PreviewPicture(QQuickItem *parent = nullptr);

    [[nodiscard]] QImage frame() const { return _frame; }
    void setFrame(const QImage &frame);

    // Where a picture of `picture` size lands inside `box`: as large as fits, centred.
    [[nodiscard]] static QRectF fitRect(const QSizeF &box, const QSize &picture);

signals:
    void frameChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

private:
    QImage _frame;
    // A new picture arrived since the last upload.
    bool _fresh = false;
};

} // namespace beamup
