import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The on-screen graphics in two rows: a switch that shows or hides them, with a summary of what
// they show, and the way to the page where their look is chosen.
Card {
    id: card

    // The graphics (OverlayView: style, hasLogo, set(fields)); null while the program has none.
    property var graphics: null

    signal openRequested()

    readonly property var style: graphics ? graphics.style : null

    // What the graphics show, in words: "Clock and speed", "Logo, name and your message", or
    // "Nothing chosen to show yet".
    function summary(style, hasLogo) {
        const blank = text => !text || String(text).trim() === ""
        const words = []
        if (style.showLogo && hasLogo)
            words.push("logo")
        if (style.showName && !blank(style.name))
            words.push("name")
        if (style.showClock)
            words.push("clock")
        if (style.showTimer)
            words.push("time on air")
        if (style.location !== "off")
            words.push("location")
        if (style.showSpeed)
            words.push("speed")
        if (style.showAlerts)
            words.push("weather alerts")
        if (!blank(style.tickerMessage))
            words.push("your message")
        if (words.length === 0)
            return "Nothing chosen to show yet"
        const joined = words.length === 1
            ? words[0]
            : words.slice(0, -1).join(", ") + " and " + words[words.length - 1]
        return joined.charAt(0).toUpperCase() + joined.slice(1)
    }

    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    Layout.fillWidth: true
                    text: "Show graphics on my stream"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.bodyLarge
                }

                Text {
                    objectName: "summary"
                    Layout.fillWidth: true
                    text: card.style ? card.summary(card.style, card.graphics.hasLogo) : "Nothing chosen to show yet"
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium
                }
            }

            Switch {
                objectName: "graphicsSwitch"
                enabled: card.style !== null
                checked: card.style ? card.style.enabled === true : false
                onToggled: {
                    const on = checked
                    checked = Qt.binding(() => card.style ? card.style.enabled === true : false)
                    card.graphics.set({ enabled: on })
                }
            }
        }

        ItemDelegate {
            id: customize
            objectName: "customize"
            Layout.fillWidth: true
            enabled: card.graphics !== null
            focusPolicy: Qt.StrongFocus
            leftPadding: 0
            rightPadding: 0
            onClicked: card.openRequested()

            ReturnPress {
                target: customize
            }

            FocusRing {
                anchors.fill: parent
                shown: customize.visualFocus
                shapeRadius: 8
            }

            background: Item {}
            contentItem: RowLayout {
                spacing: 12
                opacity: customize.enabled ? 1 : 0.5

                Icon {
                    name: "palette"
                    color: Theme.hint
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        Layout.fillWidth: true
                        text: "Customize the look"
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Theme.bodyLarge
                    }

                    Text {
                        objectName: "lookLine"
                        Layout.fillWidth: true
                        visible: card.style !== null
                        text: card.style ? card.style.layoutLabel + " layout, " + card.style.themeName + " colours" : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.hint
                        font.pixelSize: Theme.bodyMedium
                    }
                }

                Icon {
                    name: "chevron_right"
                    color: Theme.hint
                }
            }
        }
    }
}
