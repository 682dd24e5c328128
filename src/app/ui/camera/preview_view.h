#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace beamup {

class AppController;
class PreviewFrames;

// The camera's preview: whether one runs, its picture size and its latest picture, which changes
// many times a second.
class PreviewView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the view of the preview")

    // A preview runs; its picture size (the height may be 0 while unknown).
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY hasPreviewChanged)
    Q_PROPERTY(int previewWidth READ previewWidth NOTIFY previewSizeChanged)
    Q_PROPERTY(int previewHeight READ previewHeight NOTIFY previewSizeChanged)

public:
    explicit PreviewView(AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] bool hasPreview() const { return _hasPreview; }
    [[nodiscard]] int previewWidth() const { return _width; }
    [[nodiscard]] int previewHeight() const { return _height; }
    // The latest preview picture; a null image while there is none. No property of the screens:
    // `PreviewPicture` takes the view once and each picture redraws that item alone.
    [[nodiscard]] virtual QImage previewFrame() const;
    // Whether a screen shows the preview: while none does, none runs, so a page over the main
    // screen costs what it shows.
    Q_INVOKABLE void setWatched(bool watched);

signals:
    void hasPreviewChanged();
    void previewSizeChanged();
    // A new picture, or none any more.
    void previewFrameChanged();

protected:
    // A view of no controller, for stand-ins that show values of their own.
    explicit PreviewView(QObject *parent);

private:
    // Takes the controller's current preview and follows its pictures.
    void _followPreview();

    QPointer<AppController> _controller;
    bool _hasPreview = false;
    int _width = 0;
    int _height = 0;
    // The feed whose pictures `previewFrame` follows.
    QPointer<PreviewFrames> _frames;
};

} // namespace beamup
