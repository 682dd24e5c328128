import QtQuick
import Beamup

// Placeholder until the comments card is built.
Item {
    // {isNotice, platform, author, target, text}, newest last.
    property var chat: []
}
