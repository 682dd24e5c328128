import QtQuick
import QtQuick.Layouts
import Beamup

// The latest comments of the broadcast's viewers and the services' notices, oldest first.
Card {
    id: comments

    // {isNotice, platform, author, target, text}, newest last.
    property var chat: []

    // How many of the latest entries are in view.
    readonly property int shownCount: 5
    readonly property var shown: chat.slice(-shownCount)

    // Outside text made safe to put into styled text: it reads exactly as it was written.
    function escaped(text) {
        return String(text ?? "").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
            .replace(/"/g, "&quot;").replace(/'/g, "&apos;").replace(/\n/g, "<br>")
    }

    // Author (semi-bold, hint colour), " on " and the target when there is one, two blanks, and
    // the comment.
    function line(message) {
        const target = message.target ? " on " + escaped(message.target) : ""
        return "<font color=\"" + Theme.hint + "\"><b>" + escaped(message.author || "") + "</b>" + target
            + "</font>&nbsp;&nbsp;" + escaped(message.text || "")
    }

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: comments.width - 2 * comments.padding
        spacing: 10

        RowLayout {
            objectName: "empty"
            visible: comments.chat.length === 0
            spacing: 10

            Icon {
                name: "chat_bubble_outline"
                size: 20
                color: Theme.hint
            }

            Text {
                Layout.fillWidth: true
                text: "Comments from viewers will show here."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.hint
                font.pixelSize: Theme.bodyMedium
            }
        }

        Repeater {
            objectName: "entries"
            model: comments.shown

            RowLayout {
                id: entry
                spacing: 10

                required property var modelData

                PlatformBadge {
                    objectName: "badge"
                    Layout.alignment: Qt.AlignTop
                    visible: !entry.modelData.isNotice
                    kind: entry.modelData.platform
                    size: 20
                }

                Icon {
                    objectName: "noticeIcon"
                    Layout.alignment: Qt.AlignTop
                    visible: entry.modelData.isNotice
                    name: "info"
                    size: 20
                    color: Theme.amber
                }

                Text {
                    objectName: "noticeText"
                    Layout.fillWidth: true
                    visible: entry.modelData.isNotice
                    text: entry.modelData.isNotice ? entry.modelData.text : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.amber
                    font.pixelSize: Theme.bodyMedium
                }

                Text {
                    objectName: "commentText"
                    Layout.fillWidth: true
                    visible: !entry.modelData.isNotice
                    text: entry.modelData.isNotice ? "" : comments.line(entry.modelData)
                    // Built only from escaped pieces above, so nothing from outside is markup.
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.bodyMedium
                }
            }
        }
    }
}
