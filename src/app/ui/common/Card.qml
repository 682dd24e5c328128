import QtQuick
import Beamup

// A flat card: the card colour, rounded corners, no shadow. Content goes inside with padding.
Rectangle {
    id: card

    default property alias content: body.data
    property int padding: 16

    color: Theme.card
    radius: Theme.cardRadius
    implicitWidth: body.childrenRect.width + 2 * padding
    implicitHeight: body.childrenRect.height + 2 * padding

    Item {
        id: body
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
