import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Asks what kind of stream-key destination to add: one entry per preset offered, each with its
// badge, name and summary. Choosing one closes the picker with it; Cancel, Esc or a tap outside
// closes it with nothing.
AnswerDialog {
    id: dialog

    // {kind, name, summary} per preset offered.
    property var presets: []
    // Its answer (`finished`): the chosen preset's kind, or null.

    readonly property bool _offersTikTok: {
        for (const preset of presets) {
            if (preset.kind === "tiktok")
                return true
        }
        return false
    }

    // Where the press that asked for it was, in the window; null when none did. The picker then
    // opens with its title over that point, or else its foot, where Cancel is at the far end:
    // a second click of a double click lands on neither an entry nor outside it.
    property var pressedAt: null

    // The least height that shows the title, the foot and a few entries, which scroll.
    readonly property real _leastHeight: implicitHeaderHeight + implicitFooterHeight + 160
    readonly property real _roomBelow: pressedAt ? _room - _margin - (pressedAt.y - implicitHeaderHeight / 2) : 0
    readonly property real _roomAbove: pressedAt ? pressedAt.y + implicitFooterHeight / 2 - _margin : 0
    readonly property bool _titleOverPoint: pressedAt !== null
        && (_roomBelow >= implicitHeight || (_roomAbove < implicitHeight && _roomBelow >= _roomAbove))

    // The most it may be tall here; when that is less than it needs, its entries scroll and it is
    // as tall as shows whole entries only, the scroll bar in view: the fold falls between two
    // entries, and the user sees that there is more.
    readonly property real _mostHeight: Math.min(_room - 2 * _margin,
                                                 pressedAt === null ? Infinity : _titleOverPoint ? _roomBelow : _roomAbove)
    readonly property real _entriesShown: {
        const room = _mostHeight - implicitHeaderHeight - implicitFooterHeight
        let shown = 0
        for (let i = 0; i < body.children.length; ++i) {
            const entry = body.children[i]
            if (entry.visible && entry.height > 0 && entry.y + entry.height <= room)
                shown = Math.max(shown, entry.y + entry.height)
        }
        return shown > 0 ? shown : room
    }
    readonly property bool _scrolls: implicitHeight > _mostHeight

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    fullWidth: 460
    height: _scrolls ? _entriesShown + implicitHeaderHeight + implicitFooterHeight : implicitHeight
    openingBottom: pressedAt === null ? -1
        : _titleOverPoint ? pressedAt.y - implicitHeaderHeight / 2 + height
        : pressedAt.y + implicitFooterHeight / 2
    padding: 0
    topPadding: 0
    bottomPadding: 0

    header: Label {
        objectName: "title"
        padding: 24
        bottomPadding: 12
        text: "Add a place to go live"
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: Theme.headlineSmall
    }

    contentItem: Flickable {
        objectName: "entries"
        implicitHeight: body.implicitHeight
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "scrollBar"
            policy: dialog._scrolls ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 0

            Repeater {
                model: dialog.presets

                ItemDelegate {
                    required property var modelData
                    required property int index

                    objectName: "preset_" + modelData.kind
                    Layout.fillWidth: true
                    leftPadding: 24
                    rightPadding: 24
                    topPadding: 10
                    bottomPadding: 10
                    onClicked: dialog.answer(modelData.kind)

                    contentItem: RowLayout {
                        spacing: 16

                        PlatformBadge {
                            kind: modelData.kind
                            size: 36
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                objectName: "name"
                                Layout.fillWidth: true
                                text: modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.pixelSize: Theme.bodyLarge
                            }

                            Label {
                                objectName: "summary"
                                Layout.fillWidth: true
                                text: modelData.summary
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.hint
                                font.pixelSize: Theme.bodyMedium
                            }
                        }
                    }
                }
            }

            Label {
                objectName: "tiktokNote"
                visible: !dialog._offersTikTok
                Layout.fillWidth: true
                leftPadding: 24
                rightPadding: 24
                topPadding: 12
                bottomPadding: 4
                text: "Where's TikTok? TikTok lets only accounts it hand-picks, mostly gamers, stream from anything but its own app. Not our rule, and not one TikTok explains. Take it up with TikTok."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.hint
                font.pixelSize: Theme.labelSmall
            }
        }
    }

    footer: Item {
        implicitHeight: cancel.implicitHeight + 20

        Button {
            id: cancel
            objectName: "cancel"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            text: "Cancel"
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.primary
            onClicked: dialog.close()
        }
    }
}
