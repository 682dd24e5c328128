#pragma once

#include "models/overlay_data.h"
#include "models/overlay_style.h"
#include "services/overlay/overlay_source.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <QCoroTask>

namespace beamup {

// Turns the graphics of one moment into frames for the encoder, one cached frame per picture
// size. A frame is painted and encoded again only when something it shows has changed (its
// content key); otherwise the very same frame object comes back, so the encoder's files are not
// rewritten. Painting and encoding run on a worker thread.
class OverlayRenderer : public QObject {
    Q_OBJECT

public:
    explicit OverlayRenderer(QObject *parent = nullptr);

    // Everything a picture of `size` shows: the size, the whole style, the logo's generation (one
    // more on every logo load), and the texts drawn from `data`. Two pictures with equal keys
    // look the same.
    [[nodiscard]] static QStringList key(const OverlayStyle &style, const OverlayData &data, quint64 logoGeneration,
                                         QSize size);
    // Paints and encodes a frame on the calling thread.
    [[nodiscard]] static OverlayFramePtr paint(const OverlayStyle &style, const OverlayData &data, const QImage &logo,
                                               QSize size);

    // The frame of `size`: the cached one when its key is unchanged, else a new one, painted and
    // encoded off this thread, which replaces it in the cache. None for a size that is not above
    // 0 either way.
    [[nodiscard]] QCoro::Task<OverlayFramePtr> render(OverlayStyle style, OverlayData data, QImage logo,
                                                      quint64 logoGeneration, QSize size);

private:
    struct Entry {
        QStringList key;
        OverlayFramePtr frame;
        // The render that made it: a render that finishes after a later one keeps out.
        quint64 render = 0;
    };
    // By size, such as "1280x720".
    QHash<QString, Entry> _frames;
    quint64 _renders = 0;
};

} // namespace beamup
