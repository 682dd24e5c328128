#pragma once

#include <QByteArray>

namespace beamup {

// The look of the screens' controls: Qt's Material style in its dark theme, with the screens'
// primary colour as the accent of every control (switches and sliders included). The controls
// whose surfaces Material draws through a shader effect have versions of their own in the
// module's controls/ folder, drawn with plain items, so they show the same through Qt Quick's
// software renderer as through a graphics API. A screen that imports Beamup after
// QtQuick.Controls gets those; one that also imports QtQuick.Controls.Material would get
// Material's own again, so the screens reach the style's attached properties through
// QtQuick.Controls alone.
struct ScreenStyle {
    // Theme.primary.
    static inline const QByteArray kAccent = QByteArrayLiteral("#adc6ff");

    // Makes it the style of this process. Call before any QML that imports the controls is
    // loaded.
    static void use();
};

} // namespace beamup
