/*
 * Builds the run's configuration: `load` walks the candidate ".env" paths in order and skips any
 * that is missing, fails the ownership check or cannot be read as UTF-8, logging why. It parses
 * the first file it can read, even if that file yields no values. Non-empty values of the built-in
 * table are then laid over the file's, and `fromValues` turns the merged map into the one static
 * AppConfig. That configuration's secrets go to the log for masking before the start-up line is
 * written. Until `load` runs, `current` gives a default-constructed configuration.
 */
#include "core/app_config.h"

#include "core/log.h"
#include "deployment_values.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <sys/stat.h>
#include <unistd.h>

namespace beamup {

namespace {

// Made on first use and overwritten in place by `load` and `resetForTests`, so a reference taken
// from `current` earlier sees the new values.
AppConfig &cached()
{
    static AppConfig config;
    return config;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Reads a file whole as UTF-8; an error text when it can't be read or decoded.
std::optional<QString> readUtf8(const QString &path, QString &error)
{
    // Each failure sets `error` and returns nothing; an empty file gives an empty text, not a
    // failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    // Stateless: the whole file is decoded in one call with nothing held back for a later one, so
    // any invalid sequence sets hasError.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        error = QStringLiteral("not UTF-8 text");
        return std::nullopt;
    }
    return text;
}

// A ".env" decides where stream keys, tokens and the log go, so only one that no other user can
// have put in place or changed is read: the file and its folder belong to this user or to the
// system, and neither can be written by others. Gives why not; none when the file may be read
// (or doesn't exist, which the read tells).
std::optional<QString> whyUntrusted(const QString &path)
{
    // stat follows a symbolic link to what it names. A failing stat gives no reason, so a missing
    // entry passes here and the read reports it. The owner must be the effective user or root (uid
    // 0), and others' write bit must be clear: mode 0644 passes, while 0666 gives "the file can be
    // changed by other users".
    const auto check = [](const QString &what, const QString &file) -> std::optional<QString> {
        struct stat info {};
        if (::stat(QFile::encodeName(file).constData(), &info) != 0)
            return std::nullopt;
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return what + QStringLiteral(" belongs to another user");
        if ((info.st_mode & S_IWOTH) != 0)
            return what + QStringLiteral(" can be changed by other users");
        return std::nullopt;
    };
    if (std::optional<QString> why = check(QStringLiteral("the file"), path))
        return why;
    return check(QStringLiteral("its folder"), QFileInfo(path).absolutePath());
}

} // namespace

// Only FACEBOOK_AUTOMATIC, BONDING and APPLE_WEB_SIGN_IN hold text ("true"). Because `load` lets
// non-empty built-ins override the file, these three win over the ".env" unless builtInTable
// replaces them.
std::vector<std::pair<QString, QString>> AppConfig::committedTable()
{
    // Deployment values never live in the repository: a deployment supplies them in the ".env"
    // beside the executable or through BEAMUP_DEPLOYMENT_FILE at build time.
    return {
        {QStringLiteral("META_APP_ID"), QString()},
        {QStringLiteral("META_CLIENT_TOKEN"), QString()},
        {QStringLiteral("GOOGLE_CLIENT_ID"), QString()},
        {QStringLiteral("GOOGLE_CLIENT_SECRET"), QString()},
        {QStringLiteral("GOOGLE_IOS_CLIENT_ID"), QString()},
        {QStringLiteral("FACEBOOK_AUTOMATIC"), QStringLiteral("true")},
        {QStringLiteral("TWITCH_CLIENT_ID"), QString()},
        {QStringLiteral("ADMIN_NAME"), QString()},
        {QStringLiteral("RELAY_URL"), QString()},
        {QStringLiteral("RELAY_SECRET"), QString()},
        {QStringLiteral("BONDING"), QStringLiteral("true")},
        {QStringLiteral("BONDING_PASSPHRASE"), QString()},
        {QStringLiteral("UPLOAD_LOGS"), QString()},
        {QStringLiteral("HEAT_TEST"), QString()},
        {QStringLiteral("FIREBASE_PROJECT_ID"), QString()},
        {QStringLiteral("FIREBASE_SENDER_ID"), QString()},
        {QStringLiteral("FIREBASE_ANDROID_APP_ID"), QString()},
        {QStringLiteral("FIREBASE_ANDROID_API_KEY"), QString()},
        {QStringLiteral("FIREBASE_IOS_APP_ID"), QString()},
        {QStringLiteral("FIREBASE_IOS_API_KEY"), QString()},
        {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), QString()},
        {QStringLiteral("GOOGLE_WEB_CLIENT_ID"), QString()},
        {QStringLiteral("APPLE_WEB_SIGN_IN"), QStringLiteral("true")},
    };
}

std::vector<std::pair<QString, QString>> AppConfig::builtInTable()
{
    // Only keys already in the committed table take a deployment value; empty keys are ignored,
    // and a key listed twice takes its last value. An empty deployment value clears the entry,
    // which lets the ".env" decide that key.
    auto table = committedTable();
    for (const auto &[key, value] : kDeploymentValues) {
        for (auto &entry : table) {
            if (!key.isEmpty() && entry.first == key)
                entry.second = value;
        }
    }
    return table;
}

// Never the working folder: a ".env" left in whatever folder the program is started from must not
// be able to send stream keys elsewhere.
QStringList AppConfig::_candidatePaths()
{
    // `load` takes the first path that exists, passes the checks and reads, so a file in the
    // user's configuration folder hides the one beside the executable.
    return {QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(QStringLiteral(".env")),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(".env"))};
}

AppConfig::Sources AppConfig::defaultSources()
{
    return {builtInTable(), _candidatePaths()};
}

bool AppConfig::_present(const ConfigText &value)
{
    return value && !value->trimmed().isEmpty();
}

bool AppConfig::_truthy(const ConfigText &value)
{
    // Trimmed and lowered first: " Yes " and "ON" are true; "enabled", "0", empty and absent are
    // false.
    if (!value)
        return false;
    const QString v = value->trimmed().toLower();
    return v == u"1" || v == u"true" || v == u"yes" || v == u"on";
}

ConfigValues AppConfig::parse(const QString &text)
{
    ConfigValues values;
    QStringView body(text);
    // A byte-order mark, as some editors write it, is not part of the first key.
    if (body.startsWith(QChar(0xFEFF)))
        body = body.mid(1);
    // Splitting on "\n" alone still suits CRLF files, since trimming each line drops the trailing
    // "\r".
    for (QStringView raw : body.split(u'\n')) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // eq <= 0 drops lines without "=" and lines starting with "=", whose key would be empty.
        // Only the first "=" splits, so "URL=a=b" gives "a=b".
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toString();
        QString value = line.mid(eq + 1).trimmed().toString();
        // A single pair of matching quotes around the whole value is removed, so "\"a b\"" becomes
        // "a b", while a lone quote or mismatched quotes stay. Everything after "=" is the value,
        // including any "#" text later on the line.
        if (value.size() >= 2 && ((value.startsWith(u'"') && value.endsWith(u'"'))
                                  || (value.startsWith(u'\'') && value.endsWith(u'\''))))
            value = value.mid(1, value.size() - 2);
        // Empty values and placeholders beginning "your-" or "paste-" count as absent; a later
        // line with the same key replaces an earlier one.
        if (value.isEmpty() || value.startsWith(u"your-") || value.startsWith(u"paste-"))
            continue;
        values.insert(key, value);
    }
    return values;
}

AppConfig AppConfig::fromValues(const ConfigValues &values)
{
    const auto text = [&values](const char *key) -> ConfigText {
        const auto it = values.constFind(QLatin1String(key));
        if (it == values.constEnd())
            return std::nullopt;
        return *it;
    };
    AppConfig c;
    c.metaAppId = text("META_APP_ID");
    c.metaClientToken = text("META_CLIENT_TOKEN");
    c.googleClientId = text("GOOGLE_CLIENT_ID");
    c.googleClientSecret = text("GOOGLE_CLIENT_SECRET");
    c.googleIosClientId = text("GOOGLE_IOS_CLIENT_ID");
    c.facebookAutomatic = _truthy(text("FACEBOOK_AUTOMATIC"));
    c.twitchClientId = text("TWITCH_CLIENT_ID");
    const ConfigText admin = text("ADMIN_NAME");
    // Blank counts as absent, so only a name with visible text replaces the default.
    c.adminName = _present(admin) ? admin->trimmed() : kDefaultAdminName;
    c.relayUrl = text("RELAY_URL");
    c.relaySecret = text("RELAY_SECRET");
    c.bonding = _truthy(text("BONDING"));
    c.bondingPassphrase = text("BONDING_PASSPHRASE");
    c.uploadLogs = _truthy(text("UPLOAD_LOGS"));
    c.heatTest = _truthy(text("HEAT_TEST"));
    c.firebaseProjectId = text("FIREBASE_PROJECT_ID");
    c.firebaseSenderId = text("FIREBASE_SENDER_ID");
    c.firebaseAndroidAppId = text("FIREBASE_ANDROID_APP_ID");
    c.firebaseAndroidApiKey = text("FIREBASE_ANDROID_API_KEY");
    c.firebaseIosAppId = text("FIREBASE_IOS_APP_ID");
    c.firebaseIosApiKey = text("FIREBASE_IOS_API_KEY");
    c.firebaseWindowsApiKey = text("FIREBASE_WINDOWS_API_KEY");
    c.googleWebClientId = text("GOOGLE_WEB_CLIENT_ID");
    c.appleWebSignIn = _truthy(text("APPLE_WEB_SIGN_IN"));
    return c;
}

const AppConfig &AppConfig::load(const Sources &sources)
{
    ConfigValues values;
    for (const QString &path : sources.candidatePaths) {
        if (!QFileInfo::exists(path))
            continue;
        if (const std::optional<QString> why = whyUntrusted(path)) {
            Log::e(QStringLiteral("config"), QStringLiteral("could not read ") + path + QStringLiteral(": ") + *why);
            continue;
        }
        QString error;
        const auto text = readUtf8(path, error);
        if (!text) {
            Log::e(QStringLiteral("config"), QStringLiteral("could not read ") + path + QStringLiteral(": ") + error);
            continue;
        }
        // The first file read ends the search; later candidates are never looked at.
        values = parse(*text);
        Log::i(QStringLiteral("config"), QStringLiteral("read ") + path);
        break;
    }
    // The built-ins go in after the file, so a non-empty built-in replaces the file's value for
    // the same key, while an empty one leaves it in place.
    for (const auto &[key, value] : sources.builtIns) {
        if (!value.isEmpty())
            values.insert(key, value);
    }
    cached() = fromValues(values);
    cached()._registerSecrets();
    Log::i(QStringLiteral("config"), cached().startupLine());
    return cached();
}

const AppConfig &AppConfig::current() { return cached(); }

void AppConfig::resetForTests() { cached() = AppConfig(); }

void AppConfig::_registerSecrets() const
{
    // Only set values are handed on, and Log::addSecret itself ignores texts shorter than 8
    // characters.
    for (const ConfigText &secret : {metaClientToken, googleClientSecret, relaySecret, bondingPassphrase,
                                     firebaseAndroidApiKey, firebaseIosApiKey, firebaseWindowsApiKey}) {
        if (secret)
            Log::addSecret(*secret);
    }
}

bool AppConfig::youTubeOn() const { return _present(googleClientId); }
bool AppConfig::hasFacebook() const { return facebookAutomatic && _present(metaAppId) && _present(metaClientToken); }
bool AppConfig::hasTwitch() const { return _present(twitchClientId); }
bool AppConfig::hasRelay() const { return _present(relayUrl) && _present(relaySecret); }
// BONDING on without a full relay (address and secret) still reports false.
bool AppConfig::hasBonding() const { return bonding && hasRelay() && _present(bondingPassphrase); }
bool AppConfig::hasLogUpload() const { return uploadLogs && hasRelay(); }

// A blank Windows key falls back to the Android key, which may itself be absent.
ConfigText AppConfig::windowsFirebaseKey() const
{
    return _present(firebaseWindowsApiKey) ? firebaseWindowsApiKey : firebaseAndroidApiKey;
}

bool AppConfig::accountsOnWindows() const
{
    return _present(firebaseProjectId) && _present(windowsFirebaseKey()) && _present(googleClientId)
           && _present(googleClientSecret);
}

QString AppConfig::startupLine() const
{
    return QStringLiteral("youtube=") + boolText(youTubeOn()) + QStringLiteral(" facebook-automatic=")
           + boolText(hasFacebook()) + QStringLiteral(" twitch=") + boolText(hasTwitch()) + QStringLiteral(" relay=")
           + boolText(hasRelay()) + QStringLiteral(" bonding=") + boolText(hasBonding())
           + QStringLiteral(" log-upload=") + boolText(hasLogUpload()) + QStringLiteral(" heat-test=")
           + boolText(heatTest) + QStringLiteral(" accounts=") + boolText(accountsOnWindows());
}

} // namespace beamup
