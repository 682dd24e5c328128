#include "services/ffmpeg/broadcast_command.h"

#include "services/bonding/srtla_sender.h"
#include "services/ffmpeg/capture_backend.h"
#include "services/ffmpeg/network_input.h"
#include "services/ffmpeg/preview_feed.h"

#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace beamup {

namespace {

// An FLV output into a pipe or to the network can't go back to write the stream's duration and
// size into its header when it ends: it isn't asked to (FFmpeg warned twice per output otherwise).
const QString kFlvUnseekable = QStringLiteral("flvflags=no_duration_filesize");

const QString kSilence = QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000");
const QString kLevelChain = QStringLiteral(
    "volume@mic=1,astats=metadata=1:reset=1:measure_perchannel=none:measure_overall=RMS_level,"
    "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-:direct=1");

QString scaleToHeight(int maxHeight)
{
    return QStringLiteral("scale=-2:'min(%1,ih)'").arg(maxHeight);
}

bool isRtmp(const QString &url)
{
    return url.startsWith(QLatin1String("rtmp://")) || url.startsWith(QLatin1String("rtmps://"));
}

} // namespace

bool BroadcastCommand::anyWide() const
{
    return std::ranges::any_of(targets, [](const StreamTarget &t) { return !t.upright; });
}

bool BroadcastCommand::anyTall() const
{
    return std::ranges::any_of(targets, [](const StreamTarget &t) { return t.upright; });
}

bool BroadcastCommand::needsSilence() const
{
    return isNetworkCamera() && (!mic.isCameraSound() || !camera.hasAudio);
}

bool BroadcastCommand::_isLocalCamera() const
{
    return !camera.isTest() && !isNetworkCamera();
}

// A camera of the PC with a microphone that isn't one of the PC (the built-in silence) takes
// its sound from a silent source too.
bool BroadcastCommand::_needsSilentInput() const
{
    return needsSilence() || (_isLocalCamera() && !mic.isDshow());
}

std::pair<int, int> BroadcastCommand::pictureSize() const
{
    if (!anyWide())
        return {720, 1280};
    if (plan)
        return {plan->width, plan->height};
    if (mode)
        return mode->outputSize(maxHeight);
    return {1280, 720};
}

QStringList BroadcastCommand::buildArgs() const
{
    const bool wide = anyWide();
    const bool tall = anyTall();

    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("warning"),
                     QStringLiteral("-progress"),    QStringLiteral("pipe:1"),    QStringLiteral("-nostats")};
    args << _cameraInput();

    // The sound comes from the camera input itself, or from a second input of its own: a silent
    // source, or a microphone of the PC that the camera input doesn't carry.
    int audioInput = 0;
    if (_needsSilentInput()) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << kSilence;
        audioInput = 1;
    } else if (_isLocalCamera()) {
        const QStringList micInput = CaptureBackend::current().broadcastMicrophoneInput(mic);
        args << micInput;
        audioInput = micInput.isEmpty() ? 0 : 1;
    }

    // Output stream 0 is the wide picture, else the tall one; the graph also makes the preview's
    // frames from it, split off before it is encoded.
    const bool simple = !plan && !tall;
    QString graph = plan ? overlayGraph(*plan, fps, tall, wide)
                  : simple ? QStringLiteral("[0:v]fps=%1,").arg(fps) + scaleToHeight(maxHeight) + QStringLiteral("[wide]")
                           : pictureGraph(fps, wide, maxHeight);
    const QSize preview = PreviewFeed::sizeFor(pictureSize().first, pictureSize().second);
    graph += QStringLiteral(";[%1]split=2[stream0][copy];[copy]").arg(simple || wide ? QStringLiteral("wide") : QStringLiteral("tall"))
           + PreviewFeed::fitTo(preview.width(), preview.height()) + QStringLiteral("[preview]");
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[stream0]");
    if (wide && tall)
        args << QStringLiteral("-map") << QStringLiteral("[tall]");

    QStringList pictures;
    for (int i = 0; i < _pictures(); ++i)
        pictures << QStringLiteral("v:%1").arg(i);
    // The global header keeps the MP4 recording written through tee readable.
    args << encoder.args(bitrateKbps, fps, pictures);
    for (const QString &picture : std::as_const(pictures))
        args << QStringLiteral("-flags:") + picture << QStringLiteral("+global_header");
    for (const QString &picture : std::as_const(pictures))
        args << QStringLiteral("-r:") + picture << QString::number(fps);

    // A network camera's own sound is timed to its picture, with silence where it has none; it
    // may begin long after the picture. The outputs then hold the picture back until the sound
    // has begun, and once it has, they may well take much of the held picture before the sound's
    // first packet: that packet, which the AAC encoder dates 1024 samples before the sound's first
    // sample, must not come before the picture's start, or an FLV output refuses it and fails.
    const bool ownSound = isNetworkCamera() && !needsSilence();
    args << QStringLiteral("-af")
         << (ownSound ? QStringLiteral("aresample=async=1000:first_pts=0,asetpts=PTS+%1/TB,").arg(kSoundLeadSeconds)
                      : QString())
                + kLevelChain;
    args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("160k")
         << QStringLiteral("-ar") << QStringLiteral("44100") << QStringLiteral("-ac") << QStringLiteral("2");
    args << QStringLiteral("-map") << QStringLiteral("%1:a:0").arg(audioInput);
    if (_needsSilentInput())
        args << QStringLiteral("-shortest");
    args << QStringLiteral("-f") << QStringLiteral("tee") << _teeSpec();
    args << _previewOutput();
    return args;
}

// The preview's frames are an output of their own: FFmpeg holds back what an output makes until
// every stream of it has begun, so the frames neither wait for a sound that begins late nor, piling
// up meanwhile, end the broadcast. They go out as the graph made them, small raw RGBA pictures at
// the preview's rate, into a pipe the program reads, from a queue of a few pictures: a program
// busy elsewhere for a moment holds up nothing, it misses pictures. A pipe the program has closed
// costs the preview alone: its output keeps trying again rather than fail the whole process.
QStringList BroadcastCommand::_previewOutput()
{
    return {QStringLiteral("-map"),         QStringLiteral("[preview]"),
            QStringLiteral("-c:v"),         QStringLiteral("rawvideo"),
            QStringLiteral("-f"),           QStringLiteral("fifo"),
            QStringLiteral("-fifo_format"), QStringLiteral("rawvideo"),
            QStringLiteral("-queue_size"),  QString::number(kPreviewQueueFrames),
            QStringLiteral("-drop_pkts_on_overflow"), QStringLiteral("1"),
            QStringLiteral("-attempt_recovery"),      QStringLiteral("1"),
            QStringLiteral("-recover_any_error"),     QStringLiteral("1"),
            QStringLiteral("pipe:%1").arg(kPreviewFd)};
}

QStringList BroadcastCommand::_cameraInput() const
{
    if (camera.isTest()) {
        return {QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=1280x720:rate=%1[out0];%2[out1]").arg(fps).arg(kSilence)};
    }
    if (isNetworkCamera())
        return NetworkInput::args(camera);
    return CaptureBackend::current().broadcastCameraInput(camera, mic, mode, fps);
}

int BroadcastCommand::_pictures() const
{
    return anyWide() && anyTall() ? 2 : 1;
}

QString BroadcastCommand::_teeSpec() const
{
    const bool both = anyWide() && anyTall();
    // The output streams: the pictures, then the sound.
    const int sound = _pictures();
    QStringList slaves;
    int sender = 0;
    for (const StreamTarget &target : targets) {
        const QString select = QStringLiteral("select=%1,%2:").arg(both && target.upright ? 1 : 0).arg(sound);
        if (isRtmp(target.url)) {
            slaves << QStringLiteral("[") + select + QStringLiteral("f=flv:") + kFlvUnseekable + QStringLiteral(":onfail=ignore")
                          + _queueOptions() + QStringLiteral("]pipe:%1").arg(OutputSender::kFirstFd + sender++);
            continue;
        }
        const QString format = target.url.startsWith(QLatin1String("srt://")) ? QStringLiteral("mpegts")
                                                                             : QStringLiteral("flv");
        slaves << QStringLiteral("[") + select + QStringLiteral("f=") + format
                      + (format == QLatin1String("flv") ? QStringLiteral(":") + kFlvUnseekable : QString())
                      + QStringLiteral(":onfail=ignore")
                      + _targetOptions(target.url) + QStringLiteral("]") + escapeForTee(target.url);
    }
    if (recordPath) {
        slaves << QStringLiteral("[select=0,%1:").arg(sound)
                      + QStringLiteral("f=mp4:movflags=+frag_keyframe+empty_moov+default_base_moof:onfail=ignore]")
                      + escapeForTee(*recordPath);
    }
    // Last, an output that writes nothing and never fails: FFmpeg ends once the last output of
    // the list has failed, and with it the preview, while the broadcast goes on when every
    // destination has dropped until the user ends it.
    slaves << kKeepAlive;
    return slaves.join(QLatin1Char('|'));
}

// An SRT output, and the pipe of an RTMP destination to its send queue, writes from a queue of
// its own, on its own thread, so a destination (or a send queue) that stops taking data holds up
// nothing else: the other destinations, the recording and the preview go on at full rate. A full
// queue drops what no longer fits rather than wait; the output fails alone once its write fails,
// and is not retried, so tee reports it as failed.
QString BroadcastCommand::_queueOptions()
{
    // tee unescapes the list of outputs, then each output's options: the queue's own ":" is
    // escaped for the options, and that again for the list.
    const QString queue = QStringLiteral("drop_pkts_on_overflow=1\\:attempt_recovery=0\\:queue_size=%1").arg(kNetworkQueuePackets);
    return QStringLiteral(":use_fifo=1:fifo_options=") + escapeForTee(queue);
}

// An SRT output fails once a write has blocked for the time-out.
QString BroadcastCommand::_targetOptions(const QString &url)
{
    if (!url.startsWith(QLatin1String("srt://")))
        return {};
    return _queueOptions() + QStringLiteral(":rw_timeout=%1").arg(kNetworkTimeoutUs);
}

QList<OutputSender> BroadcastCommand::senders() const
{
    QList<OutputSender> all;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        if (isRtmp(targets.at(i).url))
            all << OutputSender{.output = int(i), .url = targets.at(i).url};
    }
    return all;
}

QString BroadcastCommand::pictureGraph(int fps, bool anyWide, int maxHeight, const QString &tallOut,
                                       const QString &wideOut, const std::optional<QString> &wideScale)
{
    QStringList chains;
    chains << QStringLiteral("[0:v]fps=%1,").arg(fps)
                  + (anyWide ? QStringLiteral("split=3[w][bg][fg]") : QStringLiteral("split=2[bg][fg]"));
    if (anyWide)
        chains << QStringLiteral("[w]") + wideScale.value_or(scaleToHeight(maxHeight)) + QStringLiteral("[%1]").arg(wideOut);
    chains << QStringLiteral(
        "[bg]scale=144:256:force_original_aspect_ratio=increase,crop=144:256,boxblur=4:1,scale=720:1280,setsar=1[back]");
    chains << QStringLiteral("[fg]scale=720:1280:force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1[front]");
    chains << QStringLiteral("[back][front]overlay=(W-w)/2:(H-h)/2[%1]").arg(tallOut);
    return chains.join(QLatin1Char(';'));
}

QString BroadcastCommand::overlayGraph(const OverlayPlan &plan, int fps, bool anyTall, bool anyWide)
{
    const QString fit = QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:-1:-1,setsar=1")
                            .arg(plan.width)
                            .arg(plan.height);
    QStringList chains;
    if (anyTall)
        chains << pictureGraph(fps, anyWide, 1080, QStringLiteral("tb"), QStringLiteral("wb"), fit);
    else
        chains << QStringLiteral("[0:v]fps=%1,").arg(fps) + fit + QStringLiteral("[wb]");
    if (anyWide) {
        chains << graphicsSource(QStringLiteral("overlay-wide.png"), QStringLiteral("wg"))
               << burnIn(QStringLiteral("wb"), QStringLiteral("wg"), QStringLiteral("wide"), plan.wideTicker);
    }
    if (anyTall) {
        chains << graphicsSource(QStringLiteral("overlay-tall.png"), QStringLiteral("tg"))
               << burnIn(QStringLiteral("tb"), QStringLiteral("tg"), QStringLiteral("tall"), plan.tallTicker);
    }
    return chains.join(QLatin1Char(';'));
}

// A source inside the graph reads only when the overlay asks for a picture, and the overlay asks
// for each one a read ahead of showing it (it needs the next picture's time to know how long the
// current one lasts): a replacement shows within two reads, a second at two reads a second. The
// image2 reader opens the file again at each read, so it sees the file as the last rename left it.
// The pictures' times only pace the reads; the broadcast keeps the camera picture's times.
QString BroadcastCommand::graphicsSource(const QString &file, const QString &label, int readsPerSecond)
{
    return QStringLiteral("movie=%1:f=image2:loop=0:dec_threads=1,setpts=N/%2/TB[%3]").arg(file).arg(readsPerSecond).arg(label);
}

QString BroadcastCommand::burnIn(const QString &input, const QString &picture, const QString &output,
                                 const std::optional<TickerLayout> &ticker)
{
    return QStringLiteral("[%1][%2]overlay=0:0").arg(input, picture)
         + (ticker ? QStringLiteral(",") + drawTicker(*ticker) : QString()) + QStringLiteral("[%1]").arg(output);
}

// FFmpeg 5.1's drawtext puts the top of the tallest drawn glyph at y, so the text would move
// with its letters; y = baseline - ascent keeps the baseline where the layout puts it.
QString BroadcastCommand::drawTicker(const TickerLayout &ticker)
{
    const QString rgb = QStringLiteral("%1").arg(ticker.color & 0xffffffu, 6, 16, QLatin1Char('0'));
    const QString alpha = QString::number(((ticker.color >> 24) & 0xffu) / 255.0, 'f', 2);
    return QStringLiteral("drawtext=fontfile=ticker.ttf:textfile=ticker.txt:reload=15:expansion=none:fontsize=%1"
                          ":fontcolor=0x%2@%3:y=%4-ascent:x=w-mod(t*%5\\,w+tw)")
        .arg(ticker.fontSize)
        .arg(rgb, alpha)
        .arg(ticker.textY + ticker.ascent)
        .arg(QString::number(ticker.pxPerSecond, 'f', 1));
}

QString BroadcastCommand::escapeForTee(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
    escaped.replace(QLatin1String("|"), QLatin1String("\\|"));
    return escaped;
}

StreamTarget BroadcastCommand::forFfmpeg(const StreamTarget &target, std::optional<int> bondingPort)
{
    if (!target.url.startsWith(QLatin1String("srtla://")) || !bondingPort)
        return target;
    const QUrlQuery query(QUrl(target.url).query());
    bool isNumber = false;
    const int latency = query.queryItemValue(QStringLiteral("latency"), QUrl::FullyDecoded).toInt(&isNumber);
    // FFmpeg reads these two values as written, without decoding them, up to the next "&": an
    // "&" inside one (from relay text) stays encoded, so it can't add options of its own.
    const auto value = [&query](const QString &key) {
        return query.queryItemValue(key, QUrl::FullyDecoded).replace(u'&', QStringLiteral("%26"));
    };
    // FFmpeg's handshake reaches the relay once the bonding sender has registered its links,
    // which a lost packet and a link that doesn't answer may hold up this long; then the
    // handshake has a few seconds of its own. With its own 3 s FFmpeg would give up on this
    // output for the whole broadcast.
    constexpr std::chrono::milliseconds connectTimeout = SrtlaSender::kSlowestRegistration + std::chrono::seconds(4);
    StreamTarget local = target;
    local.url = QStringLiteral("srt://127.0.0.1:%1?mode=caller&transtype=live&streamid=%2&passphrase=%3&latency=%4"
                               "&connect_timeout=%5&pkt_size=1316")
                    .arg(*bondingPort)
                    .arg(value(QStringLiteral("streamid")), value(QStringLiteral("passphrase")))
                    .arg(qint64(isNumber ? latency : 3000) * 1000)
                    .arg(connectTimeout.count());
    return local;
}

int BroadcastCommand::networkBitrate(int bitrateKbps, std::optional<double> cameraFps, int fps)
{
    if (!cameraFps || *cameraFps <= 0 || *cameraFps >= fps)
        return bitrateKbps;
    return std::max(1500, int(std::lround(bitrateKbps * *cameraFps / fps)));
}

} // namespace beamup
