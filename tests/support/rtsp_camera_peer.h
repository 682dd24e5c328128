#pragma once

#include <QProcess>
#include <QString>

namespace beamup::test {

// A network camera on 127.0.0.1 (or the address given) for tests: GStreamer's RTSP server
// (tests/peers/rtsp_camera.py) on ports it picks, started by the test and stopped with this object.
// Its addresses:
// - videoUrl: an H.264 picture; avUrl: the picture with AAC sound; soundUrl: sound only;
// - lateSoundUrl: the picture with AAC sound that begins 3 or 30 s after the picture, or never
//   (-1), or with it (0); a busy picture takes every bit a broadcast gives it;
// - slowStartUrl: a camera slow to start: its picture comes 5 s after it was asked for, its sound
//   soon after, a second or two after the first picture FFmpeg shows;
// - pauseUrl: the picture with AAC sound, whose picture stops for 5 or 20 s from 8 s on, and its
//   sound with it when `soundToo`;
// - secureUrl: the picture behind Digest authentication (user() / password());
// - missingUrl: a path the camera doesn't have (404);
// - silentUrl: a listener that accepts connections and never answers;
// - refusedUrl: a port nothing listens on.
class RtspCameraPeer {
public:
    // `host`: the IPv4 address it listens on, for a camera inside a test's network namespace.
    explicit RtspCameraPeer(QString host = QStringLiteral("127.0.0.1"))
        : _host(std::move(host))
    {
    }
    ~RtspCameraPeer();
    RtspCameraPeer(const RtspCameraPeer &) = delete;
    RtspCameraPeer &operator=(const RtspCameraPeer &) = delete;

    // Starts the server and waits until it listens; false (with a warning) when it can't.
    [[nodiscard]] bool start();
    void stop();

    [[nodiscard]] static QString user() { return QStringLiteral("admin"); }
    // Holds "401" on purpose: a login is never taken for a refusal.
    [[nodiscard]] static QString password() { return QStringLiteral("pass401word"); }

    [[nodiscard]] QString videoUrl() const;
    [[nodiscard]] QString avUrl() const;
    [[nodiscard]] QString soundUrl() const;
    // `seconds` is 0, 3, 30 or -1 (never), counted from each client's start.
    [[nodiscard]] QString lateSoundUrl(int seconds, bool busy = false) const;
    [[nodiscard]] QString slowStartUrl() const;
    [[nodiscard]] QString pauseUrl(int seconds, bool soundToo = false) const;
    // With the login given (percent-encoded into the address), or none when `user` is empty.
    [[nodiscard]] QString secureUrl(const QString &user, const QString &password) const;
    [[nodiscard]] QString missingUrl() const;
    [[nodiscard]] QString silentUrl() const;
    [[nodiscard]] QString refusedUrl() const;

private:
    [[nodiscard]] QString _address(quint16 port, const QString &path) const;

    QString _host;
    QProcess _server;
    quint16 _port = 0;
    quint16 _securePort = 0;
    quint16 _silentPort = 0;
    quint16 _refusedPort = 0;
};

} // namespace beamup::test
