import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Beamup

// The page where the broadcast graphics are designed: on or off, layout, colours, lettering,
// logo, what they show, where the position comes from, and a live preview. Every control hands
// the changed style to the graphics at once (also to a running broadcast); nothing is saved on
// leaving and no control is ever disabled.
Page {
    id: page

    required property OverlayView graphics
    // A broadcast is starting or live.
    property bool isLive: false

    // The preview shows the tall picture; it shows a made-up alert when none is wanted.
    property bool upright: false
    property bool exampleAlert: true

    readonly property var style: graphics.style
    // What scrolls the page: its list of settings.
    readonly property Flickable scroller: settingsList.contentItem

    signal backRequested()

    function set(fields) { graphics.set(fields) }

    // Opens the colour dialog for one of the four colours.
    function pickColor(title, field) {
        const picker = colorDialogComponent.createObject(page, { title: title, startColor: style[field] })
        picker.finished.connect(chosen => {
            if (chosen !== null)
                page.graphics.setColor(field, chosen)
            picker.destroy()
        })
        picker.open()
        return picker
    }

    function startOver() {
        const question = startOverComponent.createObject(page)
        question.finished.connect(yes => {
            if (yes) {
                nameField.text = ""
                placeField.text = ""
                messageField.text = ""
                page.graphics.startOver()
            }
            question.destroy()
        })
        question.open()
        return question
    }

    function percent(value) { return Math.round(value * 100) + "%" }

    background: null

    // Receivers come and go: while the "From" list shows, the serial ports are listed again
    // every few seconds, away from the window's thread; a change on the page never lists them.
    Timer {
        objectName: "portListing"
        interval: 3000
        repeat: true
        triggeredOnStart: true
        running: page.visible && page.graphics.needsLocation
        onTriggered: page.graphics.refreshPorts()
    }

    Connections {
        target: page.graphics
        function onLogoRefused(message) { snackBar.show(message) }
    }

    header: ToolBar {
        Material.background: Theme.page
        implicitHeight: 56

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 12
            spacing: 8

            ToolButton {
                objectName: "back"
                text: "\u2190"
                font.pixelSize: Theme.titleLarge
                onClicked: page.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: "On-screen graphics"
                color: Theme.text
                font.pixelSize: Theme.titleLarge
            }
            Label {
                objectName: "enabledText"
                text: page.style.enabled ? "On" : "Off"
                color: Theme.hint
            }
            Switch {
                objectName: "enabled"
                checked: page.style.enabled
                onToggled: page.set({ enabled: checked })
            }
        }
    }

    // The preview with its two controls.
    component PreviewBox: ColumnLayout {
        spacing: 12

        Rectangle {
            id: box
            objectName: "previewBox"
            Layout.alignment: Qt.AlignHCenter
            readonly property real ratio: page.upright ? 9 / 16 : 16 / 9
            readonly property real maxHeight: page.height * (page.upright ? 0.5 : 0.36)
            Layout.preferredHeight: Math.min(maxHeight, parent.width / ratio)
            Layout.preferredWidth: Layout.preferredHeight * ratio
            radius: 12
            color: "black"
            clip: true

            OverlayPreview {
                id: preview
                objectName: "preview"
                anchors.fill: parent
                graphics: page.graphics
                upright: page.upright
                exampleAlert: page.exampleAlert
                seconds: ticker.seconds
            }

            // The ticker's clock, on every frame while the page shows a ticker that scrolls.
            FrameAnimation {
                id: ticker
                objectName: "tickerClock"
                property real seconds: 0
                running: page.visible && preview.scrolls
                onTriggered: seconds = elapsedTime
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8

            Row {
                ButtonGroup { id: shapeGroup }
                Button {
                    objectName: "sideways"
                    text: "Sideways"
                    checkable: true
                    checked: !page.upright
                    ButtonGroup.group: shapeGroup
                    onClicked: page.upright = false
                }
                Button {
                    objectName: "upright"
                    text: "Upright"
                    checkable: true
                    checked: page.upright
                    ButtonGroup.group: shapeGroup
                    onClicked: page.upright = true
                }
            }
            Button {
                objectName: "exampleAlert"
                text: "Example alert"
                checkable: true
                checked: page.exampleAlert
                ToolTip.visible: hovered
                ToolTip.text: "Shows a made-up tornado warning here only, never on your stream"
                onToggled: page.exampleAlert = checked
            }
        }
    }

    component Heading: Label {
        Layout.topMargin: 16
        font.capitalization: Font.AllUppercase
        font.pixelSize: Theme.labelSmall + 1
        font.weight: Font.DemiBold
        font.letterSpacing: 1.2
        color: Theme.hint
    }

    component Note: Rectangle {
        id: note
        property string iconName
        property alias text: noteText.text
        property string actionText: ""
        signal action()

        Layout.fillWidth: true
        radius: 10
        color: Qt.rgba(Theme.secondaryContainer.r, Theme.secondaryContainer.g, Theme.secondaryContainer.b, 0.6)
        implicitHeight: noteRow.implicitHeight + 20

        RowLayout {
            id: noteRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 10
            Icon { name: note.iconName; size: 20; color: Theme.textOnSecondaryContainer }
            Label {
                id: noteText
                objectName: "noteText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: Theme.textOnSecondaryContainer
                font.pixelSize: Theme.bodyMedium
            }
            Button {
                objectName: "noteAction"
                visible: note.actionText !== ""
                flat: true
                text: note.actionText
                font.capitalization: Font.MixedCase
                onClicked: note.action()
            }
        }
    }

    component Toggle: RowLayout {
        id: toggle
        property string title
        property string subtitle: ""
        property bool value
        property bool indent: false
        signal changed(bool on)

        Layout.fillWidth: true
        Layout.leftMargin: indent ? 16 : 0
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label { Layout.fillWidth: true; text: toggle.title; color: Theme.text; font.pixelSize: Theme.bodyLarge }
            Label {
                visible: toggle.subtitle !== ""
                Layout.fillWidth: true
                text: toggle.subtitle
                wrapMode: Text.Wrap
                color: Theme.hint
                font.pixelSize: Theme.bodyMedium - 1
            }
        }
        Switch {
            objectName: "switch"
            checked: toggle.value
            onToggled: toggle.changed(checked)
        }
    }

    component SliderRow: ColumnLayout {
        id: sliderRow
        property string label
        property real value
        property real minimum
        property real maximum
        property string valueText
        signal moved(real value)

        Layout.fillWidth: true
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Label { Layout.fillWidth: true; text: sliderRow.label; color: Theme.text }
            Label { objectName: "valueText"; text: sliderRow.valueText; color: Theme.hint }
        }
        Slider {
            objectName: "slider"
            Layout.fillWidth: true
            from: sliderRow.minimum
            to: sliderRow.maximum
            value: Math.max(sliderRow.minimum, Math.min(sliderRow.maximum, sliderRow.value))
            onMoved: sliderRow.moved(value)
        }
    }

    component Dropdown: ColumnLayout {
        id: dropdown
        property string label
        property string current
        // {value, label or text} each.
        property var choices: []
        signal chosen(string value)

        Layout.fillWidth: true
        spacing: 4
        Label { text: dropdown.label; color: Theme.hint; font.pixelSize: Theme.bodyMedium }
        ComboBox {
            objectName: "combo"
            Layout.fillWidth: true
            model: dropdown.choices
            textRole: dropdown.choices.length > 0 && dropdown.choices[0].label !== undefined ? "label" : "text"
            valueRole: "value"
            currentIndex: dropdown.choices.findIndex(choice => choice.value === dropdown.current)
            onActivated: index => {
                const value = dropdown.choices[index].value
                if (value !== undefined && value !== null)
                    dropdown.chosen(value)
            }
        }
    }

    component ColorRow: RowLayout {
        id: colorRow
        property string label
        property real argb
        signal tapped()

        Layout.fillWidth: true
        Label { Layout.fillWidth: true; text: colorRow.label; color: Theme.text }
        Label {
            objectName: "code"
            text: ColorCode.hex(colorRow.argb)
            font.family: "monospace"
            color: Theme.hint
        }
        Rectangle {
            width: 24
            height: 24
            radius: 12
            color: ColorCode.toColor(colorRow.argb)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.3)
        }
        TapHandler { onTapped: colorRow.tapped() }
    }

    component Segments: Row {
        id: segments
        property var choices: []
        property string current
        signal chosen(string value)

        Repeater {
            model: segments.choices
            Button {
                required property var modelData
                objectName: "segment_" + modelData.value
                text: modelData.label
                checkable: true
                checked: modelData.value === segments.current
                autoExclusive: true
                onClicked: segments.chosen(modelData.value)
            }
        }
    }

    // Moves the settings list by `dy` pixels (positive: towards its top), within its ends.
    function _scrollSettings(dy) {
        const flick = settingsList.contentItem
        const bottom = Math.max(0, flick.contentHeight - flick.height)
        flick.contentY = Math.max(0, Math.min(bottom, flick.contentY - dy))
    }

    GridLayout {
        id: body
        anchors.fill: parent
        readonly property bool wide: page.width >= 900
        columns: wide ? 2 : 1
        columnSpacing: 0
        rowSpacing: 0

        PreviewBox {
            id: preview
            objectName: "previewColumn"
            Layout.alignment: Qt.AlignTop
            Layout.margins: 20
            Layout.fillWidth: true
            // Five parts of the width beside the list's four; margins of 20 all round.
            Layout.preferredWidth: body.wide ? body.width * 5 / 9 - 40 : body.width - 40
            Layout.maximumWidth: Layout.preferredWidth

            // The preview stays put; the wheel over it scrolls the settings.
            WheelHandler {
                objectName: "previewWheel"
                target: null
                onWheel: event => page._scrollSettings(event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 2)
            }
        }

        ScrollView {
            id: settingsList
            objectName: "settings"
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: body.wide ? body.width * 4 / 9 : body.width
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: list
                width: settingsList.availableWidth - 40
                x: 20
                spacing: 8

                Note {
                    objectName: "liveNote"
                    visible: page.isLive
                    iconName: "info"
                    text: "Changes show on your stream straight away. Graphics switched on now appear the next time you go live."
                }
                // Once shown, the note keeps its place while the page is open: switching the
                // graphics on at the top moves nothing on the page under the pointer.
                Note {
                    objectName: "offNote"
                    readonly property bool off: !page.style.enabled
                    property bool placed: false
                    visible: placed || off
                    opacity: off ? 1 : 0
                    onOffChanged: {
                        if (off)
                            placed = true
                    }
                    Component.onCompleted: placed = off
                    iconName: "visibility_off"
                    text: "Graphics are off. Switch them on at the top to put them on your stream."
                }

                Heading { text: "Layout" }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: page.graphics.layouts
                        Button {
                            required property var modelData
                            objectName: "layout_" + modelData.value
                            text: modelData.label
                            checkable: true
                            checked: page.style.layout === modelData.value
                            onClicked: {
                                checked = Qt.binding(() => page.style.layout === modelData.value)
                                page.set({ layout: modelData.value })
                            }
                        }
                    }
                }
                Label {
                    objectName: "layoutDescription"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: page.graphics.layoutDescription(page.style.layout)
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium - 1
                }

                Heading { text: "Colour theme" }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: page.graphics.themes
                        Column {
                            required property var modelData
                            readonly property bool selected: page.style.themeName === modelData.name
                            objectName: "theme_" + modelData.name
                            width: 78
                            spacing: 4
                            Rectangle {
                                objectName: "tile"
                                width: 78
                                height: 48
                                radius: 8
                                color: ColorCode.toColor(modelData.panel)
                                border.width: parent.selected ? 2 : 0
                                border.color: Theme.primary
                                Rectangle { width: 5; height: parent.height; color: ColorCode.toColor(modelData.accent) }
                                Label {
                                    anchors.centerIn: parent
                                    text: "Aa"
                                    font.bold: true
                                    color: ColorCode.toColor(modelData.text)
                                }
                                Rectangle {
                                    anchors.right: parent.right
                                    anchors.top: parent.top
                                    anchors.margins: 6
                                    width: 8; height: 8; radius: 4
                                    color: ColorCode.toColor(modelData.alert)
                                }
                                TapHandler { onTapped: page.graphics.useTheme(modelData.name) }
                            }
                            Label {
                                width: 78
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData.name
                                elide: Text.ElideRight
                                color: Theme.hint
                                font.pixelSize: Theme.labelSmall
                            }
                        }
                    }
                }
                ColorRow { objectName: "color_panel"; label: "Panels"; argb: page.style.panel; onTapped: page.pickColor("Panel colour", "panel") }
                ColorRow { objectName: "color_accent"; label: "Highlights"; argb: page.style.accent; onTapped: page.pickColor("Highlight colour", "accent") }
                ColorRow { objectName: "color_text"; label: "Text"; argb: page.style.text; onTapped: page.pickColor("Text colour", "text") }
                ColorRow { objectName: "color_alert"; label: "Alerts and LIVE"; argb: page.style.alert; onTapped: page.pickColor("Alert colour", "alert") }

                Heading { text: "Lettering" }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: page.graphics.fonts
                        Button {
                            required property var modelData
                            objectName: "font_" + modelData.value
                            text: modelData.label
                            font.family: modelData.family
                            font.pixelSize: 16
                            font.capitalization: Font.MixedCase
                            checkable: true
                            checked: page.style.font === modelData.value
                            onClicked: {
                                checked = Qt.binding(() => page.style.font === modelData.value)
                                page.set({ font: modelData.value })
                            }
                        }
                    }
                }
                SliderRow {
                    objectName: "textSize"
                    label: "Text size"; minimum: 0.7; maximum: 1.5
                    value: page.style.textScale
                    valueText: page.percent(page.style.textScale)
                    onMoved: value => page.set({ textScale: value })
                }
                SliderRow {
                    objectName: "seeThrough"
                    label: "Panel see-through"; minimum: 0; maximum: 0.8
                    value: 1 - page.style.panelOpacity
                    valueText: page.percent(1 - page.style.panelOpacity)
                    onMoved: value => page.set({ panelOpacity: 1 - value })
                }
                SliderRow {
                    objectName: "corners"
                    label: "Rounded corners"; minimum: 0; maximum: 30
                    value: page.style.cornerRadius
                    valueText: String(Math.round(page.style.cornerRadius))
                    onMoved: value => page.set({ cornerRadius: value })
                }

                Heading { text: "Logo" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle {
                        width: 64
                        height: 64
                        radius: 8
                        color: Qt.rgba(0, 0, 0, 0.4)
                        Image {
                            objectName: "logoThumbnail"
                            anchors.fill: parent
                            anchors.margins: 4
                            visible: page.graphics.hasLogo
                            source: page.graphics.logoUrl
                            fillMode: Image.PreserveAspectFit
                            cache: false
                        }
                        Icon {
                            anchors.centerIn: parent
                            visible: !page.graphics.hasLogo
                            name: "image"
                            color: Theme.hint
                        }
                    }
                    TonalButton {
                        objectName: "chooseLogo"
                        iconName: "upload"
                        text: page.style.logoPath ? "Change" : "Choose a picture"
                        onClicked: logoDialog.open()
                    }
                    Button {
                        objectName: "removeLogo"
                        visible: !!page.style.logoPath
                        flat: true
                        text: "Remove"
                        font.capitalization: Font.MixedCase
                        onClicked: page.graphics.removeLogo()
                    }
                }
                Label {
                    visible: !page.style.logoPath
                    text: "A PNG with a see-through background looks best."
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium - 1
                }
                ColumnLayout {
                    objectName: "logoOptions"
                    visible: !!page.style.logoPath
                    Layout.fillWidth: true
                    Toggle { title: "Show logo"; value: page.style.showLogo; onChanged: on => page.set({ showLogo: on }) }
                    Dropdown {
                        label: "Where"
                        current: page.style.logoCorner
                        choices: page.graphics.corners
                        onChosen: value => page.set({ logoCorner: value })
                    }
                    SliderRow {
                        objectName: "logoSize"
                        label: "Logo size"; minimum: 0.5; maximum: 2.0
                        value: page.style.logoScale
                        valueText: page.percent(page.style.logoScale)
                        onMoved: value => page.set({ logoScale: value })
                    }
                }

                Heading { text: "Your name or channel" }
                Toggle { objectName: "showName"; title: "Show it"; value: page.style.showName; onChanged: on => page.set({ showName: on }) }
                TextField {
                    id: nameField
                    objectName: "nameField"
                    Layout.fillWidth: true
                    placeholderText: "e.g. Plains Chase Team"
                    maximumLength: 40
                    Component.onCompleted: text = page.style.name
                    onTextEdited: page.set({ name: text })
                }

                Heading { text: "Time" }
                Toggle { objectName: "showClock"; title: "Clock"; value: page.style.showClock; onChanged: on => page.set({ showClock: on }) }
                Toggle { objectName: "clock24h"; visible: page.style.showClock; indent: true; title: "24-hour clock"; value: page.style.clock24h; onChanged: on => page.set({ clock24h: on }) }
                Toggle { objectName: "clockSeconds"; visible: page.style.showClock; indent: true; title: "Seconds"; value: page.style.clockSeconds; onChanged: on => page.set({ clockSeconds: on }) }
                Toggle { objectName: "showTimeZone"; visible: page.style.showClock; indent: true; title: "Time zone (e.g. CDT)"; value: page.style.showTimeZone; onChanged: on => page.set({ showTimeZone: on }) }
                Toggle { objectName: "showDate"; title: "Date"; value: page.style.showDate; onChanged: on => page.set({ showDate: on }) }
                Toggle {
                    objectName: "showTimer"
                    title: "Time on air"
                    subtitle: "A red LIVE label and how long you have been live"
                    value: page.style.showTimer
                    onChanged: on => page.set({ showTimer: on })
                }

                Heading { text: "Location" }
                Dropdown {
                    objectName: "locationDetail"
                    label: "Show"
                    current: page.style.location
                    choices: page.graphics.locationDetails
                    onChosen: value => page.set({ location: value })
                }
                TextField {
                    id: placeField
                    objectName: "placeField"
                    visible: page.style.location === "custom"
                    Layout.fillWidth: true
                    placeholderText: "e.g. Central Oklahoma"
                    maximumLength: 50
                    Component.onCompleted: text = page.style.customLocation
                    onTextEdited: page.set({ customLocation: text })
                }
                Toggle {
                    objectName: "showSpeed"
                    title: "Speed and direction"
                    subtitle: "Needs a GPS receiver plugged into this PC (USB or Bluetooth); this PC's location service (GeoClue) rarely knows your speed."
                    value: page.style.showSpeed
                    onChanged: on => page.set({ showSpeed: on })
                }
                Segments {
                    objectName: "speedUnit"
                    visible: page.style.showSpeed
                    Layout.leftMargin: 16
                    choices: page.graphics.speedUnits
                    current: page.style.speedUnit
                    onChosen: value => page.set({ speedUnit: value })
                }
                Loader {
                    objectName: "sourcePicker"
                    Layout.fillWidth: true
                    active: page.graphics.needsLocation
                    visible: active
                    sourceComponent: Dropdown {
                        objectName: "gps-" + page.graphics.source + "-" + page.graphics.sources.length
                        label: "From"
                        current: page.graphics.source
                        choices: page.graphics.sources
                        onChosen: value => page.graphics.chooseSource(value)
                    }
                }
                ColumnLayout {
                    objectName: "locationStatus"
                    visible: page.graphics.needsLocation
                    Layout.fillWidth: true
                    Note {
                        objectName: "locationProblem"
                        visible: page.graphics.locationProblem !== ""
                        iconName: "location_off"
                        text: page.graphics.locationProblem
                        actionText: "Try again"
                        onAction: page.graphics.retryLocation()
                    }
                    RowLayout {
                        visible: page.graphics.locationProblem === ""
                        Layout.fillWidth: true
                        Icon { name: "location_on"; size: 16; color: Theme.hint }
                        Label {
                            objectName: "locationLine"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: page.graphics.locationLine
                            color: Theme.hint
                            font.pixelSize: Theme.bodyMedium - 1
                        }
                    }
                    Note {
                        objectName: "busyNote"
                        visible: page.graphics.locationProblem === "" && page.graphics.busyNote !== ""
                        iconName: "usb"
                        text: page.graphics.busyNote
                        actionText: "Try again"
                        onAction: page.graphics.retryLocation()
                    }
                }

                Heading { text: "Weather alerts" }
                Toggle {
                    objectName: "showAlerts"
                    title: "Show weather alerts"
                    subtitle: "A warning badge, and the details scrolling along the bottom. From the US National Weather Service."
                    value: page.style.showAlerts
                    onChanged: on => page.set({ showAlerts: on })
                }
                ColumnLayout {
                    objectName: "alertOptions"
                    visible: page.style.showAlerts
                    Layout.fillWidth: true
                    Dropdown {
                        label: "Which"
                        current: page.style.alertLevel
                        choices: page.graphics.alertLevels
                        onChosen: value => page.set({ alertLevel: value })
                    }
                    Toggle {
                        objectName: "nwsColors"
                        title: "Weather Service colours"
                        subtitle: "Tornado warnings red, severe thunderstorm warnings orange, and so on"
                        value: page.style.nwsColors
                        onChanged: on => page.set({ nwsColors: on })
                    }
                    Label {
                        objectName: "alertStatus"
                        visible: text !== ""
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: page.graphics.alertStatus
                        color: Theme.hint
                        font.pixelSize: 13
                    }
                    Repeater {
                        model: page.graphics.alertRows
                        RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            Icon { objectName: "alertIcon"; name: "warning"; size: 16; color: ColorCode.toColor(modelData.color) }
                            Label {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: modelData.text
                                color: Theme.text
                                font.pixelSize: 13
                            }
                        }
                    }
                    Label {
                        Layout.topMargin: 6
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "US only. To look up alerts, your location goes to weather.gov and nowhere else."
                        color: Theme.hint
                        font.pixelSize: 12
                    }
                }

                Heading { text: "Scrolling message" }
                TextField {
                    id: messageField
                    objectName: "messageField"
                    Layout.fillWidth: true
                    placeholderText: "Your own words, e.g. \u201CThanks for watching!\u201D"
                    maximumLength: 120
                    Component.onCompleted: text = page.style.tickerMessage
                    onTextEdited: page.set({ tickerMessage: text })
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label { Layout.fillWidth: true; text: "Scroll speed"; color: Theme.text }
                    Segments {
                        objectName: "tickerSpeed"
                        choices: page.graphics.tickerSpeeds
                        current: page.style.tickerSpeed
                        onChosen: value => page.set({ tickerSpeed: value })
                    }
                }

                TextButton {
                    objectName: "startOver"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 16
                    Layout.bottomMargin: 24
                    iconName: "refresh"
                    text: "Start over with the standard look"
                    onClicked: page.startOver()
                }
            }
        }
    }

    FileDialog {
        id: logoDialog
        objectName: "logoDialog"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)"]
        onAccepted: page.graphics.setLogo(selectedFile)
    }

    Component {
        id: colorDialogComponent
        ColorDialog {}
    }

    Component {
        id: startOverComponent
        ModalDialog {
            id: question
            objectName: "startOverDialog"
            signal finished(bool yes)
            property bool _done: false
            function answer(yes) {
                if (_done)
                    return
                _done = true
                finished(yes)
                close()
            }
            title: "Start over?"
            onClosed: answer(false)
            contentItem: Label {
                text: "Puts every graphics setting back to how it started. Your logo stays."
                wrapMode: Text.Wrap
                color: Theme.hint
            }
            footer: DialogButtonBox {
                Button { objectName: "cancel"; text: "Cancel"; flat: true; onClicked: question.answer(false) }
                Button { objectName: "confirm"; text: "Start over"; highlighted: true; onClicked: question.answer(true) }
            }
        }
    }

    SnackBar {
        id: snackBar
        objectName: "snackBar"
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
