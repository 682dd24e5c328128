#pragma once

#include "core/app_error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace beamup {

class CustomRtmpConnector;

// What the two stream-key dialogs (set-up and this stream's key) need of their destination: the
// preset's texts, the destination's names, and the save with its outcome. A save whose dialog
// has closed, or whose destination has gone, answers nothing. A new destination is listed as part
// of its save (`setKeep`): the save ends well only once it is listed, and any refusal, of its
// values or of the list, leaves the dialog open with the sentence.
class StreamKeyForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The destination being set up (a CustomRtmpConnector).
    Q_PROPERTY(QObject *connector READ connector WRITE setConnector NOTIFY connectorChanged)
    // The preset's kind, name, help steps and page with the stream settings.
    Q_PROPERTY(QString kind READ kind NOTIFY connectorChanged)
    Q_PROPERTY(QString name READ name NOTIFY connectorChanged)
    Q_PROPERTY(QStringList steps READ steps NOTIFY connectorChanged)
    Q_PROPERTY(QUrl setupPage READ setupPage NOTIFY connectorChanged)
    Q_PROPERTY(bool hasSetupPage READ hasSetupPage NOTIFY connectorChanged)
    // The preset has a fixed server address, so the user gives only the key.
    Q_PROPERTY(bool hasDefaultServer READ hasDefaultServer NOTIFY connectorChanged)
    // The user's name for the destination ("" when it has none), and the name it is shown by.
    Q_PROPERTY(QString label READ label NOTIFY destinationChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY destinationChanged)
    // A save is under way.
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    // The sentence of the last failed save; "" when there is none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // Lists a destination whose values were just saved; its error says why it was refused.
    using Keep = std::function<QCoro::Task<Result<void>>(CustomRtmpConnector *)>;

    // Keys at least this long show their last characters in the preview; shorter ones never.
    static constexpr qsizetype kPeekMinLength = 20;
    static constexpr qsizetype kPeekShown = 4;

    explicit StreamKeyForm(QObject *parent = nullptr);

    [[nodiscard]] QObject *connector() const;
    void setConnector(QObject *connector);

    [[nodiscard]] QString kind() const;
    [[nodiscard]] QString name() const;
    [[nodiscard]] QStringList steps() const;
    [[nodiscard]] QUrl setupPage() const;
    [[nodiscard]] bool hasSetupPage() const;
    [[nodiscard]] bool hasDefaultServer() const;
    [[nodiscard]] QString label() const;
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] bool saving() const { return _saving; }
    [[nodiscard]] QString error() const { return _error; }

    // Saves the key, the name and the server address (not used when the preset has its own) on
    // the destination; answers with `saved` or `failed`. Ignored while a save is under way.
    Q_INVOKABLE void save(const QString &key, const QString &label, const QString &server);
    // The dialog has closed: a save still under way answers nothing. One that is listing its
    // destination already goes on to its end (`settled`).
    Q_INVOKABLE void abandon();
    // Each save that succeeds while the dialog is open lists the destination with `keep`.
    void setKeep(Keep keep) { _keep = std::move(keep); }
    // Completes once no save of this form is listing its destination.
    [[nodiscard]] QCoro::Task<> settled();
    // The user changed what the last failed save was about: its sentence no longer applies.
    Q_INVOKABLE void clearError() { _setError(QString()); }

    // A preview of a key that gives away little of it: for a long key an ellipsis and its last
    // characters, else one bullet per character. White space at the ends doesn't count.
    Q_INVOKABLE static QString peek(const QString &key);

signals:
    void connectorChanged();
    void destinationChanged();
    void savingChanged();
    void errorChanged();
    void saved();
    void failed(const QString &message);
    // A save has done listing its destination.
    void kept();

private:
    QCoro::Task<> _save(QString key, std::optional<QString> label, std::optional<QString> server);
    void _setSaving(bool saving);
    void _setError(const QString &error);

    QPointer<CustomRtmpConnector> _connector;
    bool _saving = false;
    QString _error;
    // Counts the saves and the abandons; a save whose number is no longer current answers nothing.
    quint64 _generation = 0;
    Keep _keep;
    // A save is listing its destination.
    bool _keeping = false;
};

} // namespace beamup
