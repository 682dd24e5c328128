#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

namespace beamup::bench {

// The window's thread while a connector took an answer: the longest a call posted to it waited,
// and the most time it spent itself between two turns of its event loop (the wait less the time
// the machine gave to others).
struct WindowWait {
    std::chrono::microseconds wait{};
    std::chrono::microseconds held{};
};

// One connector taking the longest answer of the most elements it accepts, from a stand-in of
// its service on the loopback, as the program does it: its own requests, reading and handing on.
// `run` sets it up, serves the answer, and watches the thread it runs on (the window's, in the
// program) while the answer is taken. The stand-ins serve from that thread too, so the figures
// include their writing.
struct ConnectorWait {
    QByteArray what;
    std::function<WindowWait()> run;
};

// Every connector's longest answer: weather alerts, Twitch streams, Facebook comments and Pages,
// the YouTube broadcast list and chat (listed, and from the streaming call).
[[nodiscard]] QList<ConnectorWait> connectorWaits();

} // namespace beamup::bench
