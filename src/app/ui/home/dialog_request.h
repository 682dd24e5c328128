#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <coroutine>
#include <optional>
#include <vector>

namespace beamup {

// One dialog that a flow waits on. The screen shows the dialog that `dialog` names (its QML type),
// made with `properties`, and hands the user's answer back with `answer`, once, however the
// dialog closes; the flow may close the dialog itself first (a sign-in that ended by itself).
// Each dialog says what it answers (its `finished`); null always means closed without an answer.
class DialogRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the flows that wait on the user")
    Q_PROPERTY(QString dialog READ dialog CONSTANT)
    // The dialog's properties as it is made: its texts, its destination, its form…
    Q_PROPERTY(QVariantMap properties READ properties CONSTANT)

public:
    DialogRequest(QString dialog, QVariantMap properties, QObject *parent = nullptr);
    // A request that goes away unanswered answers null, at once, to whoever still waits on it; the
    // flows given an answer that have not gone on yet go on at once too.
    ~DialogRequest() override;

    // A question that ends something (a QuestionDialog), answered true for its yes button.
    [[nodiscard]] static DialogRequest *question(const QString &title, const QString &text, const QString &noText,
                                                 const QString &yesText, QObject *parent);

    [[nodiscard]] QString dialog() const { return _dialog; }
    [[nodiscard]] QVariantMap properties() const { return _properties; }

    // The user's answer; only the first counts.
    Q_INVOKABLE void answer(const QVariant &value);
    // Completes with the answer (null when closed without one).
    [[nodiscard]] QCoro::Task<QVariant> answered();
    // Asks the screen to close the dialog; it answers null unless it was answered already.
    void close();
    [[nodiscard]] bool isAnswered() const { return _answer.has_value(); }

signals:
    void closeRequested();
    void finished(const QVariant &answer);

private:
    // One flow waiting in `answered`: where its answer goes, and the flow to resume.
    struct Waiter {
        QVariant *answer;
        std::coroutine_handle<> flow;
    };

    // Keeps the answer, tells the signal's listeners and has the waiting flows go on from the
    // event loop.
    void _settle(const QVariant &value);
    // The waiting flows go on, each with its answer.
    void _resumeWaiters();

    QString _dialog;
    QVariantMap _properties;
    std::optional<QVariant> _answer;
    std::vector<Waiter> _waiters;
};

} // namespace beamup
