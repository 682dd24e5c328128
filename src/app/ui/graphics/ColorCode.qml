pragma Singleton
import QtQuick

// The colours of the broadcast graphics as 32-bit ARGB numbers (0xAARRGGBB): their six-digit
// codes, the HSV model the colour picker's sliders work in, and QML colours to draw them with.
QtObject {
    function _channels(argb) {
        return { a: (argb >>> 24) & 255, r: (argb >>> 16) & 255, g: (argb >>> 8) & 255, b: argb & 255 }
    }

    function _argb(a, r, g, b) {
        return ((a & 255) * 0x1000000) + ((r & 255) << 16 | (g & 255) << 8 | (b & 255))
    }

    // "#" and the red, green and blue as six upper-case hexadecimal digits; the alpha is dropped.
    function hex(argb) {
        const rgb = (_channels(argb).r << 16) | (_channels(argb).g << 8) | _channels(argb).b
        return "#" + rgb.toString(16).toUpperCase().padStart(6, "0")
    }

    // The opaque colour of a code: blanks trimmed, the first "#" removed wherever it stands, then
    // exactly six hexadecimal digits; otherwise null.
    function parse(text) {
        const digits = String(text).trim().replace("#", "")
        if (!/^[0-9a-fA-F]{6}$/.test(digits))
            return null
        return 0xFF000000 + parseInt(digits, 16)
    }

    // What the code field keeps of typed or pasted text: "#" and hexadecimal digits, at most 7.
    function filter(text) {
        return String(text).replace(/[^#0-9a-fA-F]/g, "").slice(0, 7)
    }

    // All four 8-bit channels equal.
    function same(one, other) {
        return (one >>> 0) === (other >>> 0)
    }

    function toColor(argb) {
        const c = _channels(argb)
        return Qt.rgba(c.r / 255, c.g / 255, c.b / 255, c.a / 255)
    }

    // {h: degrees 0–360, s: 0–1, v: 0–1, a: 0–255}; a grey or black reads hue 0, black
    // saturation 0.
    function toHsv(argb) {
        const c = _channels(argb)
        const r = c.r / 255, g = c.g / 255, b = c.b / 255
        const max = Math.max(r, g, b), min = Math.min(r, g, b)
        const delta = max - min
        let h = 0
        if (delta > 0) {
            if (max === r)
                h = 60 * (((g - b) / delta) % 6)
            else if (max === g)
                h = 60 * ((b - r) / delta + 2)
            else
                h = 60 * ((r - g) / delta + 4)
        }
        if (h < 0)
            h += 360
        return { h: h, s: max === 0 ? 0 : delta / max, v: max, a: c.a }
    }

    // The colour of an HSV value, channels rounded to the nearest 8-bit value.
    function fromHsv(hsv) {
        const h = ((Math.max(0, Math.min(360, hsv.h)) % 360) + 360) % 360
        const s = Math.max(0, Math.min(1, hsv.s)), v = Math.max(0, Math.min(1, hsv.v))
        const chroma = v * s
        const x = chroma * (1 - Math.abs((h / 60) % 2 - 1))
        const m = v - chroma
        const sector = Math.floor(h / 60)
        const rgb = [[chroma, x, 0], [x, chroma, 0], [0, chroma, x], [0, x, chroma], [x, 0, chroma], [chroma, 0, x]][sector]
        const toByte = value => Math.round((value + m) * 255)
        return _argb(hsv.a, toByte(rgb[0]), toByte(rgb[1]), toByte(rgb[2]))
    }
}
