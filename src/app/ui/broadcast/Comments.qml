import QtQuick
import QtQuick.Layouts
import Beamup

// The latest comments of the broadcast's viewers and the services' notices, oldest first.
Card {
    id: comments

    // The broadcast's chat as shown (rows of isNotice, platform, author, target, text), newest last.
    required property RowModel chat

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
            visible: comments.chat.count === 0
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
            model: comments.chat

            RowLayout {
                id: entry
                spacing: 10

                required property var model
                required property int index

                PlatformBadge {
                    objectName: "badge"
                    Layout.alignment: Qt.AlignTop
                    visible: !entry.model.isNotice
                    kind: entry.model.platform
                    size: 20
                }

                Icon {
                    objectName: "noticeIcon"
                    Layout.alignment: Qt.AlignTop
                    visible: entry.model.isNotice
                    name: "info"
                    size: 20
                    color: Theme.amber
                }

                Text {
                    objectName: "noticeText"
                    Layout.fillWidth: true
                    visible: entry.model.isNotice
                    text: entry.model.isNotice ? entry.model.text : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.amber
                    font.pixelSize: Theme.bodyMedium
                }

                Text {
                    objectName: "commentText"
                    Layout.fillWidth: true
                    visible: !entry.model.isNotice
                    text: entry.model.isNotice ? "" : comments.line(entry.model)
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
