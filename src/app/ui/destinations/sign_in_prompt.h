#pragma once

#include "core/clock.h"
#include "models/auth_prompt.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace beamup {

class PlatformConnector;

// What the sign-in dialog shows of a connector's current sign-in prompt: which view (preparing,
// device code, browser), the code, the pages, the hints and, for a code, the time left, which it
// counts down once a second while the code is shown.
class SignInPrompt : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The connector that is signing in (a PlatformConnector); the dialog follows its prompt.
    Q_PROPERTY(QObject *connector READ connector WRITE setConnector NOTIFY connectorChanged)
    Q_PROPERTY(QString kind READ kind NOTIFY connectorChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(View view READ view NOTIFY promptChanged)
    Q_PROPERTY(QString userCode READ userCode NOTIFY promptChanged)
    Q_PROPERTY(QUrl verificationUri READ verificationUri NOTIFY promptChanged)
    Q_PROPERTY(QUrl page READ page NOTIFY promptChanged)
    // False once no browser opened with the page.
    Q_PROPERTY(bool pageOpened READ pageOpened NOTIFY promptChanged)
    Q_PROPERTY(QStringList tips READ tips NOTIFY promptChanged)
    // Minutes, ":" and two-digit seconds until the code stops working; "0:00" once it has.
    Q_PROPERTY(QString timeLeft READ timeLeft NOTIFY timeLeftChanged)

public:
    enum class View {
        // No prompt yet: the connector is preparing the sign-in.
        Preparing,
        DeviceCode,
        Browser,
    };
    Q_ENUM(View)

    explicit SignInPrompt(QObject *parent = nullptr);
    explicit SignInPrompt(Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] QObject *connector() const;
    void setConnector(QObject *connector);
    // The clock the time left is measured and counted down with.
    void setClock(Clock &clock);

    [[nodiscard]] QString kind() const;
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] View view() const;
    [[nodiscard]] QString userCode() const;
    [[nodiscard]] QUrl verificationUri() const;
    [[nodiscard]] QUrl page() const;
    [[nodiscard]] bool pageOpened() const;
    [[nodiscard]] QStringList tips() const;
    [[nodiscard]] QString timeLeft() const { return _timeLeft; }

    // Puts the code on the clipboard.
    Q_INVOKABLE void copyCode() const;
    // Puts this address on the clipboard.
    Q_INVOKABLE void copyAddress(const QUrl &address) const;

    // "m:ss" for a time left; whole seconds, never below 0:00.
    [[nodiscard]] static QString formatTimeLeft(std::chrono::milliseconds left);

signals:
    void connectorChanged();
    void displayNameChanged();
    void promptChanged();
    void timeLeftChanged();

private:
    void _onPrompt();
    void _tick();

    Clock *_clock;
    QPointer<PlatformConnector> _connector;
    std::optional<AuthPrompt> _prompt;
    QString _timeLeft;
    // Runs every second while a code is shown.
    ClockTimer *_timer = nullptr;
};

} // namespace beamup
