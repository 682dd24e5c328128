import QtQuick
import Beamup

// The camera picture on the main screen: at the picture's shape, centred, never taller than a
// share of the window (more of it while live), with a hint that a tap shows it full screen. While
// a picture is expected (`reserve`) its place stays taken, black until the picture comes, so that
// nothing under the pointer moves when it does; otherwise it takes no space while no preview runs.
Item {
    id: preview

    property bool hasPreview: false
    property int previewWidth: 0
    property int previewHeight: 0
    // Where the pictures come from.
    property PreviewView source: null
    // The main screen shows a broadcast: the picture may take more of the window.
    property bool liveView: false
    // The height of the window the screen is drawn in.
    property real windowHeight: 0
    // A picture is on its way (a camera is chosen, or a broadcast is shown): keep its place while
    // there is none, at the shape it will have.
    property bool reserve: false
    // The broadcast sends an upright picture only.
    property bool upright: false

    // The picture was tapped.
    signal tapped()

    // Width over height; 16:9 while the height isn't known. Without a preview, the shape the next
    // one will have: a broadcast's upright picture, or else the camera's, whose shape a landscape
    // broadcast keeps.
    readonly property real aspect: hasPreview ? (previewHeight > 0 ? previewWidth / previewHeight : 16 / 9)
        : liveView && upright ? 9 / 16
        : _cameraAspect
    readonly property real maxHeight: windowHeight * (liveView ? 0.6 : 0.4)
    // The shape of the camera's last picture; a broadcast's picture, still shown for a moment
    // after it ended, changes no shape and so never counts.
    property real _cameraAspect: 16 / 9

    onAspectChanged: {
        if (hasPreview && !liveView)
            _cameraAspect = aspect
    }

    visible: hasPreview || reserve
    implicitHeight: visible ? box.height : 0

    Rectangle {
        id: box
        objectName: "pictureBox"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(preview.width, preview.maxHeight * preview.aspect)
        height: width / preview.aspect
        radius: Theme.cardRadius
        color: "black"

        PreviewPicture {
            anchors.fill: parent
            source: preview.source
        }

        // Rounds the picture's corners: a frame in the page's colour whose inner edge is the
        // box's rounded outline.
        Rectangle {
            readonly property int rim: 8
            anchors.fill: parent
            anchors.margins: -rim
            radius: box.radius + rim
            color: "transparent"
            border.width: rim
            border.color: Theme.page
        }

        // While live the picture carries the broadcast's graphics, whose LIVE mark may sit in
        // this corner: the hint shows then only while the pointer is over the picture.
        Rectangle {
            objectName: "fullScreenHint"
            visible: preview.hasPreview
            opacity: !preview.liveView || tapArea.containsMouse ? 1 : 0
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 10
            width: 32
            height: 32
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.54)

            Behavior on opacity {
                NumberAnimation { duration: 150 }
            }

            Icon {
                anchors.centerIn: parent
                name: "fullscreen"
                size: 20
                color: "white"
            }
        }

        MouseArea {
            id: tapArea
            objectName: "tapArea"
            enabled: preview.hasPreview
            hoverEnabled: true
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: preview.tapped()
        }
    }
}
