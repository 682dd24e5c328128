import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The introduction of the first run: what the program promises, which services it reaches, four
// features, and "Get started". The content enters block by block and scrolls when the window is
// short; the button stays at the bottom. The page stores nothing and starts nothing.
Page {
    id: page

    // "Get started": the page is to close with this choice.
    signal finished(string choice)

    // The platform asks for no animations: the logo's glow then holds still at half strength.
    // The entrance plays either way.
    property bool reducedMotion: false

    readonly property color accent: "#e82c2c"
    readonly property string logo: "qrc:/Beamup/assets/icon/beamup-1024.png"
    readonly property int logoSize: 136
    readonly property int logoRadius: 30

    // The glow's strength, 0 to 1 (already eased), and how it is drawn.
    property real glow: 0
    readonly property real glowOpacity: glowOpacityAt(glow)
    readonly property real glowBlur: glowBlurAt(glow)
    readonly property real glowSpread: glowSpreadAt(glow)
    // What scrolls the page.
    readonly property alias scroller: scroller
    readonly property bool glowing: glowAnimation.running
    readonly property bool entering: enter.running

    function glowOpacityAt(strength) { return 0.18 + 0.22 * strength }
    function glowBlurAt(strength) { return 30 + 22 * strength }
    function glowSpreadAt(strength) { return 2 + 4 * strength }

    function followMotionSetting() {
        if (reducedMotion) {
            glowAnimation.stop()
            glow = 0.5
        } else if (!glowAnimation.running) {
            glowAnimation.start()
        }
    }

    onReducedMotionChanged: followMotionSetting()
    Component.onCompleted: {
        enter.start()
        followMotionSetting()
    }

    background: Rectangle {
        color: Theme.page
    }

    // The content's six blocks each fade in and rise into place in their own part of 1100 ms.
    ParallelAnimation {
        id: enter

        PauseAnimation { duration: 1100 }
        Entrance { block: blockLogo; index: 0 }
        Entrance { block: blockIntro; index: 1 }
        Entrance { block: blockFeatureConnect; index: 2 }
        Entrance { block: blockFeatureRoad; index: 3 }
        Entrance { block: blockFeatureGraphics; index: 4 }
        Entrance { block: blockFeatureCamera; index: 5 }
    }

    // The glow's pulse: 0 to 1 and back in 1800 ms each way, eased in and out. It changes slowly,
    // and each step of it draws the window again, so it steps a dozen times a second rather than
    // at every frame the display could show.
    Timer {
        id: glowAnimation

        // When the pulse began, in ms of the wall clock.
        property double began: 0

        interval: 80
        repeat: true
        onRunningChanged: {
            if (running)
                began = Date.now()
        }
        onTriggered: page.glow = page.glowAt(Date.now() - began)
    }

    // The glow's eased strength `elapsed` ms into the pulse.
    function glowAt(elapsed) {
        const half = 1800
        const phase = (elapsed % (2 * half)) / half
        return easeInOut(phase <= 1 ? phase : 2 - phase)
    }

    // The ease-in-out curve: the cubic Bézier with control points (0.42, 0) and (0.58, 1), at `x`.
    function easeInOut(x) {
        const along = (s, p1, p2) => 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s
        let low = 0
        let high = 1
        for (let i = 0; i < 20; ++i) {
            const middle = (low + high) / 2
            if (along(middle, 0.42, 0.58) < x)
                low = middle
            else
                high = middle
        }
        return along((low + high) / 2, 0, 1)
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * 28
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: (scroller.width - width) / 2
            y: 28
            width: Math.min(560, scroller.width - 48)
            spacing: 20

            Block {
                id: blockLogo
                objectName: "logoBlock"
                Layout.fillWidth: true
                implicitHeight: logoBox.height

                Item {
                    id: logoBox
                    objectName: "logo"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // Room around the picture for the glow.
                    width: page.logoSize + 2 * 64
                    height: page.logoSize + 2 * 40

                    // The glow at its weakest and at its strongest, each made once off the main
                    // thread; the pulse fades from one to the other, so a step of the glow is
                    // only a change of two opacities.
                    LogoGlow {
                        objectName: "glowWeakest"
                        anchors.centerIn: parent
                        width: page.logoSize + 2 * 64
                        height: page.logoSize + 2 * 64
                        shapeSize: page.logoSize
                        shapeRadius: page.logoRadius
                        spread: page.glowSpreadAt(0)
                        blur: page.glowBlurAt(0)
                        color: page.accent
                        opacity: (1 - page.glow) * page.glowOpacity
                    }

                    LogoGlow {
                        objectName: "glowStrongest"
                        anchors.centerIn: parent
                        width: page.logoSize + 2 * 64
                        height: page.logoSize + 2 * 64
                        shapeSize: page.logoSize
                        shapeRadius: page.logoRadius
                        spread: page.glowSpreadAt(1)
                        blur: page.glowBlurAt(1)
                        color: page.accent
                        opacity: page.glow * page.glowOpacity
                    }

                    Image {
                        objectName: "logoImage"
                        anchors.centerIn: parent
                        width: page.logoSize
                        height: page.logoSize
                        source: page.logo
                        sourceSize.width: 384
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        mipmap: true
                    }
                }
            }

            Block {
                id: blockIntro
                Layout.fillWidth: true
                implicitHeight: intro.implicitHeight

                ColumnLayout {
                    id: intro
                    width: parent.width
                    spacing: 10

                    Text {
                        Layout.fillWidth: true
                        text: "Welcome to Beamup"
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: "white"
                        font.pixelSize: 30
                        font.bold: true
                    }

                    Text {
                        Layout.fillWidth: true
                        text: "Chase the storm. Stream it everywhere."
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.95)
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.DemiBold
                    }

                    Text {
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        text: "One button takes you live on all of these at once:"
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: Theme.bodyMedium
                    }

                    // The services, centred, wrapping onto further centred lines.
                    Item {
                        id: chips
                        objectName: "chips"
                        Layout.fillWidth: true
                        implicitHeight: linesHeight

                        readonly property int gap: 8
                        property real linesHeight: 0
                        readonly property var services: [
                            { name: "YouTube", color: "#ffff0033" },
                            { name: "Facebook", color: "#ff1877f2" },
                            { name: "Twitch", color: "#ff9146ff" },
                            { name: "Kick", color: "#ff53fc18" },
                            { name: "+ more", color: Qt.rgba(1, 1, 1, 0.54) },
                        ]

                        function arrange() {
                            const lines = []
                            let line = { chips: [], width: 0 }
                            for (let i = 0; i < chipRepeater.count; ++i) {
                                const chip = chipRepeater.itemAt(i)
                                if (!chip)
                                    return
                                const needed = line.chips.length > 0 ? line.width + gap + chip.width : chip.width
                                if (line.chips.length > 0 && needed > width) {
                                    lines.push(line)
                                    line = { chips: [], width: 0 }
                                }
                                line.width = line.chips.length > 0 ? line.width + gap + chip.width : chip.width
                                line.chips.push(chip)
                            }
                            if (line.chips.length > 0)
                                lines.push(line)
                            let y = 0
                            for (const each of lines) {
                                let x = (width - each.width) / 2
                                let tallest = 0
                                for (const chip of each.chips) {
                                    chip.x = x
                                    chip.y = y
                                    x += chip.width + gap
                                    tallest = Math.max(tallest, chip.height)
                                }
                                y += tallest + gap
                            }
                            linesHeight = lines.length > 0 ? y - gap : 0
                        }

                        onWidthChanged: arrange()

                        Repeater {
                            id: chipRepeater
                            model: chips.services
                            onItemAdded: chips.arrange()

                            Rectangle {
                                objectName: "chip"
                                required property var modelData
                                readonly property color tone: modelData.color

                                width: chipText.implicitWidth + 24
                                height: 30
                                radius: 8
                                color: Qt.rgba(tone.r, tone.g, tone.b, tone.a * 0.14)
                                border.width: 1
                                border.color: Qt.rgba(tone.r, tone.g, tone.b, tone.a * 0.5)

                                Text {
                                    id: chipText
                                    anchors.centerIn: parent
                                    text: parent.modelData.name
                                    textFormat: Text.PlainText
                                    color: Qt.rgba(parent.tone.r + (1 - parent.tone.r) * 0.35,
                                                   parent.tone.g + (1 - parent.tone.g) * 0.35,
                                                   parent.tone.b + (1 - parent.tone.b) * 0.35,
                                                   parent.tone.a + (1 - parent.tone.a) * 0.35)
                                    font.pixelSize: Theme.bodyMedium
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                    }
                }
            }

            Feature {
                id: blockFeatureConnect
                Layout.fillWidth: true
                Layout.topMargin: 8
                iconName: "touch_app"
                tone: "#5b8def"
                title: "Connect once"
                sentence: "Sign in to your channels one time. After that, going live everywhere is one press."
            }

            Feature {
                id: blockFeatureRoad
                Layout.fillWidth: true
                iconName: "signal_cellular_alt"
                tone: "#66bb6a"
                title: "Made for the road"
                sentence: "Your stream holds through dead spots, and the picture eases down on a weak signal instead of cutting out."
            }

            Feature {
                id: blockFeatureGraphics
                Layout.fillWidth: true
                iconName: "thunderstorm"
                tone: "#ffca28"
                title: "Storm-chase graphics"
                sentence: "Your name, the clock, where you are, your speed and live weather alerts, right on the picture."
            }

            Feature {
                id: blockFeatureCamera
                Layout.fillWidth: true
                iconName: "videocam"
                tone: "#e82c2c"
                title: "Your webcam or a Wi-Fi camera"
                sentence: "No other streaming software to set up. Save a recording on this device too, if you like."
            }
        }
    }

    footer: Rectangle {
        color: Theme.page
        implicitHeight: 52 + 2 * 16

        Button {
            id: start
            objectName: "getStarted"
            anchors.centerIn: parent
            width: Math.min(560, parent.width - 48)
            height: 52
            topInset: 0
            bottomInset: 0
            text: "Get started"
            onClicked: page.finished("lookAround")

            contentItem: Item {
                implicitWidth: startRow.implicitWidth
                implicitHeight: startRow.implicitHeight

                Row {
                    id: startRow
                    anchors.centerIn: parent
                    spacing: 10

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: "white"
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: start.text
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: Theme.titleMedium
                        font.bold: true
                    }
                }
            }

            background: Rectangle {
                radius: 14
                color: page.accent

                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: "white"
                    opacity: start.pressed ? 0.14 : start.hovered ? 0.08 : 0
                }
            }
        }
    }

    // A block of the content that enters with the page: invisible before its turn, then fading in
    // while it rises from 8 % of its height below its place.
    component Block: Item {
        id: block

        property real shown: 0

        opacity: shown
        transform: Translate {
            y: (1 - block.shown) * 0.08 * block.height
        }
    }

    // One block's part of the entrance.
    component Entrance: SequentialAnimation {
        property Item block
        property int index

        PauseAnimation {
            duration: Math.min(0.1 * index, 0.6) * 1100
        }
        NumberAnimation {
            target: block
            property: "shown"
            from: 0
            to: 1
            duration: 0.4 * 1100
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.215, 0.61, 0.355, 1, 1, 1]
        }
    }

    // A feature: its icon on a tinted rounded square, a title and a sentence.
    component Feature: Block {
        id: feature

        property string iconName
        property color tone
        property string title
        property string sentence

        implicitHeight: featureRow.implicitHeight

        RowLayout {
            id: featureRow
            width: parent.width
            spacing: 16

            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 44
                height: 44
                radius: 12
                color: Qt.rgba(feature.tone.r, feature.tone.g, feature.tone.b, 0.16)

                Icon {
                    anchors.centerIn: parent
                    name: feature.iconName
                    size: 24
                    color: feature.tone
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Text {
                    Layout.fillWidth: true
                    text: feature.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "white"
                    font.pixelSize: Theme.titleMedium
                    font.bold: true
                }

                Text {
                    Layout.fillWidth: true
                    text: feature.sentence
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: Theme.bodyMedium
                }
            }
        }
    }
}
