#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace beamup {

using ConfigText = std::optional<QString>;
using ConfigValues = QMap<QString, QString>;

// The deployment configuration: the built-in table laid over the ".env" file, loaded once at
// start-up and then unchanged for the run.
class AppConfig {
public:
    ConfigText metaAppId;
    ConfigText metaClientToken;
    ConfigText googleClientId;
    ConfigText googleClientSecret;
    ConfigText googleIosClientId;
    bool facebookAutomatic = false;
    ConfigText twitchClientId;
    QString adminName = kDefaultAdminName;
    ConfigText relayUrl;
    ConfigText relaySecret;
    bool bonding = false;
    ConfigText bondingPassphrase;
    bool uploadLogs = false;
    bool heatTest = false;
    ConfigText firebaseProjectId;
    ConfigText firebaseSenderId;
    ConfigText firebaseAndroidAppId;
    ConfigText firebaseAndroidApiKey;
    ConfigText firebaseIosAppId;
    ConfigText firebaseIosApiKey;
    ConfigText firebaseWindowsApiKey;
    ConfigText googleWebClientId;
    bool appleWebSignIn = false;

    static inline const QString kDefaultAdminName = QStringLiteral("the person who set up this app");

    // Where the configuration comes from; tests give their own.
    struct Sources {
        std::vector<std::pair<QString, QString>> builtIns;
        QStringList candidatePaths;
    };

    // Reads the first readable ".env" that belongs to this user or the system and that no one
    // else can change, lays the built-in table over it, keeps the result as `current` and logs
    // the start-up line.
    static const AppConfig &load(const Sources &sources = defaultSources());
    [[nodiscard]] static ConfigValues parse(const QString &text);
    [[nodiscard]] static AppConfig fromValues(const ConfigValues &values);
    // ".env" in the user's configuration folder, then beside the executable.
    [[nodiscard]] static QStringList _candidatePaths();
    [[nodiscard]] static bool _present(const ConfigText &value);
    [[nodiscard]] static bool _truthy(const ConfigText &value);

    // The configuration in force: the default one (all absent, all off) until `load`.
    [[nodiscard]] static const AppConfig &current();
    // For tests: back to the default configuration.
    static void resetForTests();

    // The table as committed to the repository, and the table of this build (the committed one
    // with a deployment's values laid over it).
    [[nodiscard]] static std::vector<std::pair<QString, QString>> committedTable();
    [[nodiscard]] static std::vector<std::pair<QString, QString>> builtInTable();
    [[nodiscard]] static Sources defaultSources();

    [[nodiscard]] bool youTubeOn() const;
    [[nodiscard]] bool hasFacebook() const;
    [[nodiscard]] bool hasTwitch() const;
    [[nodiscard]] bool hasRelay() const;
    [[nodiscard]] bool hasBonding() const;
    [[nodiscard]] bool hasLogUpload() const;
    [[nodiscard]] ConfigText windowsFirebaseKey() const;
    [[nodiscard]] bool accountsOnWindows() const;

    // "youtube=… facebook-automatic=… twitch=… relay=… bonding=… log-upload=… heat-test=… accounts=…"
    [[nodiscard]] QString startupLine() const;

private:
    void _registerSecrets() const;
};

} // namespace beamup
