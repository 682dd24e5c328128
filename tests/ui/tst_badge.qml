import QtQuick
import QtTest
import Beamup

Item {
    id: root
    width: 200
    height: 200

    Component {
        id: badgeComponent
        PlatformBadge {}
    }

    TestCase {
        name: "PlatformBadge"
        when: windowShown

        function test_look_data() {
            return [
                { tag: "youtube", kind: "youtube", fill: "#ff0033", icon: "play_arrow", letter: "" },
                { tag: "facebook", kind: "facebook", fill: "#1877f2", icon: "facebook", letter: "" },
                { tag: "twitch", kind: "twitch", fill: "#9146ff", icon: "", letter: "T" },
                { tag: "kick", kind: "kick", fill: "#3ab60f", icon: "", letter: "K" },
                { tag: "tiktok", kind: "tiktok", fill: "#111111", icon: "music_note", letter: "" },
                { tag: "instagram", kind: "instagram", fill: "#d62976", icon: "photo_camera", letter: "" },
                { tag: "custom", kind: "custom", fill: "#5f6368", icon: "dns", letter: "" },
                { tag: "empty", kind: "", fill: "#5f6368", icon: "dns", letter: "" },
                { tag: "unknown", kind: "myspace", fill: "#5f6368", icon: "dns", letter: "" },
                { tag: "compared exactly", kind: "YouTube", fill: "#5f6368", icon: "dns", letter: "" },
                { tag: "not a property name", kind: "constructor", fill: "#5f6368", icon: "dns", letter: "" },
            ]
        }

        function test_look(data) {
            const badge = createTemporaryObject(badgeComponent, root, { kind: data.kind, size: 36 })
            verify(badge)
            waitForRendering(badge)
            compare(badge.color, Qt.color(data.fill))
            const symbol = findChild(badge, "symbol")
            const letter = findChild(badge, "letter")
            compare(symbol.visible, data.icon !== "")
            compare(letter.visible, data.letter !== "")
            if (data.icon !== "") {
                compare(symbol.name, data.icon)
                verify(symbol.text.length > 0, "the icon font has the glyph's code point")
            } else {
                compare(letter.text, data.letter)
            }
            // The corner stays clear of the fill (rounded); the middle of an edge is filled.
            const image = grabImage(badge)
            verify(Qt.colorEqual(image.pixel(18, 1), data.fill))
            verify(!Qt.colorEqual(image.pixel(0, 0), data.fill))
        }

        function test_geometry_data() {
            return [
                { tag: "20", size: 20 },
                { tag: "30", size: 30 },
                { tag: "36", size: 36 },
            ]
        }

        function test_geometry(data) {
            const badge = createTemporaryObject(badgeComponent, root, { kind: "twitch", size: data.size })
            compare(badge.width, data.size)
            compare(badge.height, data.size)
            compare(badge.radius, 0.26 * data.size)
            const letter = findChild(badge, "letter")
            compare(letter.font.pixelSize, Math.round(0.5 * data.size))
            compare(letter.font.weight, 800)
            const icon = createTemporaryObject(badgeComponent, root, { kind: "youtube", size: data.size })
            compare(findChild(icon, "symbol").font.pixelSize, Math.round(0.62 * data.size))
        }

        function test_icon_font_is_built_in() {
            compare(Theme.iconFont.status, FontLoader.Ready)
            compare(Theme.iconFamily, "Material Icons")
        }

        function test_only_tiktok_has_a_border() {
            const tiktok = createTemporaryObject(badgeComponent, root, { kind: "tiktok" })
            compare(tiktok.border.width, 1)
            fuzzyCompare(tiktok.border.color.a, 0.24, 0.01)
            const kick = createTemporaryObject(badgeComponent, root, { kind: "kick" })
            compare(kick.border.width, 0)
        }
    }
}
