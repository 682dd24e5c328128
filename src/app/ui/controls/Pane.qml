import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material

// Material's pane, flat: its background colour without a shadow.
T.Pane {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    padding: 12

    background: Rectangle {
        color: control.Material.backgroundColor
        radius: control.Material.elevation > 0 ? 2 : 0
    }
}
