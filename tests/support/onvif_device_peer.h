#pragma once

#include "core/clock.h"
#include "local_http_server.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>

namespace beamup::test {

// One request as the device read it, with a real XML reader.
struct OnvifDeviceCall {
    // The body's operation ("GetProfiles"); empty when the request could not be read.
    QString operation;
    QByteArray path;
    QByteArray contentType;
    QByteArray body;
    // The request carried a WS-Security UsernameToken.
    bool loggedIn = false;
    // The login, when there was one, was accepted.
    bool accepted = false;
    // Why the login was refused, or the request turned down.
    QString refusal;
    QString user;
    QString created;
    // The profile token asked for by GetStreamUri, entities decoded.
    QString profileToken;
    // The categories GetCapabilities asked for, in order (none: all of them).
    QStringList categories;
    // The request carried an Authorization header (an answered HTTP challenge).
    bool httpAuthorization = false;
};

// An ONVIF camera's device and media services for tests, on 127.0.0.1 or an address given:
// it reads every SOAP request with QXmlStreamReader, checks the WS-Security UsernameToken
// (user, PasswordDigest over nonce, created time and password, a created time within 5 s of its
// own clock, no nonce twice) and answers GetSystemDateAndTime, GetCapabilities (of any category
// it has: All, Device, Media), GetServices, GetProfiles and GetStreamUri the way cameras do:
// spread over lines, with prefixes, and entities where the text needs them. Its behaviour is set
// through `setup`.
class OnvifDevicePeer : public QObject {
    Q_OBJECT

public:
    enum class Refusal { status401, challenge401, fault400, fault200 };
    enum class ClockAnswer { normal, fault, hang, incomplete };

    struct Profile {
        QString token;
        int width = 0;
        int height = 0;
        // An audio-only profile has no video encoder configuration.
        bool video = true;
        // The token attribute in single quotes, as some cameras write it.
        bool singleQuoted = false;
        // Its stream address, as the camera hands it out.
        QString uri;
    };

    struct Setup {
        // The device's clock runs this far ahead of the test's clock.
        std::chrono::seconds skew{0};
        ClockAnswer clock = ClockAnswer::normal;
        // How a refused login is answered.
        Refusal refusal = Refusal::status401;
        // GetCapabilities names a media service of its own; else media calls go to the device.
        bool hasMedia = true;
        QList<Profile> profiles;
        // An operation that is never answered.
        QString hangOn;
        // An operation answered with a body that never ends.
        QString endlessOn;
        // An operation answered with a body of 2 MiB.
        QString hugeOn;
        // GetStreamUri for this token is answered with a server fault.
        QString failToken;
        // Every request, the clock's included, is answered with this body (a hostile camera's);
        // none while empty.
        QString everyBody;
    };

    OnvifDevicePeer(Clock &clock, QString user, QString password, QObject *parent = nullptr);

    // Listens on `address` instead of 127.0.0.1; false when it can't.
    bool listen(const QHostAddress &address) { return _server.listen(address); }

    [[nodiscard]] QUrl deviceUrl() const;
    [[nodiscard]] QUrl mediaUrl() const;
    // The device's own UTC time now.
    [[nodiscard]] QDateTime deviceTime() const;

    // Every request received, in order.
    [[nodiscard]] const QList<OnvifDeviceCall> &calls() const { return _calls; }
    // The operations received, in order.
    [[nodiscard]] QStringList operations() const;

    Setup setup;

signals:
    void called();

private:
    LocalHttpResponse _answer(const LocalHttpRequest &request);

    Clock &_clock;
    QString _user;
    QString _password;
    LocalHttpServer _server;
    QSet<QByteArray> _nonces;
    QList<OnvifDeviceCall> _calls;
};

} // namespace beamup::test
