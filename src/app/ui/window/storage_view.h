#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace beamup {

class SecureStore;
class SettingsStore;

// The settings and the secrets as the screens see them: a lasting problem while either can't be
// saved or opened, and a notice, shown once until dismissed, when settings were kept aside.
class StorageView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the one view of its stores")

    // The settings' problem and the secrets' one, one per line; empty while all is well.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    // Which settings were kept aside, and where; empty when nothing was or once dismissed.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    StorageView(SettingsStore &settings, SecureStore &secure, QObject *parent = nullptr);

    [[nodiscard]] QString problem() const;
    [[nodiscard]] QString notice() const;
    Q_INVOKABLE void dismissNotice();

signals:
    void problemChanged();
    void noticeChanged();

private:
    QPointer<SettingsStore> _settings;
    QPointer<SecureStore> _secure;
    // The notice the user dismissed; a later, different one shows again.
    QString _dismissed;
};

} // namespace beamup
