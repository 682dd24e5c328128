#include "ui/camera/preview_picture.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <memory>

namespace beamup {

namespace {

// The same pixels seen as RGBX: the preview is opaque, and the scene graph takes RGBX as it is
// where it would convert straight RGBA into a premultiplied copy first. The view keeps the source
// image alive instead of copying its pixels.
QImage opaqueView(const QImage &image)
{
    if (image.format() != QImage::Format_RGBA8888)
        return image;
    auto *keeper = new QImage(image);
    return QImage(keeper->constBits(), keeper->width(), keeper->height(), keeper->bytesPerLine(),
                  QImage::Format_RGBX8888, [](void *kept) { delete static_cast<QImage *>(kept); }, keeper);
}

} // namespace

PreviewPicture::PreviewPicture(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void PreviewPicture::setFrame(const QImage &frame)
{
    if (frame.isNull() && _frame.isNull())
        return;
    _frame = frame;
    _fresh = true;
    emit frameChanged();
    update();
}

QRectF PreviewPicture::fitRect(const QSizeF &box, const QSize &picture)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    const QSizeF fitted = QSizeF(picture).scaled(box, Qt::KeepAspectRatio);
    return {(box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2, fitted.width(),
            fitted.height()};
}

QSGNode *PreviewPicture::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    const QRectF target = fitRect(size(), _frame.size());
    if (_frame.isNull() || target.isEmpty()) {
        delete node;
        _fresh = true;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        _fresh = true;
    }
    if (_fresh) {
        node->setTexture(window()->createTextureFromImage(opaqueView(_frame)));
        _fresh = false;
    }
    node->setRect(target);
    return node;
}

} // namespace beamup
