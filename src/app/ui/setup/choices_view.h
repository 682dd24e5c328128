#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace beamup {

class AppController;

// What the user chose for the next broadcast: the picture quality, the title, a private test run
// and recording. A quality is a map {name, label, note}, named by its name.
class ChoicesView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the view of the user's choices")

    Q_PROPERTY(QVariantList qualityOptions READ qualityOptions NOTIFY qualityOptionsChanged)
    // The chosen quality's map.
    Q_PROPERTY(QVariant quality READ quality NOTIFY qualityChanged)
    // "needs about 5 Mbit/s upload" for the chosen quality.
    Q_PROPERTY(QString bitrateNote READ bitrateNote NOTIFY bitrateNoteChanged)
    // The note as it reads with the upload two or more destinations need: the room kept for it.
    Q_PROPERTY(QString bitrateNoteWithUpload READ bitrateNoteWithUpload NOTIFY bitrateNoteChanged)
    // The quality that goes out: the chosen one's label, or what the camera gives when it gives less.
    Q_PROPERTY(QString qualityShown READ qualityShown NOTIFY qualityShownChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool privateTest READ privateTest NOTIFY privateTestChanged)
    // A destination on offer can go live privately, so a test run means something.
    Q_PROPERTY(bool privateTestOffered READ privateTestOffered NOTIFY privateTestOfferedChanged)
    Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY recordEnabledChanged)

public:
    explicit ChoicesView(AppController &controller, QObject *parent = nullptr);

    [[nodiscard]] QVariantList qualityOptions() const { return _qualityOptions; }
    [[nodiscard]] QVariant quality() const { return _quality; }
    [[nodiscard]] QString bitrateNote() const { return _bitrateNote; }
    [[nodiscard]] QString bitrateNoteWithUpload() const { return _bitrateNoteWithUpload; }
    [[nodiscard]] QString qualityShown() const { return _qualityShown; }
    [[nodiscard]] QString title() const { return _title; }
    [[nodiscard]] bool privateTest() const { return _privateTest; }
    [[nodiscard]] bool privateTestOffered() const { return _privateTestOffered; }
    [[nodiscard]] bool recordEnabled() const { return _recordEnabled; }

    // A name that is no longer offered is ignored.
    Q_INVOKABLE void setQuality(const QString &name);
    Q_INVOKABLE void setTitle(const QString &title);
    Q_INVOKABLE void setPrivateTest(bool on);
    Q_INVOKABLE void setRecordEnabled(bool on);

signals:
    void qualityOptionsChanged();
    void qualityChanged();
    void bitrateNoteChanged();
    void qualityShownChanged();
    void titleChanged();
    void privateTestChanged();
    void privateTestOfferedChanged();
    void recordEnabledChanged();

protected:
    // A view of no controller, for stand-ins that show values of their own.
    explicit ChoicesView(QObject *parent);

private:
    void _refresh();

    QPointer<AppController> _controller;
    QVariantList _qualityOptions;
    QVariant _quality;
    QString _bitrateNote;
    QString _bitrateNoteWithUpload;
    QString _qualityShown;
    QString _title;
    bool _privateTest = false;
    bool _privateTestOffered = false;
    bool _recordEnabled = false;
};

} // namespace beamup
