pragma Singleton
import QtQuick

// The look of every screen: a dark colour scheme grown from one blue seed colour, the surfaces,
// corner radii, type sizes and the icon font. The style's own Material palette is older than this
// look, so screens and components take their colours from here.
QtObject {
    id: theme

    // The seed the scheme's roles were derived from (dark, tonal palettes).
    readonly property color seed: "#5b8def"

    readonly property color primary: "#adc6ff"
    readonly property color textOnPrimary: "#002e69"
    readonly property color primaryContainer: "#284777"
    readonly property color textOnPrimaryContainer: "#d8e2ff"
    readonly property color secondaryContainer: "#3e4759"
    readonly property color textOnSecondaryContainer: "#dae2f9"
    readonly property color error: "#ffb4ab"
    readonly property color textOnError: "#690005"
    readonly property color errorContainer: "#93000a"
    readonly property color textOnErrorContainer: "#ffdad6"
    readonly property color text: "#e2e2e9"
    // Secondary text: hints, notes, section titles.
    readonly property color hint: "#c4c6d0"
    readonly property color outline: "#8e9099"
    readonly property color outlineVariant: "#44474f"
    // Warnings that are not errors (a camera without picture, a sign-in to redo); black text on it.
    readonly property color amber: "#ffd54f"
    // Something that works: a good sound level, a destination that is live.
    readonly property color green: "#66bb6a"
    // A bonded link that carries the upload, and a PC ready to bond.
    readonly property color accentGreen: "#b2ff59"
    // The on-air dot, the record dot, a sound level near its top.
    readonly property color red: "#ef5350"

    // The background of every page, and of the box behind every screen.
    readonly property color page: "#121418"
    // Cards: flat, no shadow.
    readonly property color card: "#1c1f25"
    readonly property int cardRadius: 14
    // Text fields: filled and outlined.
    readonly property color fieldFill: "#23262d"
    readonly property int fieldRadius: 10
    readonly property int buttonHeight: 40
    // Dialogs: a raised surface with large corners.
    readonly property color dialog: "#282a2f"
    readonly property int dialogRadius: 28

    // A change of theme animates over this many milliseconds.
    readonly property int themeAnimation: 200

    // Type scale, in pixels.
    readonly property int displaySmall: 34
    readonly property int headlineSmall: 24
    readonly property int titleLarge: 22
    readonly property int titleMedium: 16
    readonly property int bodyLarge: 16
    readonly property int bodyMedium: 14
    readonly property int labelLarge: 14
    readonly property int labelSmall: 11

    readonly property FontLoader iconFont: FontLoader {
        source: "qrc:/Beamup/assets/fonts/MaterialIcons-Regular.ttf"
    }
    readonly property string iconFamily: iconFont.font.family

    // Code points of the icons the screens use, by their Material name.
    readonly property var icons: ({
        "account_circle": 0xe853,
        "add": 0xe145,
        "apple": 0xea80,
        "arrow_drop_down": 0xe5c5,
        "cameraswitch": 0xefeb,
        "cell_tower": 0xebba,
        "chat_bubble_outline": 0xe0cb,
        "check_circle": 0xe86c,
        "chevron_right": 0xe5cc,
        "close": 0xe5cd,
        "content_copy": 0xe14d,
        "delete": 0xe872,
        "dns": 0xe875,
        "error": 0xe000,
        "facebook": 0xf234,
        "fullscreen": 0xe5d0,
        "fullscreen_exit": 0xe5d1,
        "graphic_eq": 0xe1b8,
        "hd": 0xe052,
        "image": 0xe3f4,
        "info": 0xe88e,
        "info_outline": 0xe88f,
        "link": 0xe157,
        "link_off": 0xe16f,
        "location_off": 0xe0c7,
        "location_on": 0xe0c8,
        "lock": 0xe897,
        "mail": 0xe158,
        "mic": 0xe029,
        "mic_off": 0xe02b,
        "more_vert": 0xe5d4,
        "music_note": 0xe405,
        "network_check": 0xe640,
        "open_in_new": 0xe89e,
        "palette": 0xe40a,
        "person": 0xe7fd,
        "phone_android": 0xe324,
        "photo_camera": 0xe412,
        "play_arrow": 0xe037,
        "public": 0xe80b,
        "refresh": 0xe5d5,
        "report_problem": 0xe8b2,
        "schedule": 0xe8b5,
        "science": 0xea4b,
        "settings_ethernet": 0xe8be,
        "signal_cellular_alt": 0xe202,
        "signal_cellular_alt_1_bar": 0xebdf,
        "stop": 0xe047,
        "thunderstorm": 0xebdb,
        "touch_app": 0xe913,
        "upload": 0xe2c6,
        "usb": 0xe1e0,
        "videocam": 0xe04b,
        "videocam_off": 0xe04c,
        "visibility": 0xe8f4,
        "visibility_off": 0xe8f5,
        "warning": 0xe002,
        "wifi": 0xe63e
    })
}
