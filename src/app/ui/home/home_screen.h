#pragma once

#include "core/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ui/camera/add_network_camera.h"
#include "ui/destinations/stream_key_form.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace beamup {

class AppController;
class CustomRtmpConnector;
class DialogRequest;
class SettingsStore;
class WindowsAccount;

// The main screen's flows that wait on the user: signing in to a destination, adding and editing
// a stream-key destination, the fresh keys before going live, the end-broadcast question, the
// window-close question, the end asked from outside the window, copying the diagnostics and the
// first-run welcome. Each flow asks its
// dialogs through `dialogRequested` and goes on with the answer; the screen only shows them.
// A flow whose screen went away ends quietly at its next step.
class HomeScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the main screen's flows")
    // The welcome page is due: first run, read once at start-up. It isn't shown all the same when
    // somebody was signed in at start.
    Q_PROPERTY(bool welcomeDue READ welcomeDue CONSTANT)
    // The window may close now: the close flow has ended the broadcast or nothing was running.
    Q_PROPERTY(bool closeAllowed READ closeAllowed NOTIFY closeAllowedChanged)

public:
    // How long an end asked from outside the window waits for the broadcast to end everywhere.
    static constexpr std::chrono::milliseconds kQuitWait{10'000};

    // `cameraServices`: what the add-camera dialog reaches out to; the controller's and the real
    // network's when not given.
    HomeScreen(AppController &controller, SettingsStore &settings, bool welcomeDue, Clock &clock = Clock::system(),
               std::optional<AddNetworkCamera::Services> cameraServices = std::nullopt, QObject *parent = nullptr);
    ~HomeScreen() override;

    [[nodiscard]] bool welcomeDue() const { return _welcomeDue; }
    [[nodiscard]] bool closeAllowed() const { return _closeAllowed; }

    // "Connect" or "Reconnect" on the destination with this id.
    Q_INVOKABLE void connectDestination(const QString &id);
    // The add button under the destinations.
    Q_INVOKABLE void addDestination();
    // "Set up" or "Change key or remove" on the stream-key destination with this id.
    Q_INVOKABLE void editDestination(const QString &id);
    // The setup panel's main button.
    Q_INVOKABLE void beamUp();
    // The live panel's end button.
    Q_INVOKABLE void endBroadcast();
    // The user tried to close the window (the screen refuses the close and calls this).
    Q_INVOKABLE void onWindowClose();
    // The program is asked to end from outside the window (a log-out, Ctrl+C in a terminal);
    // `why` names the request in the log.
    void onQuitRequested(const QString &why);
    // "Add a Wi-Fi camera".
    Q_INVOKABLE void addNetworkCamera();
    // "Something wrong? Copy details".
    Q_INVOKABLE void copyDiagnostics();
    // Once, after the first frame, when the welcome page is due. It isn't shown, or goes again,
    // when the controller finds FFmpeg missing.
    Q_INVOKABLE void welcome();
    // Accounts are set up: the welcome waits until the account's stored session has been read
    // (`accountStarted`), and isn't shown when it signed somebody in.
    void expectAccount(WindowsAccount &account);
    // The account's start has ended: who is signed in now is who was signed in at start.
    void accountStarted();

    // The flows, for those who wait on them.
    QCoro::Task<> connectFlow(QString id);
    QCoro::Task<> addDestinationFlow();
    QCoro::Task<> editDestinationFlow(QString id);
    QCoro::Task<> beamUpFlow();
    QCoro::Task<> endBroadcastFlow();
    QCoro::Task<> windowCloseFlow();
    // Ends the broadcast as "End and close" does, or lets the ends under way finish, waiting at
    // most `kQuitWait`; then closes the window, which ends the program.
    QCoro::Task<> quitFlow(QString why);
    QCoro::Task<> welcomeFlow();
    // The add-camera dialog with a search started as it opens; ends when the dialog has closed.
    QCoro::Task<> showAddNetworkCamera();

signals:
    // Show this dialog and answer it; the request lives until the flow has its answer.
    void dialogRequested(beamup::DialogRequest *request);
    // Show a short message at the bottom of the window, in place of the one shown.
    void toast(const QString &text);
    // The window is to close now (`closeAllowed` is already true).
    void closeWindow();
    void closeAllowedChanged();
    // The account's start has ended.
    void accountKnown();

private:
    // Shows the dialog of `request` (made a child of the screen) and gives its answer; the
    // request is deleted once the answer is in.
    [[nodiscard]] QCoro::Task<QVariant> _ask(DialogRequest *request);
    // Shows the stream-key dialog named `dialog` with these properties and a form of its own for
    // `connector`, which lists it with `keep` when given, and gives its answer once no save of the
    // form is listing it any more.
    [[nodiscard]] QCoro::Task<QVariant> _askStreamKey(QString dialog, CustomRtmpConnector *connector,
                                                      QVariantMap properties, StreamKeyForm::Keep keep = {});
    // Lists a drafted destination whose values were just saved; when that is refused, they are
    // removed again, so nothing of it stays stored.
    [[nodiscard]] QCoro::Task<Result<void>> _listDraft(CustomRtmpConnector *draft);
    void _allowClose();
    // What "End the broadcast?" says of the destinations it ends.
    [[nodiscard]] QString _endQuestion() const;

    AppController &_controller;
    SettingsStore &_settings;
    Clock &_clock;
    AddNetworkCamera::Services _cameraServices;
    bool _welcomeDue;
    // Somebody was signed in when the program started; known once the account's start ended.
    bool _signedInAtStart = false;
    bool _accountPending = false;
    QPointer<WindowsAccount> _account;
    bool _closeAllowed = false;
    // The welcome has run in this run.
    bool _welcomed = false;
    // The close question is open, or the broadcast is ending so that the window can close.
    bool _closing = false;
    // An end asked from outside the window is under way.
    bool _quitting = false;
};

} // namespace beamup
