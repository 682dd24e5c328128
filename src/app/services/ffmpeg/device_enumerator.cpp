/*
 * Turns FFmpeg's DirectShow device listing into a device list, and sorts any list into cameras and
 * microphones. list asks the build's capture layer for the devices, logs what was found and,
 * through withStandIns, swaps in the test picture and silence when no camera turned up. parse
 * walks the listing line by line and holds each device name as pending until a later line closes
 * it. That later line is an alternative name, another device, a section header or the end of the
 * text, so the alternative name can still join its device.
 */
#include "services/ffmpeg/device_enumerator.h"

#include "core/log.h"
#include "services/ffmpeg/capture_backend.h"

#include <QRegularExpression>

#include <optional>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

// Matches a leading bracketed tag and at most one blank after it, so "[x] text" becomes "text".
const QRegularExpression &logPrefix()
{
    static const QRegularExpression re(uR"(^\[[^\]]*\]\s?)"_s);
    return re;
}

const QRegularExpression &sectionHeader()
{
    static const QRegularExpression re(uR"(DirectShow\s+(video|audio)\s+devices)"_s,
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A quoted name, optionally followed by one word in parentheses. The lazy name match stops at the
// quote before the parenthesis, so "Cam" (video) gives the name Cam and the kind word video.
const QRegularExpression &deviceLine()
{
    static const QRegularExpression re(uR"re(^"(.+?)"(?:\s+\((\w+)\))?\s*$)re"_s);
    return re;
}

const QRegularExpression &alternativeName()
{
    static const QRegularExpression re(uR"re(Alternative name\s+"(.+)"\s*$)re"_s);
    return re;
}

// Maps the newer layout's word in parentheses, ignoring case. "none" becomes unknown; any other
// word leaves the kind open, so the section's kind applies.
std::optional<DeviceKind> kindOf(const QString &word)
{
    const QString w = word.toLower();
    if (w == u"video"_s)
        return DeviceKind::video;
    if (w == u"audio"_s)
        return DeviceKind::audio;
    if (w == u"none"_s)
        return DeviceKind::unknown;
    return std::nullopt;
}

// One log sentence: the count, then every device's text form.
QString summary(const QList<CaptureDevice> &devices)
{
    if (devices.isEmpty())
        return u"found no cameras or microphones"_s;
    QStringList names;
    for (const CaptureDevice &d : devices)
        names.append(d.toString());
    return u"found "_s + QString::number(devices.size()) + u": "_s + names.join(u", "_s);
}

} // namespace

QList<CaptureDevice> CaptureDeviceList::cameras(const QList<CaptureDevice> &devices)
{
    QList<CaptureDevice> result;
    // Two passes, so video devices come first and unknown ones after, each group keeping list
    // order.
    for (DeviceKind kind : {DeviceKind::video, DeviceKind::unknown}) {
        for (const CaptureDevice &d : devices) {
            if (d.kind == kind)
                result.append(d);
        }
    }
    return result;
}

QList<CaptureDevice> CaptureDeviceList::microphones(const QList<CaptureDevice> &devices)
{
    QList<CaptureDevice> result;
    for (const CaptureDevice &d : devices) {
        if (d.kind == DeviceKind::audio)
            result.append(d);
    }
    return result;
}

QCoro::Task<Result<QList<CaptureDevice>>> DeviceEnumerator::list(Clock &clock)
{
    const Result<QList<CaptureDevice>> listed = co_await CaptureBackend::current().listDevices(clock);
    if (!listed)
        co_return errorOf(listed);
    Log::i(u"devices"_s, summary(*listed));
    co_return withStandIns(*listed);
}

QList<CaptureDevice> DeviceEnumerator::withStandIns(const QList<CaptureDevice> &devices)
{
    // Any video or unknown device counts as a camera; microphones alone do not.
    if (!CaptureDeviceList::cameras(devices).isEmpty())
        return devices;
    Log::w(u"devices"_s, u"no camera: offering the test picture"_s);
    return {CaptureDevice::testPicture(), CaptureDevice::silence()};
}

QList<CaptureDevice> DeviceEnumerator::parse(const QString &text)
{
    QList<CaptureDevice> devices;
    std::optional<QString> pendingName;
    std::optional<DeviceKind> pendingKind;
    std::optional<DeviceKind> sectionKind;

    // Adds the pending device, if any, with the given alternative name. Its kind comes from its
    // own tag, else the current section, else unknown. Clearing the pending state makes a second
    // call add nothing.
    const auto add = [&](const std::optional<QString> &altName) {
        if (!pendingName)
            return;
        CaptureDevice device;
        device.name = *pendingName;
        device.altName = altName;
        device.kind = pendingKind.value_or(sectionKind.value_or(DeviceKind::unknown));
        devices.append(device);
        pendingName.reset();
        pendingKind.reset();
    };

    for (const QString &raw : text.split(u'\n')) {
        // The log prefix goes before trimming, so headers and quoted names match from their first
        // character.
        const QString line = QString(raw).remove(logPrefix()).trimmed();
        if (line.isEmpty())
            continue;
        // A header closes the pending device and sets the kind for the following devices that
        // carry no tag.
        if (const QRegularExpressionMatch m = sectionHeader().match(line); m.hasMatch()) {
            add(std::nullopt);
            sectionKind = m.captured(1).toLower() == u"video"_s ? DeviceKind::video : DeviceKind::audio;
            continue;
        }
        if (const QRegularExpressionMatch m = alternativeName().match(line); m.hasMatch()) {
            // An alternative name without a device before it is ignored.
            add(m.captured(1));
            pendingName.reset();
            continue;
        }
        // A new device closes the previous one without an alternative name. For example, "Mic"
        // (audio) followed by Alternative name "X" adds Mic as audio with altName X.
        if (const QRegularExpressionMatch m = deviceLine().match(line); m.hasMatch()) {
            add(std::nullopt);
            pendingName = m.captured(1);
            pendingKind = m.hasCaptured(2) ? kindOf(m.captured(2)) : std::nullopt;
        }
    }
    // The listing's last device has no following line to close it.
    add(std::nullopt);
    return devices;
}

} // namespace beamup
