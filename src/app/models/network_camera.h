#pragma once

#include "models/capture_device.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace beamup {

// A camera maker the add-camera dialog knows: its help steps, stream paths, usual user name and
// the hint under the password field.
struct CameraBrand {
    QString id{};
    QString label{};
    // The numbered help of the add-camera dialog.
    QStringList steps{};
    // RTSP path of the main stream.
    std::optional<QString> mainPath{};
    // RTSP path of the smaller stream.
    std::optional<QString> subPath{};
    std::optional<QString> defaultUser{};
    int port = 554;
    std::optional<QString> passwordNote{};

    // The six brands, "other" last.
    [[nodiscard]] static const QList<CameraBrand> &all();
    // The brand with exactly this id, else "other".
    [[nodiscard]] static const CameraBrand &byId(const QString &id);
};

// A saved Wi-Fi or Ethernet camera reached over RTSP. Kept as JSON in the settings; its password
// lives in the secure store under `passwordKey`.
struct NetworkCamera {
    static constexpr int kDefaultPort = 554;

    // 12 lower-case hexadecimal digits.
    QString id{};
    QString name{};
    QString brandId = QStringLiteral("other");
    // Host name or address; an IPv6 address without brackets.
    QString host{};
    int port = kDefaultPort;
    // Stream path without its leading "/", with "?" and the query when there is one.
    QString path{};
    // RTSP user name; may be empty.
    QString user{};
    bool hasAudio = false;
    // The camera's MAC address, used to find it again after its address changed.
    std::optional<QString> mac{};

    // The JSON members in their stored order ("mac" only when known).
    using JsonFields = QList<std::pair<QString, QJsonValue>>;

    // Fields `copyWith` replaces; a field left out keeps its value.
    struct Changes {
        std::optional<bool> hasAudio{};
        std::optional<QString> host{};
        std::optional<QString> mac{};
    };

    // What a pasted RTSP address holds.
    struct ParsedAddress {
        QString host{};
        std::optional<QString> password{};
        QString path{};
        int port = kDefaultPort;
        std::optional<QString> user{};

        friend bool operator==(const ParsedAddress &, const ParsedAddress &) = default;
    };

    [[nodiscard]] const CameraBrand &brand() const;
    // "netcam." and the id.
    [[nodiscard]] QString passwordKey() const;

    [[nodiscard]] JsonFields toJson() const;
    // The compact JSON text, keys in the order of `toJson`.
    [[nodiscard]] QString encode() const;
    // A camera from its stored JSON object, or none when a member is missing or of the wrong
    // type, or the port is not a port number.
    [[nodiscard]] static std::optional<NetworkCamera> fromJson(const QJsonObject &json);
    // A camera from the text `encode` wrote, or none when the text is no valid encoding.
    [[nodiscard]] static std::optional<NetworkCamera> decode(const QString &text);

    [[nodiscard]] NetworkCamera copyWith(const Changes &changes) const;

    // "rtsp://user:password@host:port/path", the login percent-encoded; the password may be absent.
    [[nodiscard]] QString url(const std::optional<QString> &password = std::nullopt) const;
    // The camera as a video device with id "beamup:net:" and the camera id.
    [[nodiscard]] CaptureDevice toDevice(const std::optional<QString> &password = std::nullopt) const;

    // Reads an rtsp:// or rtsps:// address pasted by the user, or gives none.
    [[nodiscard]] static std::optional<ParsedAddress> parse(const QString &text);

    friend bool operator==(const NetworkCamera &, const NetworkCamera &) = default;
};

} // namespace beamup
