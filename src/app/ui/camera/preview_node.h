#pragma once

#include <QImage>
#include <QSGSimpleTextureNode>
#include <QSize>
#include <qopengl.h>

#include <memory>

class QOpenGLContext;
class QQuickWindow;

namespace beamup {

// The scene-graph node of the preview picture; it lives on the render thread. Where the scene
// graph draws with OpenGL it keeps one texture while the pictures keep their size and writes each
// new picture into it; on other graphics interfaces each picture becomes a texture of its own.
class PreviewNode : public QSGSimpleTextureNode {
public:
    explicit PreviewNode(QQuickWindow &window);
    ~PreviewNode() override;

    PreviewNode(const PreviewNode &) = delete;
    PreviewNode &operator=(const PreviewNode &) = delete;

    // Shows `picture` (opaque, not null). Called while the scene graph is synchronised, with the
    // GUI thread waiting, so the pixels are read as they are now.
    void show(const QImage &picture);

private:
    // Writes `picture` into the kept OpenGL texture, made anew when the size changes; false when
    // no OpenGL context is current.
    bool _showThroughOpenGl(const QImage &picture);

    // Puts `texture` on screen in place of the one shown, which goes.
    void _showTexture(QSGTexture *texture);

    QQuickWindow &_window;
    std::unique_ptr<QSGTexture> _shown;
    // The OpenGL texture, its size and the context it was made in; 0 while there is none.
    GLuint _texture = 0;
    QSize _size;
    QOpenGLContext *_context = nullptr;
};

} // namespace beamup
