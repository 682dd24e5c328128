#pragma once

#include "ui/camera/preview_view.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// Draws the latest camera preview picture of its source, scaled to fit inside the item with its
// aspect kept (no cropping, no stretching); the rest of the item stays empty, and so does all of
// it while the source has no picture. The item is given its source once; each new picture
// redraws this item alone, and its pixels go to the graphics card without a copy of their own.
class PreviewPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Where the pictures come from; none draws nothing.
    Q_PROPERTY(beamup::PreviewView *source READ source WRITE setSource NOTIFY sourceChanged)

public:
    explicit PreviewPicture(QQuickItem *parent = nullptr);

    [[nodiscard]] PreviewView *source() const { return _source; }
    void setSource(PreviewView *source);

    // Where a picture of `picture` size lands inside `box`: as large as fits, centred.
    [[nodiscard]] static QRectF fitRect(const QSizeF &box, const QSize &picture);

signals:
    void sourceChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

private:
    // Takes the source's current picture and redraws.
    void _takeFrame();

    QPointer<PreviewView> _source;
    // The picture to draw (held, so the feed writes its next frames elsewhere).
    QImage _frame;
    // A new picture arrived since the last upload.
    bool _fresh = false;
};

} // namespace beamup
