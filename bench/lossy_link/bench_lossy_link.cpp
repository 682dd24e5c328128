// What an RTMP sender carries to a far ingest over a lossy link: the send queue's program beside
// FFmpeg's own RTMP client, each alone on the same emulated link (a round trip of 150 ms, 20
// Mbit/s, a share of the frames lost at random), sending the same 6 Mbit/s stream in real time
// (FFmpeg's test picture, x264, a key frame every 2 s). The sending side's system paces its
// connections by their losses, as the users' systems do by default (CUBIC, which at this round
// trip and rate behaves as Reno does; namespaces of a test's own may choose Reno alone), not by
// the link's measured rate as this machine's may. Measured per run: what the ingest took in
// per second over the run's last three quarters (at least after its first 4 s), after the
// connections' start. The two senders
// take turns, the first of each pair alternating; medians with the minimum and maximum; the aim
// that the queue carry at least 95 % of what FFmpeg's client does.
//
// bench_lossy_link [runs, default 3] [seconds per run, default 40]
// bench_lossy_link --smoke (one run of 6 s at 1 % loss)
// Needs network namespaces of its own (see tests/support/in_own_namespaces).
#include "platform/child_pipe.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/send_queue_program.h"

#include "bench_verdict.h"
#include "emulated_link.h"
#include "figures_stream.h"
#include "rtmp_ingest_peer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace beamup;
using namespace beamup::bench;
using namespace std::chrono_literals;

namespace {

FILE *const table = figuresStream();

// Makes `seconds` of the stream as an FLV file.
bool makeStream(const QString &path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(FfmpegLocator::resolve(),
                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000", "-t", QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                  "-b:v", "6000k", "-maxrate", "6000k", "-bufsize", "3000k", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                  "128k", "-f", "flv", "-y", path});
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0;
}

// One sender sending `stream` in real time to `url` for `seconds`, and what the ingest took in
// per second, in Mbit/s, over the last three quarters; none when it didn't get going.
class Run {
public:
    enum class Sender { queue, ffmpeg };

    static std::optional<double> carried(Sender sender, const QString &stream, const test::RtmpIngestPeer &ingest,
                                         const QString &key, int seconds)
    {
        QProcess reader;
        QProcess queue;
        ChildPipe pipe;
        const QString url = ingest.publishUrl(key);
        if (sender == Sender::ffmpeg) {
            reader.start(FfmpegLocator::resolve(), {"-hide_banner", "-loglevel", "error", "-re", "-i", stream, "-c", "copy", "-f", "flv", url});
        } else {
            HandedDescriptors toQueue;
            toQueue.numbered.push_back(pipe.readEnd());
            setUpChildProcess(queue, SendQueueProgram::path(), {}, std::move(toQueue));
            queue.start();
            queue.write("output 0 " + url.toUtf8() + '\n');
            if (!queue.waitForBytesWritten(5000))
                return std::nullopt;
            queue.closeWriteChannel();
            HandedDescriptors fromFfmpeg;
            fromFfmpeg.numbered.push_back(pipe.writeEnd());
            setUpChildProcess(reader, FfmpegLocator::resolve(),
                              {"-hide_banner", "-loglevel", "error", "-re", "-i", stream, "-c", "copy", "-f", "flv", "pipe:3"},
                              std::move(fromFfmpeg));
            reader.start();
            pipe.close();
        }
        if (!reader.waitForStarted(5000))
            return std::nullopt;
        QElapsedTimer clock;
        clock.start();
        const qint64 fromMs = std::max(4000, seconds * 1000 / 4);
        qint64 fromBytes = -1;
        while (clock.elapsed() < seconds * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
            if (fromBytes < 0 && clock.elapsed() >= fromMs)
                fromBytes = ingest.bytesReceived(key);
        }
        const qint64 bytes = ingest.bytesReceived(key) - fromBytes;
        const double elapsedS = double(clock.elapsed() - fromMs) / 1000;
        for (QProcess *process : {&reader, &queue}) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
        }
        if (fromBytes <= 0 || bytes <= 0)
            return std::nullopt;
        return double(bytes) * 8 / 1e6 / elapsedS;
    }
};

struct Spread {
    double median = 0;
    double least = 0;
    double most = 0;
};

Spread spread(QList<double> values)
{
    std::ranges::sort(values);
    return {values[values.size() / 2], values.front(), values.back()};
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = smokeRun(argc, argv);
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const int runs = smoke ? 1 : (argc > 1 ? std::max(1, atoi(argv[1])) : 3);
    const int seconds = smoke ? 6 : (argc > 2 ? std::max(10, atoi(argv[2])) : 40);
    BenchVerdict verdict(table);

    QTemporaryDir work;
    const QString stream = work.filePath("stream.flv");
    if (!makeStream(stream, seconds + 5)) {
        verdict.unmeasured("the stream to send");
        return verdict.end();
    }
    test::EmulatedLink link;
    if (!link.start({.rtt = 150ms, .rateBps = 20'000'000, .loss = 0.01})) {
        verdict.unmeasured("the emulated link: " + link.reason());
        return verdict.end();
    }
    std::unique_ptr<test::RtmpIngestPeer> ingest;
    {
        const test::InNamespace far(link.farNamespace());
        ingest = std::make_unique<test::RtmpIngestPeer>(test::EmulatedLink::farAddress());
        if (!far.entered() || !ingest->start()) {
            verdict.unmeasured("the ingest");
            return verdict.end();
        }
    }
    const test::InNamespace near(link.nearNamespace());
    QFile congestion(QStringLiteral("/proc/sys/net/ipv4/tcp_congestion_control"));
    if (!congestion.open(QIODevice::WriteOnly) || congestion.write("reno\n") < 0 || !congestion.flush()) {
        verdict.unmeasured("the sending side's congestion control");
        return verdict.end();
    }
    congestion.close();

    std::fprintf(table, "%-6s %-22s %-22s %s\n", "loss", "send queue, Mbit/s", "FFmpeg's client, Mbit/s", "queue / client");
    int key = 0;
    for (const double loss : smoke ? QList<double>{0.01} : QList<double>{0.01, 0.03}) {
        link.setShape({.rtt = 150ms, .rateBps = 20'000'000, .loss = loss});
        QList<double> queue;
        QList<double> client;
        for (int run = 0; run < runs; ++run) {
            for (const int turn : {0, 1}) {
                const Run::Sender sender = (run + turn) % 2 == 0 ? Run::Sender::queue : Run::Sender::ffmpeg;
                const std::optional<double> mbps = Run::carried(sender, stream, *ingest, QStringLiteral("lossy_%1").arg(++key), seconds);
                if (!mbps) {
                    verdict.unmeasured(QStringLiteral("a run of %1 at %2 % loss").arg(sender == Run::Sender::queue ? "the queue" : "the client").arg(loss * 100));
                    continue;
                }
                (sender == Run::Sender::queue ? queue : client) << *mbps;

            }
        }
        if (queue.isEmpty() || client.isEmpty())
            continue;
        const Spread q = spread(queue);
        const Spread c = spread(client);
        std::fprintf(table, "%-6s %.2f (%.2f-%.2f)%9s %.2f (%.2f-%.2f)%9s %.2f\n", qPrintable(QStringLiteral("%1 %").arg(loss * 100)),
                     q.median, q.least, q.most, "", c.median, c.least, c.most, "", q.median / c.median);
        const QString what = QStringLiteral("what the queue carries at %1 % loss").arg(loss * 100);
        verdict.figure(what, q.median);
        verdict.figure(QStringLiteral("what FFmpeg's client carries at %1 % loss").arg(loss * 100), c.median);
        verdict.atMost(QStringLiteral("FFmpeg's client over the queue at %1 % loss").arg(loss * 100), c.median / q.median, 1 / 0.95);
    }
    return verdict.end();
}
