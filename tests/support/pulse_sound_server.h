#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace beamup::test {

// A real PulseAudio server of the test's own, in a private runtime folder: a null sink
// ("speakers", whose monitor is no microphone) and a 440 Hz sine source ("tone"). While it runs,
// PULSE_SERVER points this process and the FFmpeg it starts at it; stopping restores it.
class PulseSoundServer {
public:
    PulseSoundServer() = default;
    ~PulseSoundServer();
    PulseSoundServer(const PulseSoundServer &) = delete;
    PulseSoundServer &operator=(const PulseSoundServer &) = delete;

    // Starts the server and waits until it answers; false (with a warning) when it can't.
    [[nodiscard]] bool start();
    void stop();

private:
    QTemporaryDir _dir;
    QProcess _server;
    QByteArray _previousServer;
    bool _hadServer = false;
};

} // namespace beamup::test
