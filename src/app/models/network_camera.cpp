#include "models/network_camera.h"

#include "core/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <cmath>

namespace beamup {

namespace {

// Letters, digits and -_.!~*'() stay; everything else becomes %XX of its UTF-8 bytes.
QString encodeComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

// One JSON value in compact form.
QString compactJson(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A text member that may be absent (then `fallback`); none when present with another type.
std::optional<QString> optionalText(const QJsonObject &json, const QString &key, const QString &fallback)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined())
        return fallback;
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

const QList<CameraBrand> &CameraBrand::all()
{
    static const QList<CameraBrand> brands{
        {
            .id = QStringLiteral("tapo"),
            .label = QStringLiteral("TP-Link Tapo"),
            .steps = {
                QStringLiteral("Open the Tapo app and press the camera to see its picture."),
                QStringLiteral("Press the settings button, then Advanced Settings, then Camera Account."),
                QStringLiteral("Make a username and password for the camera (6 to 32 characters each). This is not your Tapo login."),
                QStringLiteral("Type that username and password below."),
            },
            .mainPath = QStringLiteral("stream1"),
            .subPath = QStringLiteral("stream2"),
            .passwordNote = QStringLiteral("The Camera Account you just made, not your Tapo login."),
        },
        {
            .id = QStringLiteral("reolink"),
            .label = QStringLiteral("Reolink"),
            .steps = {
                QStringLiteral("Open the Reolink app and press the settings button for the camera."),
                QStringLiteral("Press Network, then Advanced, then Server Settings (some cameras say Port Settings)."),
                QStringLiteral("Turn on RTSP and ONVIF, then press Save."),
                QStringLiteral("Type the camera's username (usually admin) and password below."),
            },
            .mainPath = QStringLiteral("h264Preview_01_main"),
            .subPath = QStringLiteral("h264Preview_01_sub"),
            .defaultUser = QStringLiteral("admin"),
            .passwordNote = QStringLiteral("The password you set for the camera. Reolink cameras can't stream with symbols like @ or # in it."),
        },
        {
            .id = QStringLiteral("eufy"),
            .label = QStringLiteral("eufy"),
            .steps = {
                QStringLiteral("Open the eufy Security app, press the camera, then the settings button."),
                QStringLiteral("Press Storage, then NAS (RTSP), and turn it on. Press Yes, Have set and Have installed as the app asks."),
                QStringLiteral("Make a username and password for the stream (Digest is fine), then press Confirm."),
                QStringLiteral("Type the IP address the app shows, and that username and password, below. Use those, not the login inside the copied link."),
            },
            .mainPath = QStringLiteral("live0"),
            .passwordNote = QStringLiteral("The stream password you just made in the eufy app."),
        },
        {
            .id = QStringLiteral("amcrest"),
            .label = QStringLiteral("Amcrest or Dahua"),
            .steps = {
                QStringLiteral("Type the camera's username (usually admin) and the password you set for it below."),
            },
            .mainPath = QStringLiteral("cam/realmonitor?channel=1&subtype=0"),
            .subPath = QStringLiteral("cam/realmonitor?channel=1&subtype=1"),
            .defaultUser = QStringLiteral("admin"),
        },
        {
            .id = QStringLiteral("hikvision"),
            .label = QStringLiteral("Hikvision or Annke"),
            .steps = {
                QStringLiteral("Type the camera's username (usually admin) and the password you set for it below."),
            },
            .mainPath = QStringLiteral("Streaming/Channels/101"),
            .subPath = QStringLiteral("Streaming/Channels/102"),
            .defaultUser = QStringLiteral("admin"),
        },
        {
            .id = QStringLiteral("other"),
            .label = QStringLiteral("Another camera"),
            .steps = {
                QStringLiteral("Find the camera's RTSP address in its app or manual. It starts with rtsp:// and often appears in a section called RTSP, ONVIF or NVR."),
                QStringLiteral("Paste it below, with the username and password if the camera has one."),
            },
        },
    };
    return brands;
}

const CameraBrand &CameraBrand::byId(const QString &id)
{
    const QList<CameraBrand> &brands = all();
    for (const CameraBrand &brand : brands) {
        if (brand.id == id)
            return brand;
    }
    return brands.back();
}

const CameraBrand &NetworkCamera::brand() const
{
    return CameraBrand::byId(brandId);
}

QString NetworkCamera::passwordKey() const
{
    return QStringLiteral("netcam.") + id;
}

NetworkCamera::JsonFields NetworkCamera::toJson() const
{
    JsonFields fields{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("brand"), brandId},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("path"), path},
        {QStringLiteral("user"), user},
        {QStringLiteral("audio"), hasAudio},
    };
    if (mac)
        fields.append({QStringLiteral("mac"), *mac});
    return fields;
}

QString NetworkCamera::encode() const
{
    QStringList members;
    for (const auto &[key, value] : toJson())
        members.append(compactJson(key) + QLatin1Char(':') + compactJson(value));
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::optional<NetworkCamera> NetworkCamera::fromJson(const QJsonObject &json)
{
    const QJsonValue id = json.value(QStringLiteral("id"));
    const QJsonValue name = json.value(QStringLiteral("name"));
    const QJsonValue host = json.value(QStringLiteral("host"));
    if (!id.isString() || !name.isString() || !host.isString())
        return std::nullopt;

    const auto brandId = optionalText(json, QStringLiteral("brand"), QStringLiteral("other"));
    const auto path = optionalText(json, QStringLiteral("path"), QString());
    const auto user = optionalText(json, QStringLiteral("user"), QString());
    if (!brandId || !path || !user)
        return std::nullopt;

    // A stored port is cut to its integer part and must name a port.
    int port = kDefaultPort;
    const QJsonValue portValue = json.value(QStringLiteral("port"));
    if (!portValue.isUndefined()) {
        if (!portValue.isDouble())
            return std::nullopt;
        const double whole = std::trunc(portValue.toDouble());
        if (!(whole >= 1 && whole <= 65535))
            return std::nullopt;
        port = static_cast<int>(whole);
    }

    bool hasAudio = false;
    const QJsonValue audio = json.value(QStringLiteral("audio"));
    if (!audio.isUndefined()) {
        if (!audio.isBool())
            return std::nullopt;
        hasAudio = audio.toBool();
    }

    std::optional<QString> mac;
    const QJsonValue macValue = json.value(QStringLiteral("mac"));
    if (!macValue.isUndefined()) {
        if (!macValue.isString())
            return std::nullopt;
        mac = macValue.toString();
    }

    return NetworkCamera{
        .id = id.toString(),
        .name = name.toString(),
        .brandId = *brandId,
        .host = host.toString(),
        .port = port,
        .path = *path,
        .user = *user,
        .hasAudio = hasAudio,
        .mac = mac,
    };
}

std::optional<NetworkCamera> NetworkCamera::decode(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

NetworkCamera NetworkCamera::copyWith(const Changes &changes) const
{
    NetworkCamera copy = *this;
    if (changes.hasAudio)
        copy.hasAudio = *changes.hasAudio;
    if (changes.host)
        copy.host = *changes.host;
    if (changes.mac)
        copy.mac = changes.mac;
    return copy;
}

QString NetworkCamera::url(const std::optional<QString> &password) const
{
    const QString userPart = user.isEmpty() ? QString() : encodeComponent(user);
    QString passwordPart;
    if (password && !password->isEmpty()) {
        Log::addSecret(*password);
        passwordPart = QLatin1Char(':') + encodeComponent(*password);
    }
    QString login;
    if (!userPart.isEmpty() || !passwordPart.isEmpty())
        login = userPart + passwordPart + QLatin1Char('@');
    const bool bracket = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
    const QString address = bracket ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("rtsp://") + login + address + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') + path;
}

CaptureDevice NetworkCamera::toDevice(const std::optional<QString> &password) const
{
    return {
        .name = name,
        .altName = CaptureDevice::kNetworkCameraPrefix + id,
        .kind = DeviceKind::video,
        .url = url(password),
        .hasAudio = hasAudio,
    };
}

std::optional<NetworkCamera::ParsedAddress> NetworkCamera::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl uri(trimmed, QUrl::StrictMode);
    if (!uri.isValid())
        return std::nullopt;
    const QString scheme = uri.scheme().toLower();
    if (scheme != QStringLiteral("rtsp") && scheme != QStringLiteral("rtsps"))
        return std::nullopt;
    if (uri.host().isEmpty())
        return std::nullopt;

    ParsedAddress parsed{.host = uri.host(), .port = uri.port(kDefaultPort)};

    // "user" and "user:" differ: only the second names a (possibly empty) password.
    const QString userInfo = uri.userInfo(QUrl::FullyEncoded);
    if (!userInfo.isEmpty()) {
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        parsed.user = QUrl::fromPercentEncoding(userInfo.left(colon < 0 ? userInfo.size() : colon).toUtf8());
        if (colon >= 0) {
            parsed.password = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
            Log::addSecret(*parsed.password);
        }
    }

    // Path and query exactly as typed: the parser would rewrite their escapes.
    const qsizetype authorityStart = trimmed.indexOf(QStringLiteral("://")) + 3;
    qsizetype rest = authorityStart;
    while (rest < trimmed.size() && !QStringLiteral("/?#").contains(trimmed.at(rest)))
        ++rest;
    QString tail = trimmed.mid(rest);
    const qsizetype fragment = tail.indexOf(QLatin1Char('#'));
    if (fragment >= 0)
        tail.truncate(fragment);
    if (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    parsed.path = tail;
    return parsed;
}

} // namespace beamup
