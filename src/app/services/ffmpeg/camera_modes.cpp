/*
 * Finds what a camera can capture and picks the mode to open it in. `probe` sends a network camera
 * to `NetworkInput`, a test camera to one fixed 1280 × 720 mode, and any other to the platform's
 * capture backend, whose listing `interpret` and `parse` turn into modes without duplicates.
 * `pick` ranks the modes for the wanted height and rate, and the chosen `CameraMode` then gives
 * FFmpeg's input options and the picture size it leads to.
 */
#include "services/ffmpeg/camera_modes.h"

#include "core/log.h"
#include "core/owner_watch.h"
#include "services/ffmpeg/capture_backend.h"
#include "services/ffmpeg/network_input.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

// One mode line of the DirectShow option listing; the smallest size after "min s=" is not used.
const QRegularExpression &modeLine()
{
    // Groups: 1 whether a codec or a pixel format follows, 2 its name, 3 the lowest rate, 4 and 5
    // the largest size, 6 the highest rate.
    static const QRegularExpression re(
        uR"((vcodec|pixel_format)=(\S+)\s+min s=\d+x\d+ fps=([\d.]+)\s+max s=(\d+)x(\d+) fps=([\d.]+))"_s);
    return re;
}

QString describe(const CaptureDevice &camera, const CameraProbe &probe)
{
    QString line = camera.name + u": "_s + QString::number(probe.modes.size()) + u" modes"_s;
    if (probe.noVideo)
        line += u" (not producing video)"_s;
    if (!probe.modes.isEmpty())
        line += u" e.g. "_s + probe.modes.first().toString();
    return line;
}

} // namespace

QString CameraMode::_fmt(double rate)
{
    // Whole rates print bare, others with three decimals: 30 gives "30", 29.97 gives "29.970".
    if (rate == std::floor(rate))
        return QString::number(static_cast<qint64>(rate));
    return QString::number(rate, 'f', 3);
}

// Clamps the wanted rate into the mode's range: 30 asked of a 5 to 25 mode gives 25, of a 60 to 60
// mode 60.
double CameraMode::requestFps(int fps) const
{
    // A range whose lowest rate lies above its highest gives the highest.
    return std::min(std::max(static_cast<double>(fps), minFps), maxFps);
}

QStringList CameraMode::inputArgs(int fps) const
{
    QStringList args{u"-video_size"_s, QString::number(width) + u'x' + QString::number(height), u"-framerate"_s,
                     _fmt(requestFps(fps))};
    // A parsed mode has only one of the two, so only one option is added.
    if (codec)
        args << u"-vcodec"_s << *codec;
    if (pixelFormat)
        args << u"-pixel_format"_s << *pixelFormat;
    return args;
}

std::pair<int, int> CameraMode::outputSize(int maxHeight) const
{
    if (maxHeight >= height)
        return {width, height};
    // Scales the width to the height and rounds its half, keeping it even. Example: 1280 × 1024 at
    // a 720 limit gives 450, so 900 × 720; 1920 × 1080 gives 1280 × 720.
    const double halfWidth = static_cast<double>(maxHeight) * width / height / 2;
    return {2 * static_cast<int>(std::lround(halfWidth)), maxHeight};
}

QString CameraMode::toString() const
{
    // Also the key by which `parse` drops duplicate lines.
    return QString::number(width) + u'x' + QString::number(height) + u'@' + _fmt(maxFps) + u' '
        + codec.value_or(pixelFormat.value_or(u"?"_s));
}

CameraProbe CameraProbe::testPicture()
{
    return CameraProbe{
        .modes = {CameraMode{.codec = std::nullopt, .pixelFormat = u"yuv420p"_s, .width = 1280, .height = 720, .maxFps = 60, .minFps = 1}},
        .noVideo = false,
        .hasAudio = false,
        .problem = std::nullopt};
}

QCoro::Task<CameraProbe> CameraModes::probe(CaptureDevice camera, Clock &clock, QObject *owner)
{
    if (camera.url)
        co_return co_await NetworkInput::probe(camera, clock, owner);
    if (camera.isTest())
        co_return CameraProbe::testPicture();
    // If the owner is destroyed during the wait, an empty probe comes back and nothing is logged.
    const OwnerWatch owned(owner);
    const CameraProbe result = co_await CaptureBackend::current().probeModes(camera, clock, owner);
    if (owned.gone())
        co_return CameraProbe{};
    Log::i(u"camera"_s, describe(camera, result));
    co_return result;
}

CameraProbe CameraModes::interpret(const QString &text)
{
    CameraProbe probe;
    probe.modes = parse(text);
    // Set only when no mode was read and the listing carries that message.
    probe.noVideo = probe.modes.isEmpty() && text.toLower().contains(u"could not find output pin"_s);
    return probe;
}

QList<CameraMode> CameraModes::parse(const QString &text)
{
    QList<CameraMode> modes;
    QSet<QString> seen;
    for (const QString &line : text.split(u'\n')) {
        const QRegularExpressionMatch m = modeLine().match(line);
        if (!m.hasMatch())
            continue;
        CameraMode mode;
        if (m.captured(1) == u"vcodec"_s)
            mode.codec = m.captured(2);
        else
            mode.pixelFormat = m.captured(2);
        mode.minFps = m.captured(3).toDouble();
        mode.width = m.captured(4).toInt();
        mode.height = m.captured(5).toInt();
        mode.maxFps = m.captured(6).toDouble();
        // Lines equal in size, highest rate and format collapse into the first, whose lowest rate
        // is kept.
        const QString key = mode.toString();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        modes.append(mode);
    }
    return modes;
}

std::optional<CameraMode> CameraModes::pick(const QList<CameraMode> &modes, int maxHeight, int fps)
{
    if (modes.isEmpty())
        return std::nullopt;

    QList<CameraMode> candidates;
    // Modes above the height limit drop out; when all do, only the one with the smallest height is
    // kept.
    std::ranges::copy_if(modes, std::back_inserter(candidates), [&](const CameraMode &m) { return m.height <= maxHeight; });
    if (candidates.isEmpty())
        candidates = {*std::ranges::min_element(modes, {}, &CameraMode::height)};

    // A highest rate within half a picture of `fps` counts as `fps`: 29.97 against 30 counts as
    // 30.
    const auto effectiveRate = [fps](const CameraMode &m) { return m.maxFps >= fps - 0.5 ? fps : m.maxFps; };
    const auto formatRank = [](const CameraMode &m) {
        if (!m.codec)
            return 0;
        // No codec (a raw pixel format) ranks first, MJPEG second, any other codec last; lower
        // wins.
        return *m.codec == u"mjpeg"_s ? 1 : 2;
    };
    // Best first; among modes equal in every key the first in list order wins.
    std::ranges::stable_sort(candidates, [&](const CameraMode &a, const CameraMode &b) {
        // Keys in order: a rate of at least 24, then area, then rate, then format. Example: 1920 ×
        // 1080 at 5 loses to 1280 × 720 at 30, while 1920 × 1080 at 30 beats it by area.
        const bool aSmooth = effectiveRate(a) >= 24;
        const bool bSmooth = effectiveRate(b) >= 24;
        if (aSmooth != bSmooth)
            return aSmooth;
        const qint64 aArea = qint64(a.width) * a.height;
        const qint64 bArea = qint64(b.width) * b.height;
        if (aArea != bArea)
            return aArea > bArea;
        if (effectiveRate(a) != effectiveRate(b))
            return effectiveRate(a) > effectiveRate(b);
        return formatRank(a) < formatRank(b);
    });
    return candidates.first();
}

} // namespace beamup
