import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material

// Material's tool bar, set apart from the page by a divider line under it instead of a shadow.
T.ToolBar {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    Material.foreground: Material.toolTextColor

    spacing: 16

    background: Rectangle {
        implicitHeight: 48
        color: control.Material.toolBarColor

        Rectangle {
            y: control.position === T.ToolBar.Footer ? 0 : parent.height - 1
            width: parent.width
            height: 1
            color: control.Material.dividerColor
        }
    }
}
