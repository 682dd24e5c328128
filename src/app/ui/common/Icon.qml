import QtQuick
import Beamup

// One icon of the icon font, by its Material name (see Theme.icons).
Text {
    id: icon

    property string name
    property int size: 24

    text: Theme.icons[name] !== undefined ? String.fromCodePoint(Theme.icons[name]) : ""
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.text
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
