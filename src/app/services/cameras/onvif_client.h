#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "services/net/http_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace beamup {

// The RTSP addresses a camera reported.
struct OnvifStreams {
    // The largest video profile's address.
    QString main{};
    // The smallest video profile's address, when the camera has two or more and gave one.
    std::optional<QString> sub{};

    friend bool operator==(const OnvifStreams &, const OnvifStreams &) = default;
};

// One video profile of a camera.
struct OnvifProfile {
    // Entities already decoded.
    QString token{};
    // 0 when the camera gave none that can be read.
    int width = 0;
    int height = 0;

    // "profile_1 1920x1080"
    [[nodiscard]] QString toString() const;
};

// The camera turned a login down (status 401, or a NotAuthorized fault).
struct OnvifRefused {
    static inline const QString kText = QStringLiteral("ONVIF login refused");
};

// Asks one ONVIF camera, over SOAP 1.2 on HTTP, for the RTSP addresses of its largest and smallest
// video profiles. Logins are WS-Security UsernameToken digests stamped with the camera's own
// clock; the password itself never leaves the PC. No HTTP authentication challenge is answered
// and no redirect is followed. The answers are read on a worker thread, so that no camera can
// hold up the window.
class OnvifClient {
public:
    // Each request, answer included, ends within this time.
    static constexpr std::chrono::milliseconds kTimeLimit{5000};
    // A longer answer is no camera's and fails the request.
    static constexpr qint64 kAnswerLimit = 1024 * 1024;
    // No camera's answer nests its elements deeper; reading stops at an element deeper than
    // this, as at malformed XML (the XML reader's cost per element grows with the depth).
    static constexpr int kDeepestElement = 64;
    // No camera's answer gives one element more attributes, or has more namespace declarations
    // in force at once: an answer with more is refused before the XML reader sees it, whose
    // time grows with the square of either.
    static constexpr int kMostAttributes = 128;
    static constexpr int kMostNamespaces = 128;
    // Reading one answer ends after this long, off the UI thread; an answer not read by then is
    // refused.
    static constexpr std::chrono::milliseconds kReadLimit{1000};
    // The XML reader is handed an answer this many characters at a time, the clock read before
    // each, so that a reading ends at its deadline however few and long its tokens. A comment,
    // CDATA section or processing instruction is never cut (the reader would read it again from
    // its start each time): a piece runs on to its end.
    static constexpr qsizetype kReadPiece = 16 * 1024;
    // Why an answer was refused unread, or its reading given up.
    static inline const QString kNotAnAnswer = QStringLiteral("not a camera answer");

    // The stream addresses of the camera whose device service is `device`, or none when any step
    // fails (logged). A stream address on another host than the camera's is left out, so that the
    // camera's login never goes to a host the user didn't pick.
    [[nodiscard]] static QCoro::Task<std::optional<OnvifStreams>> streams(QUrl device, QString user, QString password,
                                                                          Clock &clock = Clock::system());

    // The SOAP 1.2 request: `header` goes in a Header element only when not empty.
    [[nodiscard]] static QString envelope(const QString &body, const QString &header);
    // The WS-Security UsernameToken header with a password digest.
    [[nodiscard]] static QString securityHeader(const QString &user, const QString &password, const QByteArray &nonce,
                                                const QString &created);
    // Base64 of SHA-1(nonce, created, password).
    [[nodiscard]] static QString passwordDigest(const QByteArray &nonce, const QString &created, const QString &password);
    // "2024-05-01T12:34:56Z": the UTC time without fractions of a second.
    [[nodiscard]] static QString stamp(const QDateTime &time);

    // Answers are read in one pass with an XML reader, their elements told apart by namespace
    // whatever their prefix; entities come decoded. Each reading fails with `kNotAnAnswer` when
    // the answer goes past the bounds above (found in one pass before the XML reader starts), has
    // a document type, or is still being read at `deadline`.
    //
    // The camera's UTC clock from a GetSystemDateAndTime answer; a value beyond its unit's range
    // carries into the next unit, and a time outside the years 1 to 9999 is none.
    [[nodiscard]] static Result<std::optional<QDateTime>> parseCameraTime(const QString &text,
                                                                          QDeadlineTimer deadline = QDeadlineTimer(kReadLimit));
    // The media service address from a GetCapabilities answer.
    [[nodiscard]] static Result<std::optional<QUrl>> parseMediaAddress(const QString &text,
                                                                       QDeadlineTimer deadline = QDeadlineTimer(kReadLimit));
    // The video profiles of a GetProfiles answer, in the camera's order.
    [[nodiscard]] static Result<QList<OnvifProfile>> parseProfiles(const QString &text,
                                                                   QDeadlineTimer deadline = QDeadlineTimer(kReadLimit));
    // The stream address of a GetStreamUri answer.
    [[nodiscard]] static Result<std::optional<QString>> parseStreamUri(const QString &text,
                                                                       QDeadlineTimer deadline = QDeadlineTimer(kReadLimit));

    // `address` with the device's host in place of an empty, unspecified or loopback host;
    // everything else of it kept byte for byte.
    [[nodiscard]] static QString fixHost(const QString &address, const QString &host);

    [[nodiscard]] static QString _escape(const QString &text);

private:
    OnvifClient(QUrl device, QString user, QString password, Clock &clock, HttpClient &client);

    [[nodiscard]] QCoro::Task<> _readClock();
    [[nodiscard]] QCoro::Task<Result<std::optional<QUrl>>> _mediaService();
    [[nodiscard]] QCoro::Task<Result<QList<OnvifProfile>>> _profiles(QUrl media);
    [[nodiscard]] QCoro::Task<Result<std::optional<QString>>> _streamUri(QUrl media, QString token);
    // The camera's answer, of status 200; its body is read off the UI thread.
    [[nodiscard]] QCoro::Task<Result<HttpReply>> _call(QUrl uri, QString body, bool login = true);
    [[nodiscard]] QString _security() const;
    // The address as the result may carry it: its host fixed, none when it names another host.
    [[nodiscard]] std::optional<QString> _own(const QString &address) const;
    [[nodiscard]] QDateTime _nowUtc() const;

    QUrl _device;
    QString _user;
    QString _password;
    Clock &_clock;
    HttpClient &_client;
    // Camera clock minus this PC's clock; zero until the camera's clock was read.
    std::chrono::milliseconds _clockOffset{0};
};

} // namespace beamup
