import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Asks what kind of stream-key destination to add: one entry per preset offered, each with its
// badge, name and summary. Choosing one closes the picker with it; Cancel, Esc or a tap outside
// closes it with nothing. It opens over the middle of the window, as tall as the window lets it.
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

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    fullWidth: 460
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

    contentItem: DialogScroller {
        objectName: "entries"

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 0

            Repeater {
                model: dialog.presets

                ItemDelegate {
                    id: entry

                    required property var modelData
                    required property int index

                    objectName: "preset_" + modelData.kind
                    Layout.fillWidth: true
                    focusPolicy: Qt.StrongFocus
                    leftPadding: 24
                    rightPadding: 24
                    topPadding: 10
                    bottomPadding: 10
                    // The click that opened the picker may be the first of a double-click: its
                    // second lands anywhere, and chooses nothing.
                    onClicked: {
                        if (dialog.pastOpeningClick)
                            dialog.answer(modelData.kind)
                    }

                    ReturnPress {
                        target: entry
                    }

                    FocusRing {
                        anchors.fill: parent
                        gap: -2
                        shown: entry.visualFocus
                    }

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
