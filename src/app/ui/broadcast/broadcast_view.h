#pragma once

#include "ui/common/row_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace beamup {

class AppController;

// The broadcast as it runs: its phase and time on air, the encoder's figures, each destination
// going live, the viewers and the chat, and the microphone's mute.
//
// The live destinations' roles: index, kind, label, phase ("starting", "live", "tooSlow",
// "waitingOnYou", "attention", "reconnecting", "heldUp", "failed"), message, link (the address as
// text).
// The chat holds the comments shown, the newest `kShownComments`, newest last; its roles:
// isNotice, platform, author, target, text.
class BroadcastView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the view of the broadcast")

    Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)
    // "idle", "starting", "live", "stopping" or "failed".
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    // Time on air in whole seconds.
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    // Frames per second the encoder reports, or null.
    Q_PROPERTY(QVariant fps READ fps NOTIFY fpsChanged)
    // The rate of each stream the encoder sends, as "8.2 Mbps"; empty when none.
    Q_PROPERTY(QString bitrate READ bitrate NOTIFY bitrateChanged)
    Q_PROPERTY(bool struggling READ struggling NOTIFY strugglingChanged)
    Q_PROPERTY(bool qualityLowered READ qualityLowered NOTIFY qualityLoweredChanged)
    // Where the recording goes, as a phrase for the user; empty when not recording.
    Q_PROPERTY(QString recordingTo READ recordingTo NOTIFY recordingToChanged)
    Q_PROPERTY(RowModel *liveDestinations READ liveDestinations CONSTANT)
    // The broadcast runs but every destination dropped: nobody sees it.
    Q_PROPERTY(bool reachesNobody READ reachesNobody NOTIFY reachesNobodyChanged)
    // What to say of a network camera that sends no picture, or is back; empty otherwise.
    Q_PROPERTY(QString cameraNote READ cameraNote NOTIFY cameraNoteChanged)
    // The network camera sends no picture now: nothing reaches the viewers.
    Q_PROPERTY(bool cameraSendsNothing READ cameraSendsNothing NOTIFY cameraSendsNothingChanged)
    // Why the broadcast is silent: the camera's sound was left out; empty otherwise.
    Q_PROPERTY(QString soundLeftOut READ soundLeftOut NOTIFY soundLeftOutChanged)
    // The broadcast being started or run sends an upright picture only, so its preview is upright.
    Q_PROPERTY(bool uprightBroadcast READ uprightBroadcast NOTIFY uprightBroadcastChanged)
    Q_PROPERTY(bool micMuted READ micMuted NOTIFY micMutedChanged)
    // At least one started destination delivers comments.
    Q_PROPERTY(bool hasChat READ hasChat NOTIFY hasChatChanged)
    // {kind, count} per destination that reports viewers.
    Q_PROPERTY(QVariantList viewers READ viewers NOTIFY viewersChanged)
    Q_PROPERTY(RowModel *chat READ chat CONSTANT)

public:
    // The comments in view: a chat that turns over all its lines at once makes no more rows.
    static constexpr qsizetype kShownComments = 5;

    explicit BroadcastView(AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] bool starting() const { return _starting; }
    [[nodiscard]] QString phase() const { return _phase; }
    [[nodiscard]] int elapsedSeconds() const { return _elapsedSeconds; }
    [[nodiscard]] QVariant fps() const { return _fps; }
    [[nodiscard]] QString bitrate() const { return _bitrate; }
    [[nodiscard]] bool struggling() const { return _struggling; }
    [[nodiscard]] bool qualityLowered() const { return _qualityLowered; }
    [[nodiscard]] QString recordingTo() const { return _recordingTo; }
    [[nodiscard]] RowModel *liveDestinations() { return &_liveDestinations; }
    [[nodiscard]] bool reachesNobody() const { return _reachesNobody; }
    [[nodiscard]] QString cameraNote() const { return _cameraNote; }
    [[nodiscard]] bool cameraSendsNothing() const { return _cameraSendsNothing; }
    [[nodiscard]] QString soundLeftOut() const { return _soundLeftOut; }
    [[nodiscard]] bool uprightBroadcast() const { return _uprightBroadcast; }
    [[nodiscard]] bool micMuted() const { return _micMuted; }
    [[nodiscard]] bool hasChat() const { return _hasChat; }
    [[nodiscard]] QVariantList viewers() const { return _viewers; }
    [[nodiscard]] RowModel *chat() { return &_chat; }

    Q_INVOKABLE void setMicMuted(bool muted);
    // The user confirms that the live destination at this index is live; an index no longer
    // listed is ignored.
    Q_INVOKABLE void markLive(int index);

signals:
    void startingChanged();
    void phaseChanged();
    void elapsedSecondsChanged();
    void fpsChanged();
    void bitrateChanged();
    void strugglingChanged();
    void qualityLoweredChanged();
    void recordingToChanged();
    void reachesNobodyChanged();
    void cameraNoteChanged();
    void cameraSendsNothingChanged();
    void soundLeftOutChanged();
    void uprightBroadcastChanged();
    void micMutedChanged();
    void hasChatChanged();
    void viewersChanged();

protected:
    // A view of no controller, for stand-ins that show values of their own.
    explicit BroadcastView(QObject *parent);

private:
    void _refresh();
    void _refreshViewers();
    void _refreshChat();

    QPointer<AppController> _controller;
    bool _starting = false;
    QString _phase;
    int _elapsedSeconds = 0;
    QVariant _fps;
    QString _bitrate;
    bool _struggling = false;
    bool _qualityLowered = false;
    QString _recordingTo;
    RowModel _liveDestinations;
    bool _reachesNobody = false;
    QString _cameraNote;
    bool _cameraSendsNothing = false;
    QString _soundLeftOut;
    bool _uprightBroadcast = false;
    bool _micMuted = false;
    bool _hasChat = false;
    QVariantList _viewers;
    RowModel _chat;
};

} // namespace beamup
