#include "ui/camera/preview_view.h"

#include "services/ffmpeg/preview_feed.h"
#include "state/app_controller.h"
#include "ui/common/view_value.h"

namespace beamup {

PreviewView::PreviewView(QObject *parent)
    : QObject(parent)
{
}

PreviewView::PreviewView(AppController &controller, QObject *parent) : PreviewView(parent)
{
    _controller = &controller;
    connect(&controller, &AppController::previewChanged, this, &PreviewView::_followPreview);
    _followPreview();
}

void PreviewView::_followPreview()
{
    if (!_controller)
        return;
    const std::optional<PreviewInfo> preview = _controller->preview();
    updateValue(this, _hasPreview, preview.has_value(), &PreviewView::hasPreviewChanged);
    const int width = preview ? preview->width : 0;
    const int height = preview ? preview->height : 0;
    if (width != _width || height != _height) {
        _width = width;
        _height = height;
        emit previewSizeChanged();
    }
    PreviewFrames *frames = preview ? preview->frames : nullptr;
    if (frames == _frames)
        return;
    if (_frames)
        disconnect(_frames, nullptr, this, nullptr);
    _frames = frames;
    if (_frames)
        connect(_frames, &PreviewFrames::imageChanged, this, &PreviewView::previewFrameChanged);
    emit previewFrameChanged();
}

QImage PreviewView::previewFrame() const
{
    return _frames ? _frames->image() : QImage();
}

void PreviewView::setWatched(bool watched)
{
    if (_controller)
        _controller->setPreviewWatched(watched);
}

} // namespace beamup
