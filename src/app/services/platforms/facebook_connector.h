#pragma once

#include "core/clock.h"
#include "services/net/http_client.h"
#include "services/platforms/connector_store.h"
#include "services/platforms/device_login.h"
#include "services/platforms/platform_connector.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace beamup {

class SecureStore;

// One place a Facebook broadcast can go: the user's profile or one of the Pages they manage.
struct FacebookTargetOption {
    // "me" for the profile, else the Page's id.
    QString id;
    // The profile's name and " (profile)", or the Page's name.
    QString name;
    bool isPage = false;
    // The Page's own token; none for the profile, which goes out with the user's.
    std::optional<QString> accessToken;

    friend bool operator==(const FacebookTargetOption &, const FacebookTargetOption &) = default;
};

// Where Facebook is reached. The defaults are Facebook's own; a stand-in of the service (in the
// tests) gives loopback ones. These are never read from the configuration: a ".env" in the
// working folder must not be able to send tokens elsewhere.
struct FacebookEndpoints {
    // The Graph API host; requests go to "/v26.0/" and a path below it.
    QUrl graph = QUrl(QStringLiteral("https://graph.facebook.com"));
    // The web site: the device-login page, the settings page and the pages of live videos.
    QUrl web = QUrl(QStringLiteral("https://www.facebook.com"));

    // Both are https, or http to a loopback address.
    [[nodiscard]] bool areSafe() const;
};

// Facebook through the Graph API: a device login whose long-lived user token is kept in the
// secure store, the user's profile and the Pages they manage as places to go live, and per
// broadcast one live video on each chosen place, the check that Facebook shows them live (and
// whether the profile's is really public), its viewers' comments and the viewer count while
// live, and the end of every live video. Offered only when the deployment configures it.
class FacebookConnector final : public PlatformConnector {
    Q_OBJECT

public:
    static inline const QString kTag = QStringLiteral("facebook");
    static inline const QString kVersion = QStringLiteral("v26.0");
    // What the app may do with the account.
    static inline const QString kScope = QStringLiteral("publish_video,pages_show_list,pages_manage_posts,"
                                                        "pages_read_engagement,business_management,"
                                                        "pages_read_user_content");
    // The id of the user's own profile among the options.
    static inline const QString kProfile = QStringLiteral("me");

    static constexpr std::chrono::seconds kTimeLimit{30};
    // The longest answer taken. The longest Facebook sends is a page of `kCommentsAsked` comments
    // of up to 8000 characters each, which it writes as \u escapes, six bytes a character:
    // some 2.4 MB. A longer answer is no Facebook answer and counts as a failed request.
    static constexpr qint64 kAnswerLimit = 3 * 1024 * 1024;
    // The comments asked for at a time, the newest first; an answer's further entries are not
    // Facebook's and are left unread.
    static constexpr qsizetype kCommentsAsked = 50;
    // The Pages read from the answer that lists them: Facebook answers a list 25 entries at a time
    // unless asked for more, and only its first answer is asked for.
    static constexpr qsizetype kPagesAnswered = 25;
    static constexpr std::chrono::seconds kConfirmPoll{2};
    static constexpr std::chrono::seconds kConfirmLimit{60};
    static constexpr std::chrono::seconds kCommentPoll{3};
    static constexpr std::chrono::seconds viewerInterval{15};
    // What a device login means when it doesn't say.
    static constexpr std::chrono::seconds kDeviceLifetime{420};
    static constexpr std::chrono::seconds kDeviceInterval{5};
    static constexpr std::chrono::seconds kSlowDownStep{2};
    // A comment's text is kept up to this many characters; the live panel shows three lines.
    static constexpr qsizetype kLongestComment = 2000;

    static inline const QString kTokenKey = QStringLiteral("facebook_api.token");
    static inline const QString kSelectedKey = QStringLiteral("facebook_api.selected");
    static inline const QString kProfilePublicKey = QStringLiteral("facebook_api.profilePublic");

    explicit FacebookConnector(SecureStore &secureStore, Clock &clock = Clock::system(), FacebookEndpoints endpoints = {},
                               QObject *parent = nullptr);

    [[nodiscard]] QString id() const override { return QStringLiteral("facebook_api"); }
    [[nodiscard]] QString kind() const override { return QStringLiteral("facebook"); }
    [[nodiscard]] QString displayName() const override { return QStringLiteral("Facebook"); }
    [[nodiscard]] std::optional<QString> accountLabel() const override;
    [[nodiscard]] std::optional<QString> attentionMessage() const override;
    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] bool supportsPrivateTest() const override { return true; }
    [[nodiscard]] bool hasChat() const override { return true; }
    [[nodiscard]] bool hasViewers() const override { return true; }

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    void cancelConnect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

    // The places the user can go live: the profile first, then the Pages in Facebook's order.
    [[nodiscard]] const QList<FacebookTargetOption> &options() const { return _options; }
    // The ids of the chosen places; never empty.
    [[nodiscard]] const QStringList &selected() const { return _selected; }
    // The profile's last live video was seen with the audience "EVERYONE".
    [[nodiscard]] bool profilePublic() const { return _profilePublic; }
    // Chooses the places to go live and stores the choice; no place at all means the profile.
    // The choice holds for this run even when the store can't keep it; the error then says so.
    QCoro::Task<Result<void>> setSelected(QStringList ids);
    // Facebook's settings page on its business-integrations tab, where the audience of the app's
    // live videos on the profile is set.
    [[nodiscard]] QUrl businessIntegrations() const;

    // The note for a place Facebook wouldn't start a live video on, from its error.
    [[nodiscard]] static QString _hint(const QJsonObject &error);
    // A request that got no answer, or none that could be read: an error whose message is
    // "network: " and why.
    [[nodiscard]] static QJsonObject _networkError(const AppError &error);
    // The answer is a request's failure rather than an answer of Facebook's.
    [[nodiscard]] static bool isNetworkError(const QJsonObject &answer);

signals:
    void optionsChanged();
    void selectedChanged();
    void profilePublicChanged();

private:

    // One live video of the current broadcast, with what its requests need.
    struct LiveVideo {
        QString targetId;
        QString videoId;
        QString name;
        // The Page's token, or the user's for the profile.
        QString token;

        friend bool operator==(const LiveVideo &, const LiveVideo &) = default;
    };

    [[nodiscard]] QString _appToken() const;
    [[nodiscard]] std::optional<FacebookTargetOption> _optionFor(const QString &id) const;
    [[nodiscard]] QUrl _graph(const QString &path) const;
    [[nodiscard]] QUrl _web(const QString &path) const;

    // GET with the token (else the user's) in an Authorization header.
    [[nodiscard]] QCoro::Task<QJsonObject> _get(QString path, HttpFields query, std::optional<QString> token = std::nullopt);
    // POST of a form; callers put "access_token" into the fields.
    [[nodiscard]] QCoro::Task<QJsonObject> _post(QString path, HttpFields fields);
    [[nodiscard]] QCoro::Task<QJsonObject> _send(HttpRequest request);

    [[nodiscard]] QCoro::Task<AccountRead> _loadAccount();
    // The device login itself; `connect` logs how it ended.
    [[nodiscard]] QCoro::Task<Result<void>> _signIn();
    // One ask of the device login: has the user agreed?
    [[nodiscard]] QCoro::Task<DeviceCodePoll::Answer> _pollLogin(QString code);
    QCoro::Task<> _noteProfileAudience(bool isPublic);
    QCoro::Task<> _watchComments(LiveVideo video, qsizetype count);
    QCoro::Task<> _watchViewers(QList<LiveVideo> snapshot);
    // Forgets the live videos a failed start made and ends them.
    QCoro::Task<> _abandon(QList<LiveVideo> made);
    // Ends these live videos on Facebook, one after another; the answers aren't examined.
    QCoro::Task<> _endVideos(QList<LiveVideo> videos);
    // Asks Facebook to drop the app's permissions with this token.
    QCoro::Task<> _dropPermissions(QString token);

    void _setOptions(QList<FacebookTargetOption> options);
    void _setSelected(QStringList ids);
    [[nodiscard]] bool _isCurrent(const LiveVideo &video) const { return _liveVideos.contains(video); }

    ConnectorStore _store;
    Clock &_clock;
    FacebookEndpoints _endpoints;
    HttpClient *_http;
    std::optional<QString> _userToken;
    std::optional<QString> _profileName;
    bool _canReadComments = true;
    // The sign-in under way; a newer one replaces it.
    DeviceLogin _deviceLogin;
    // Counts sign-ins and sign-outs, so that an answer that ends after a sign-out changes nothing.
    int _account = 0;
    // The account was read since the token was taken; a sign-in kept through an offline start
    // reads it when a broadcast begins.
    bool _accountRead = false;
    QList<FacebookTargetOption> _options;
    QStringList _selected{kProfile};
    bool _profilePublic = false;
    QList<LiveVideo> _liveVideos;
    bool _privateTest = false;
    // Counts broadcasts begun and ended; a start that the end overtook gives up.
    int _broadcast = 0;
};

} // namespace beamup
