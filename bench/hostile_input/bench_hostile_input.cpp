// The cost of the worst answers from outside, each against its aim: a 1 MiB ONVIF answer (the
// client's own limit), ordinary or with a start tag opened over and over and never closed, read
// on the UI thread; and a 1500-byte NAK whose ranges each cover many of 1024 packets in flight
// over two links, handled on the bonding thread.
//
// Usage: bench_hostile_input [runs, default 20]

#include "services/cameras/onvif_client.h"
#include "worst_inputs.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace beamup;
using namespace beamup::fuzz;

namespace {

// The median of `runs` timings of `work`, in milliseconds; `prepare` runs untimed before each.
double medianMs(int runs, const std::function<std::function<void()>()> &prepare)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        const std::function<void()> work = prepare();
        QElapsedTimer clock;
        clock.start();
        work();
        times.append(double(clock.nsecsElapsed()) / 1e6);
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

void line(const char *what, double ms, double aim)
{
    std::printf("%-64s %9.3f ms   aim: under %g ms%s\n", what, ms, aim, ms < aim ? "" : "   MISSED");
}

QString ordinaryProfiles(qsizetype size)
{
    QByteArray answer = onvifAnswerHead() + "<trt:GetProfilesResponse>";
    const QByteArray profile = "<trt:Profiles token=\"p\"><tt:Name>main</tt:Name><tt:VideoEncoderConfiguration token=\"v\">"
                               "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width>"
                               "<tt:Height>1080</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>\n";
    while (answer.size() + profile.size() + 64 <= size)
        answer += profile;
    return QString::fromUtf8(answer + "</trt:GetProfilesResponse></s:Body></s:Envelope>");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    constexpr qsizetype kMiB = OnvifClient::kAnswerLimit;
    std::printf("medians over %d runs\n", runs);

    const QString profiles = ordinaryProfiles(kMiB);
    line("ONVIF: 1 MiB GetProfiles answer of ordinary profiles",
         medianMs(runs, [&] { return [&] { (void)OnvifClient::parseProfiles(profiles); }; }), 50);
    const QString unclosedProfiles = QString::fromUtf8(unclosedOnvifAnswer(kMiB, "trt:Profiles"));
    line("ONVIF: 1 MiB answer of Profiles start tags never closed",
         medianMs(runs, [&] { return [&] { (void)OnvifClient::parseProfiles(unclosedProfiles); }; }), 50);
    const QString unclosedClock = QString::fromUtf8(unclosedOnvifAnswer(kMiB, "tt:UTCDateTime"));
    line("ONVIF: 1 MiB answer of UTCDateTime start tags never closed",
         medianMs(runs, [&] { return [&] { (void)OnvifClient::parseCameraTime(unclosedClock); }; }), 50);

    const QByteArray nak = InFlightSender().widestNak(1500);
    line("bonding: 1500-byte NAK of wide ranges, 1024 packets in flight", medianMs(runs, [&] {
             auto sender = std::make_shared<InFlightSender>();
             return [sender, &nak] { sender->fromRelay(nak); };
         }), 1);
    return 0;
}
