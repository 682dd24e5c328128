#pragma once

#include "core/app_error.h"
#include "models/auth_prompt.h"
#include "models/chat_message.h"
#include "models/stream_target.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace beamup {

// The sign-in state of a destination.
enum class ConnectionStatus {
    // Not signed in, or no stream key saved.
    disconnected,
    // A sign-in is running.
    connecting,
    // Usable: switched on, the destination is ready to go live.
    connected,
    // A saved sign-in exists but the service refuses it; blocks going live while switched on.
    needsReconnect,
};

// "disconnected", "connecting", "connected" or "needsReconnect".
[[nodiscard]] QString connectionStatusName(ConnectionStatus status);

// What the controller hands, unchanged, to every destination of one broadcast.
struct BroadcastInfo {
    // Trimmed and never empty.
    QString title;
    QString description;
    // Only the account owner may see the broadcast.
    bool privateTest = false;
};

// What one destination contributes to one broadcast.
struct BroadcastStart {
    // One push address each, in the destination's order; at least one.
    QList<StreamTarget> targets;
    // Remarks for the user, shown once the broadcast has started.
    QStringList notes;
    // Pages to open in the browser once the encoder runs.
    QList<QUrl> openAfterStart;
    // What the user must still do on the service's own site; the destination waits on it.
    std::optional<QString> waitingMessage;
    // The page shown with the destination while live.
    std::optional<QUrl> link;
};

enum class LiveNoticeKind {
    // The service lost the broadcast and the destination is starting a new one.
    recovering,
    // The destination is live again.
    live,
    // Something needs the user's attention.
    attention,
};

// A notice from a destination while its broadcast runs.
struct LiveNotice {
    LiveNoticeKind kind = LiveNoticeKind::attention;
    QString message;
    std::optional<QUrl> link;
    // The label of the one target the notice is about; none means all of this destination's.
    std::optional<QString> onlyFor;
};

// One destination the user can broadcast to. The controller keeps these in one list and drives
// them only through this interface: restore at start-up, sign in and out, turn a broadcast into
// push targets, confirm it live, listen to notices, comments and viewer counts, end it.
//
// `connect` and `disconnect` hide QObject's functions of the same names inside derived classes:
// write `QObject::connect` there.
class PlatformConnector : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    // Second line of the tile while connected; none shows "Connected".
    Q_PROPERTY(std::optional<QString> accountLabel READ accountLabel NOTIFY accountLabelChanged)
    // A warning under the tile.
    Q_PROPERTY(std::optional<QString> attentionMessage READ attentionMessage NOTIFY attentionMessageChanged)
    Q_PROPERTY(beamup::ConnectionStatus status READ status NOTIFY statusChanged)

public:
    using QObject::QObject;

    // Stable for the object's life; the key of the destination in settings and in the controller.
    [[nodiscard]] virtual QString id() const = 0;
    // The kind of service: chooses the badge and the bitrate ceiling.
    [[nodiscard]] virtual QString kind() const = 0;
    [[nodiscard]] virtual QString displayName() const = 0;
    [[nodiscard]] virtual std::optional<QString> accountLabel() const = 0;
    [[nodiscard]] virtual std::optional<QString> attentionMessage() const { return std::nullopt; }
    // The service is configured in this installation; if not, the destination is never shown.
    [[nodiscard]] virtual bool isAvailable() const { return true; }
    // Held here, set through `_setStatus` and the sign-in steps below.
    [[nodiscard]] virtual ConnectionStatus status() const { return _status; }
    // Can run a broadcast that only the account owner can see.
    [[nodiscard]] virtual bool supportsPrivateTest() const { return false; }
    // What the sign-in dialog shows while `connect` runs; none otherwise. Changes are announced
    // by `authPromptChanged`. Held here, set through `_setPrompt`.
    [[nodiscard]] virtual std::optional<AuthPrompt> authPrompt() const { return _prompt; }
    // Whether `chatMessage` and `viewerCount` are ever sent.
    [[nodiscard]] virtual bool hasChat() const { return false; }
    [[nodiscard]] virtual bool hasViewers() const { return false; }

    // Interactive sign-in.
    [[nodiscard]] virtual QCoro::Task<Result<void>> connect() = 0;
    // Abandons a running `connect`, which then completes with an error.
    virtual void cancelConnect() {}
    // Reloads the saved sign-in or key at start-up and sets the status.
    virtual QCoro::Task<> restore() = 0;
    // Forgets the sign-in or the saved key; the status becomes disconnected.
    virtual QCoro::Task<> disconnect() = 0;
    // Prepares the service side of one broadcast and answers its push targets.
    [[nodiscard]] virtual QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) = 0;
    // Waits until the service shows the stream live, then starts watching comments and viewers.
    [[nodiscard]] virtual QCoro::Task<Result<void>> confirmLive() = 0;
    // Ends the service side of the broadcast; its watchers stop by themselves.
    virtual QCoro::Task<> endBroadcast() = 0;

signals:
    void displayNameChanged();
    void accountLabelChanged();
    void attentionMessageChanged();
    void statusChanged();
    void authPromptChanged();

    // The streams of a running broadcast, for any number of listeners.
    void liveNotice(const beamup::LiveNotice &notice);
    void chatMessage(const beamup::ChatMessage &message);
    void viewerCount(int viewers);

protected:
    // Sends the change signal of each of displayName, accountLabel, attentionMessage and status
    // whose value differs from what was last sent. Derived classes call it after every change of
    // their state.
    void _notifyChanges();

    // Sets the status and announces what changed.
    void _setStatus(ConnectionStatus status);
    // Shows this prompt in the sign-in dialog, or none; announced only when it changed.
    void _setPrompt(std::optional<AuthPrompt> prompt);
    // A sign-in begins: the status is `connecting` and no prompt is shown until the service
    // answered.
    void _beginSignIn();
    // A sign-in ends with this status; its prompt goes.
    void _endSignIn(ConnectionStatus status);

    // The account of a sign-in read from the service, refused, or not reachable at all.
    enum class AccountRead { loaded, refused, unreachable };
    // Sets the status of a saved sign-in whose account was read at start-up; `tag` is the
    // connector's log tag.
    void _restored(AccountRead read, const QString &tag);

private:
    struct Published {
        QString displayName;
        std::optional<QString> accountLabel;
        std::optional<QString> attentionMessage;
        ConnectionStatus status = ConnectionStatus::disconnected;
    };
    Published _published;
    ConnectionStatus _status = ConnectionStatus::disconnected;
    std::optional<AuthPrompt> _prompt;
};

} // namespace beamup
