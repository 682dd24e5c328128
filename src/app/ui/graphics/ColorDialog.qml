import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Picks one colour of the broadcast graphics: the current colour as a bar, 28 swatches, sliders
// for hue, richness and brightness, and the six-digit code. Colours are 32-bit ARGB numbers
// (0xAARRGGBB). The dialog changes nothing itself; it answers the colour, or null when cancelled
// or dismissed.
ModalDialog {
    id: dialog

    // The colour it opens with.
    property real startColor: 0xFF3FA9F5

    // Once, however the dialog closes: the chosen colour, or null.
    signal finished(var color)

    readonly property var swatches: [
        0xFFFFFFFF, 0xFFBDBDBD, 0xFF616161, 0xFF212121, 0xFF000000, 0xFF0E1A2B, 0xFF1A237E,
        0xFF1565C0, 0xFF3FA9F5, 0xFF00BCD4, 0xFF00897B, 0xFF2E7D32, 0xFF39FF6A, 0xFFC6FF00,
        0xFFFFEA00, 0xFFFFC400, 0xFFFF8A00, 0xFFFF5722, 0xFFFF3B30, 0xFFD50000, 0xFFFF1744,
        0xFFE91E63, 0xFF9C27B0, 0xFFB388FF, 0xFF5D4037, 0xFF2A1238, 0xFF14082E, 0xFF06140C
    ]

    // The current colour in HSV: hue in degrees, saturation and value from 0 to 1, and the alpha.
    property var hsv: ColorCode.toHsv(startColor)
    readonly property real color: ColorCode.fromHsv(hsv)

    // The code field holds a whole code (or one the dialog wrote): the colour it shows is the
    // one answered. A code still being typed must be finished first.
    readonly property bool codeWhole: ColorCode.parse(hexField.text) !== null

    property bool _done: false

    function _finish(answer) {
        if (_done)
            return
        _done = true
        finished(answer)
        close()
    }

    // Makes `argb` current; the code field is rewritten unless the code came from it.
    function setColor(argb, fromField) {
        hsv = ColorCode.toHsv(argb)
        if (!fromField)
            hexField.text = ColorCode.hex(argb)
    }

    function _setComponent(name, value) {
        const next = Object.assign({}, hsv)
        next[name] = value
        setColor(ColorCode.fromHsv(next), false)
    }

    fullWidth: 388
    padding: 24
    onClosed: _finish(null)

    header: Label {
        objectName: "title"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        text: dialog.title
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: Theme.headlineSmall
    }

    contentItem: DialogScroller {
        implicitWidth: 340

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 16

            Rectangle {
                objectName: "current"
                Layout.fillWidth: true
                implicitHeight: 44
                radius: 10
                color: ColorCode.toColor(dialog.color)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.3)
            }

            Flow {
                Layout.fillWidth: true
                spacing: 8

                Repeater {
                    model: dialog.swatches

                    Rectangle {
                        required property int index
                        required property real modelData
                        readonly property bool selected: ColorCode.same(modelData, dialog.color)

                        objectName: "swatch" + index
                        width: 32
                        height: 32
                        radius: 16
                        color: ColorCode.toColor(modelData)
                        border.width: selected ? 3 : 1
                        border.color: selected ? Theme.primary : Qt.rgba(1, 1, 1, 0.3)

                        TapHandler {
                            onTapped: dialog.setColor(modelData, false)
                        }
                    }
                }
            }

            Repeater {
                model: [
                    { name: "h", label: "Colour", maximum: 360 },
                    { name: "s", label: "Richness", maximum: 1 },
                    { name: "v", label: "Brightness", maximum: 1 }
                ]

                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 8

                    Label {
                        Layout.preferredWidth: 84
                        text: modelData.label
                        color: Theme.text
                        font.pixelSize: Theme.bodyMedium
                    }

                    Slider {
                        objectName: "slider_" + modelData.label
                        Layout.fillWidth: true
                        from: 0
                        to: modelData.maximum
                        value: Math.max(0, Math.min(modelData.maximum, dialog.hsv[modelData.name]))
                        onMoved: dialog._setComponent(modelData.name, value)
                    }
                }
            }

            TextField {
                id: hexField
                objectName: "hexField"
                Layout.fillWidth: true
                placeholderText: "Hex code"
                text: ColorCode.hex(dialog.startColor)
                onTextEdited: {
                    const cleaned = ColorCode.filter(text)
                    if (cleaned !== text)
                        text = cleaned
                    const parsed = ColorCode.parse(text)
                    if (parsed !== null)
                        dialog.setColor(parsed, true)
                }
            }

            // The note's place is kept while the code is whole, so the dialog keeps its size and
            // place, and its buttons theirs, as the note comes and goes.
            Item {
                Layout.fillWidth: true
                Layout.topMargin: -8
                implicitHeight: codeNote.implicitHeight

                Label {
                    id: codeNote
                    objectName: "codeNote"
                    visible: !dialog.codeWhole
                    width: parent.width
                    text: "A colour code has six digits, like #3FA9F5. Finish it, or pick a colour above."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.error
                    font.pixelSize: Theme.bodyMedium
                }
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                Button {
                    objectName: "cancel"
                    flat: true
                    text: "Cancel"
                    font.capitalization: Font.MixedCase
                    Material.foreground: Theme.primary
                    onClicked: dialog._finish(null)
                }

                TonalButton {
                    objectName: "use"
                    enabled: dialog.codeWhole
                    text: "Use this colour"
                    fill: Theme.primary
                    ink: Theme.textOnPrimary
                    onClicked: dialog._finish(dialog.color)
                }
            }
        }
    }
}
