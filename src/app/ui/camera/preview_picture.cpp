#include "ui/camera/preview_picture.h"

#include "ui/camera/preview_node.h"

namespace beamup {

PreviewPicture::PreviewPicture(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void PreviewPicture::setSource(PreviewView *source)
{
    if (source == _source)
        return;
    if (_source)
        disconnect(_source, nullptr, this, nullptr);
    _source = source;
    if (_source)
        connect(_source, &PreviewView::previewFrameChanged, this, &PreviewPicture::_takeFrame);
    emit sourceChanged();
    _takeFrame();
}

void PreviewPicture::_takeFrame()
{
    QImage frame = _source ? _source->previewFrame() : QImage();
    if (frame.isNull() && _frame.isNull())
        return;
    _frame = std::move(frame);
    _fresh = true;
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
    auto *node = static_cast<PreviewNode *>(old);
    const QRectF target = fitRect(size(), _frame.size());
    if (_frame.isNull() || target.isEmpty()) {
        delete node;
        return nullptr;
    }
    // A new node (the first picture, or the item in another window) starts without one.
    if (!node) {
        node = new PreviewNode(*window());
        _fresh = true;
    }
    if (_fresh) {
        node->show(_frame);
        _fresh = false;
    }
    node->setRect(target);
    return node;
}

} // namespace beamup
