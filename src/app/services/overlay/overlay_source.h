#pragma once

#include "models/overlay_data.h"

#include <QByteArray>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace beamup {

// One rendered graphics picture. The source hands out the same object for as long as nothing
// visible has changed, so its users compare frames by identity.
struct OverlayFrame {
    // PNG of the whole picture, transparent where nothing is drawn.
    QByteArray png;
    // The picture's ticker; none when it shows no ticker.
    std::optional<TickerLayout> ticker;
};

using OverlayFramePtr = std::shared_ptr<const OverlayFrame>;

// What the media engine asks of the broadcast graphics.
class OverlaySource {
public:
    virtual ~OverlaySource() = default;

    // A frame of exactly width × height; none while the graphics are off or a size is not above 0.
    [[nodiscard]] virtual QCoro::Task<OverlayFramePtr> render(int width, int height) = 0;
    // The bytes of the ticker's font file.
    [[nodiscard]] virtual QCoro::Task<QByteArray> tickerFont() = 0;
};

// A fully transparent PNG of width × height.
[[nodiscard]] QByteArray blankPng(int width, int height);

} // namespace beamup
