#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace beamup {

class AppController;

// The main screen's own state: the controller loading, the error that stops everything, the
// problem and the informational sentence above the panels; and opening an address the user
// follows.
class HomeView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the main screen's view")

    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The user sentence of the error that stops everything; empty when none.
    Q_PROPERTY(QString fatalError READ fatalError NOTIFY fatalErrorChanged)
    // The problem and the informational sentence; empty when none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)

public:
    explicit HomeView(AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] bool loading() const { return _loading; }
    [[nodiscard]] QString fatalError() const { return _fatalError; }
    [[nodiscard]] QString notice() const { return _notice; }
    [[nodiscard]] QString info() const { return _info; }

    Q_INVOKABLE void clearNotice();
    Q_INVOKABLE void clearInfo();
    // Opens an address in the default browser; `urlNotOpened` when none opened it.
    Q_INVOKABLE void openUrl(const QUrl &url);

signals:
    void loadingChanged();
    void fatalErrorChanged();
    void noticeChanged();
    void infoChanged();
    // No browser opened this address: the screen offers it to copy.
    void urlNotOpened(const QUrl &url);

protected:
    // A view of no controller, for stand-ins that show values of their own.
    explicit HomeView(QObject *parent);

private:
    void _refresh();
    QCoro::Task<> _open(QUrl url);

    QPointer<AppController> _controller;
    bool _loading = false;
    QString _fatalError;
    QString _notice;
    QString _info;
};

} // namespace beamup
