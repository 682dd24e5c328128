#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

namespace beamup::bench {

// One connector taking the longest answer of the most elements it accepts, from a stand-in of
// its service on the loopback, as the program does it: its own requests, reading and handing on.
// `run` sets it up, serves the answer, and gives the longest the event loop of the thread it runs
// on (the window's, in the program) went without turning while the answer was taken. The
// stand-ins serve from that thread too, so the figures include their writing.
struct ConnectorWait {
    QByteArray what;
    std::function<std::chrono::microseconds()> run;
};

// Every connector's longest answer: weather alerts, Twitch streams, Facebook comments and Pages,
// the YouTube broadcast list and chat (listed, and from the streaming call).
[[nodiscard]] QList<ConnectorWait> connectorWaits();

} // namespace beamup::bench
