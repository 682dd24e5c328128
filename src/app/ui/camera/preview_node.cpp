#include "ui/camera/preview_node.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QtQuick/qsgtexture_platform.h>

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

PreviewNode::PreviewNode(QQuickWindow &window)
    : _window(window)
{
    setFiltering(QSGTexture::Linear);
}

PreviewNode::~PreviewNode()
{
    // Nodes go on the render thread with their window's context current; a texture whose context
    // is not current went with that context.
    if (_texture && QOpenGLContext::currentContext() == _context)
        _context->functions()->glDeleteTextures(1, &_texture);
}

void PreviewNode::show(const QImage &picture)
{
    if (_window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL && _showThroughOpenGl(picture))
        return;
    _showTexture(_window.createTextureFromImage(opaqueView(picture)));
}

void PreviewNode::_showTexture(QSGTexture *texture)
{
    setTexture(texture);
    _shown.reset(texture);
}

bool PreviewNode::_showThroughOpenGl(const QImage &given)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context || (_texture && context != _context))
        return false;
    // Four bytes a pixel in the order red, green, blue, alpha, as the feed gives them.
    const QImage picture = given.format() == QImage::Format_RGBA8888 || given.format() == QImage::Format_RGBX8888
        ? given
        : given.convertToFormat(QImage::Format_RGBA8888);
    QOpenGLFunctions *gl = context->functions();
    // The scene graph's own state is left as it was found.
    GLint bound = 0;
    GLint alignment = 4;
    gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (picture.size() == _size) {
        gl->glBindTexture(GL_TEXTURE_2D, _texture);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width(), picture.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                            picture.constBits());
        markDirty(DirtyMaterial);
    } else {
        GLuint texture = 0;
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width(), picture.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         picture.constBits());
        // The wrapper doesn't own the texture; the node deletes it.
        _showTexture(QNativeInterface::QSGOpenGLTexture::fromNative(texture, &_window, picture.size()));
        if (_texture)
            gl->glDeleteTextures(1, &_texture);
        _texture = texture;
        _size = picture.size();
        _context = context;
    }
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gl->glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return true;
}

} // namespace beamup
