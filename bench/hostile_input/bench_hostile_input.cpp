// The cost of the worst answers from outside, each against its aim: a 1 MiB ONVIF answer (the
// client's own limit), ordinary, with a start tag opened over and over and never closed, with one
// start tag of many attributes or with many namespace declarations, with leaves whose text comes
// in many pieces, or of 22 tokens, read off the UI thread; the relay's 64 KiB states answer (the
// client's own limit) of distinct destinations, read on the UI thread; a 1500-byte NAK whose
// ranges each cover many of 1024 packets in flight over two links, handled on the bonding thread;
// and each streaming service's connector taking the longest answer of the most elements it
// accepts from a stand-in of its service: the most time the window's thread then spent between two
// turns of its event loop, against a frame, and how long a call posted to it waited (median and
// worst over the runs).
//
// Usage: bench_hostile_input [runs, default 20]
//        bench_hostile_input --smoke (one run)
// (BENCH_LOG=<file>: the connectors' log goes there)

#include "services/cameras/onvif_client.h"
#include "services/relay/relay_api.h"
#include "bench_verdict.h"
#include "figures_stream.h"
#include "connector_waits.h"
#include "worst_inputs.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace beamup;
using namespace beamup::bench;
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

// The figures go here; the connectors' log, nowhere (or to BENCH_LOG).
FILE *const table = figuresStream();
// The run's figures and aims.
BenchVerdict verdict(table);

void line(const char *what, double ms, double aim)
{
    const bool reached = verdict.atMost(what, verdict.figure(what, ms), aim);
    std::fprintf(table, "%-76s %9.3f ms   aim: under %g ms%s\n", what, ms, aim, reached ? "" : "   MISSED");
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
    const bool smoke = smokeRun(argc, argv);
    QCoreApplication app(argc, argv);
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    constexpr qsizetype kMiB = OnvifClient::kAnswerLimit;
    std::fprintf(table, "medians over %d runs\n", runs);

    const double onvifAim = std::chrono::duration<double, std::milli>(kOnvifAnswerAim).count();
    const QString profiles = ordinaryProfiles(kMiB);
    line("ONVIF: 1 MiB GetProfiles answer of ordinary profiles",
         medianMs(runs, [&] { return [&] { (void)OnvifClient::parseProfiles(profiles); }; }), onvifAim);
    const QString unclosedProfiles = QString::fromUtf8(unclosedOnvifAnswer(kMiB, "trt:Profiles"));
    line("ONVIF: 1 MiB answer of Profiles start tags never closed",
         medianMs(runs, [&] { return [&] { (void)OnvifClient::parseProfiles(unclosedProfiles); }; }), onvifAim);
    const QString unclosedClock = QString::fromUtf8(unclosedOnvifAnswer(kMiB, "tt:UTCDateTime"));
    line("ONVIF: 1 MiB answer of UTCDateTime start tags never closed",
         medianMs(runs, [&] { return [&] { (void)OnvifClient::parseCameraTime(unclosedClock); }; }), onvifAim);
    // Each reader refuses these unread.
    const QString attributes = QString::fromUtf8(manyAttributesOnvifAnswer(kMiB));
    const QString namespaces = QString::fromUtf8(manyNamespacesOnvifAnswer(kMiB));
    for (const auto &[shape, text] : {std::pair{"one start tag of many attributes", &attributes},
                                      std::pair{"many namespace declarations", &namespaces}}) {
        const std::pair<const char *, std::function<void(const QString &)>> readers[]{
            {"clock", [](const QString &t) { (void)OnvifClient::parseCameraTime(t); }},
            {"media address", [](const QString &t) { (void)OnvifClient::parseMediaAddress(t); }},
            {"profiles", [](const QString &t) { (void)OnvifClient::parseProfiles(t); }},
            {"stream address", [](const QString &t) { (void)OnvifClient::parseStreamUri(t); }}};
        for (const auto &[reader, read] : readers) {
            const QByteArray what = QByteArray("ONVIF: 1 MiB answer of ") + shape + ", " + reader;
            line(what.constData(), medianMs(runs, [&] { return [&] { read(*text); }; }), onvifAim);
        }
    }

    // Leaves whose text comes in many pieces, and a stream address nearly the whole answer long.
    for (const auto &[shape, piece] : {std::pair{"CDATA sections", "<![CDATA[1]]>"}, std::pair{"letters between comments", "1<!---->"},
                                       std::pair{"character references", "&#49;"}}) {
        const QString text = QString::fromUtf8(piecewiseOnvifAnswer(kMiB, piece));
        const QByteArray what = QByteArray("ONVIF: 1 MiB answer, every leaf's text in ") + shape + ", every reader";
        line(what.constData(), medianMs(runs, [&] {
                 return [&] {
                     (void)OnvifClient::parseCameraTime(text);
                     (void)OnvifClient::parseMediaAddress(text);
                     (void)OnvifClient::parseProfiles(text);
                     (void)OnvifClient::parseStreamUri(text);
                 };
             }), 4 * onvifAim);
    }
    const QString longUri = QString::fromUtf8(longStreamUriOnvifAnswer(kMiB));
    line("ONVIF: 1 MiB GetStreamUri answer of 22 tokens, read whole",
         medianMs(runs, [&] { return [&] { (void)OnvifClient::parseStreamUri(longUri, QDeadlineTimer(QDeadlineTimer::Forever)); }; }),
         onvifAim);

    // The relay's states, read on the UI thread as the answer arrives, at the longest it takes.
    const double frameAim = std::chrono::duration<double, std::milli>(kUiFrameAim).count();
    QByteArray states = R"({"destinations":[)";
    for (int id = 0; states.size() + 40 <= HttpRelayApi::kAnswerLimit; ++id)
        states += (id ? "," : "") + QByteArray(R"({"id":")") + QByteArray::number(id) + R"(","state":"reconnecting"})";
    const HttpReply statesReply{.status = 200, .headers = {}, .body = states + "]}"};
    line("relay: 64 KiB states answer of distinct destinations",
         medianMs(runs, [&] { return [&] { (void)HttpRelayApi::parseStates(statesReply); }; }), frameAim);

    // The connectors: the window's thread is watched while each takes its longest answer.
    // The aim is on what the thread spent itself; how long a posted call waited depends on the
    // machine's other work too.
    for (const ConnectorWait &connector : connectorWaits()) {
        QList<double> waits, helds;
        for (int i = 0; i < runs; ++i) {
            const WindowWait window = connector.run();
            waits.append(double(window.wait.count()) / 1000);
            helds.append(double(window.held.count()) / 1000);
        }
        std::ranges::sort(waits);
        std::ranges::sort(helds);
        const QByteArray what = connector.what + ", the window's thread held";
        const double held = helds[helds.size() / 2];
        const bool reached = verdict.atMost(what.constData(), verdict.figure(what.constData(), held), frameAim);
        std::fprintf(table, "%-76s %9.1f ms   worst %.1f ms; a posted call waited %.1f ms, worst %.1f ms   aim: under %g ms%s\n",
                     what.constData(), held, helds.last(), waits[waits.size() / 2], waits.last(), frameAim,
                     reached ? "" : "   MISSED");
    }

    const QByteArray nak = InFlightSender().widestNak(kWidestNakSize);
    line("bonding: 1500-byte NAK of wide ranges, 1024 packets in flight", medianMs(runs, [&] {
             auto sender = std::make_shared<InFlightSender>();
             return [sender, &nak] { sender->fromRelay(nak); };
         }), std::chrono::duration<double, std::milli>(kWidestNakAim).count());
    return verdict.end();
}
