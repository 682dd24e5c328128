#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <coroutine>
#include <optional>
#include <vector>

namespace beamup {

// One dialog that a flow of the main screen waits on. The screen shows the dialog that `kind`
// names and hands the user's answer back with `answer`, once, however the dialog closes; the flow
// may close the dialog itself first (a sign-in that ended by itself).
class DialogRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main screen's flows")
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    // Question: the title, the text, and the texts of the no and the yes button.
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString noText READ noText CONSTANT)
    Q_PROPERTY(QString yesText READ yesText CONSTANT)
    // SignIn, DestinationSetup, FreshKey: the destination (a PlatformConnector; a
    // CustomRtmpConnector for the last two).
    Q_PROPERTY(QObject *connector READ connector CONSTANT)
    // DestinationSetup: a new destination (true) or a saved one.
    Q_PROPERTY(bool isNew READ isNew CONSTANT)
    // FreshKey: the dialog may offer to go live without this destination.
    Q_PROPERTY(bool canSkip READ canSkip CONSTANT)
    // PresetPicker: the presets offered, as {kind, name, summary}.
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)
    // Password: the password field's label in `text`.
    // AddNetworkCamera: the dialog's form (an AddNetworkCamera); SignInSheet: the sheet's (a
    // SignInSheetModel).
    Q_PROPERTY(QObject *form READ form CONSTANT)

public:
    enum class Kind { Question, SignIn, PresetPicker, DestinationSetup, FreshKey, Welcome, AddNetworkCamera, Password, SignInSheet };
    Q_ENUM(Kind)

    // What each kind answers; null (or undefined) always means closed without an answer:
    //   Question          true for the yes button, false for the no button
    //   SignIn            "cancel" for the dialog's Cancel
    //   PresetPicker      the chosen preset's kind
    //   DestinationSetup  "saved" or "removed"
    //   FreshKey          "ready" or "skip"
    //   Welcome           "lookAround"
    //   AddNetworkCamera  the sentence that confirms the added camera
    //   Password          the typed text, which may be empty
    //   SignInSheet       true once the sheet signed the user in
    struct Fields {
        QString title{};
        QString text{};
        QString noText{};
        QString yesText{};
        QObject *connector = nullptr;
        bool isNew = false;
        bool canSkip = false;
        QVariantList presets{};
        QObject *form = nullptr;
    };

    DialogRequest(Kind kind, Fields fields, QObject *parent = nullptr);
    // A request that goes away unanswered answers null to whoever still waits on it.
    ~DialogRequest() override;

    [[nodiscard]] Kind kind() const { return _kind; }
    [[nodiscard]] QString title() const { return _fields.title; }
    [[nodiscard]] QString text() const { return _fields.text; }
    [[nodiscard]] QString noText() const { return _fields.noText; }
    [[nodiscard]] QString yesText() const { return _fields.yesText; }
    [[nodiscard]] QObject *connector() const { return _fields.connector; }
    [[nodiscard]] bool isNew() const { return _fields.isNew; }
    [[nodiscard]] bool canSkip() const { return _fields.canSkip; }
    [[nodiscard]] QVariantList presets() const { return _fields.presets; }
    [[nodiscard]] QObject *form() const { return _fields.form; }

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

    // Keeps the answer, tells the signal's listeners and resumes the waiting flows.
    void _settle(const QVariant &value);

    Kind _kind;
    Fields _fields;
    std::optional<QVariant> _answer;
    std::vector<Waiter> _waiters;
};

} // namespace beamup
