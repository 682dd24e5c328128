pragma Singleton
import QtQml

// Time on air as the live screens write it.
QtObject {
    // "MM:SS" below an hour, "H:MM:SS" from then on, given whole seconds.
    function clock(seconds) {
        const pad = n => (n < 10 ? "0" : "") + n
        const hours = Math.floor(seconds / 3600)
        const rest = pad(Math.floor(seconds % 3600 / 60)) + ":" + pad(seconds % 60)
        return hours > 0 ? hours + ":" + rest : rest
    }
}
