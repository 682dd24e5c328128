#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace beamup {

class AppController;
class FacebookConnector;

// What the Facebook target picker under the Facebook tile shows and does: the places a Facebook
// broadcast can go (the profile and the Pages), which of them are chosen, whether the profile's
// live videos are public, and Facebook's settings page where that is changed.
//
// An option: {id, name, isPage}.
class FacebookTargetsView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the one view of the Facebook places")

    // The profile first, then the Pages.
    Q_PROPERTY(QVariantList options READ options NOTIFY optionsChanged)
    // The ids of the chosen places; never empty.
    Q_PROPERTY(QStringList selected READ selected NOTIFY selectedChanged)
    // The profile's last live video was seen public.
    Q_PROPERTY(bool profilePublic READ profilePublic NOTIFY profilePublicChanged)
    Q_PROPERTY(QUrl settingsPage READ settingsPage CONSTANT)
    // Why the last choice won't be there at the next start; "" when it was kept.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    FacebookTargetsView(FacebookConnector &connector, AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] QVariantList options() const;
    [[nodiscard]] QStringList selected() const;
    [[nodiscard]] bool profilePublic() const;
    [[nodiscard]] QUrl settingsPage() const;
    [[nodiscard]] QString problem() const { return _problem; }

    // Chooses the places and stores the choice (no place at all means the profile), then clears
    // the notice the main screen shows; `problem` tells when the choice couldn't be stored.
    Q_INVOKABLE void setSelected(const QStringList &ids);
    // Opens Facebook's settings page in the browser.
    Q_INVOKABLE void openSettings();

signals:
    void optionsChanged();
    void selectedChanged();
    void profilePublicChanged();
    void problemChanged();

protected:
    // A view of no connector, for stand-ins that show values of their own.
    explicit FacebookTargetsView(QObject *parent);

private:
    [[nodiscard]] QCoro::Task<> _choose(QStringList ids);
    void _setProblem(const QString &problem);

    QPointer<FacebookConnector> _connector;
    QPointer<AppController> _controller;
    QString _problem;
};

} // namespace beamup
