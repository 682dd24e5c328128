#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace beamup {

class OverlayController;

// What the graphics card and the graphics settings page show of the broadcast graphics, and
// what they change. The style travels as its stored JSON form (a map with the stored names,
// plus `layoutLabel`, the layout's name for people);
// every change builds on the controller's current style and hands it to the controller, which
// stores and applies it at once. `changed` follows every change notification of the controller.
class OverlayView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the graphics view")
    Q_PROPERTY(QVariantMap style READ style NOTIFY changed)
    Q_PROPERTY(bool hasLogo READ hasLogo NOTIFY changed)
    // The logo file, for the page's thumbnail; empty without a logo.
    Q_PROPERTY(QUrl logoUrl READ logoUrl NOTIFY changed)
    Q_PROPERTY(bool needsLocation READ needsLocation NOTIFY changed)
    // The text of the last location failure; empty when none.
    Q_PROPERTY(QString locationProblem READ locationProblem NOTIFY changed)
    // Where the position comes from, in a sentence ("Found you near Norman, OK. From …").
    Q_PROPERTY(QString locationLine READ locationLine NOTIFY changed)
    // After a search that found no receiver: the ports it couldn't look at; empty when none.
    Q_PROPERTY(QString busyNote READ busyNote NOTIFY changed)
    // The alert look-up's state in a sentence; empty while alerts are listed in `alertRows`.
    Q_PROPERTY(QString alertStatus READ alertStatus NOTIFY changed)
    // The wanted alerts: {text, color} each, the colour the event's standard one or the style's.
    Q_PROPERTY(QVariantList alertRows READ alertRows NOTIFY changed)
    // The "From" list: {value, text} each, "" for automatic; with the serial ports as last listed
    // (see refreshPorts).
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
    // The saved source; "" for automatic.
    Q_PROPERTY(QString source READ source NOTIFY changed)
    // The choices of each list: {value, label} each (fonts add `family`), in the order shown.
    Q_PROPERTY(QVariantList layouts READ layouts CONSTANT)
    Q_PROPERTY(QVariantList fonts READ fonts CONSTANT)
    Q_PROPERTY(QVariantList locationDetails READ locationDetails CONSTANT)
    Q_PROPERTY(QVariantList corners READ corners CONSTANT)
    Q_PROPERTY(QVariantList speedUnits READ speedUnits CONSTANT)
    Q_PROPERTY(QVariantList alertLevels READ alertLevels CONSTANT)
    Q_PROPERTY(QVariantList tickerSpeeds READ tickerSpeeds CONSTANT)
    // The colour presets: {name, panel, accent, text, alert} each.
    Q_PROPERTY(QVariantList themes READ themes CONSTANT)

public:
    explicit OverlayView(OverlayController &controller, QObject *parent = nullptr);

    [[nodiscard]] OverlayController &controller() const { return _controller; }

    [[nodiscard]] QVariantMap style() const;
    [[nodiscard]] bool hasLogo() const;
    [[nodiscard]] QUrl logoUrl() const;
    [[nodiscard]] bool needsLocation() const;
    [[nodiscard]] QString locationProblem() const;
    [[nodiscard]] QString locationLine() const;
    [[nodiscard]] QString busyNote() const;
    [[nodiscard]] QString alertStatus() const;
    [[nodiscard]] QVariantList alertRows() const;
    [[nodiscard]] QVariantList sources() const;
    [[nodiscard]] QString source() const;
    [[nodiscard]] static QVariantList layouts();
    [[nodiscard]] static QVariantList fonts();
    [[nodiscard]] static QVariantList locationDetails();
    [[nodiscard]] static QVariantList corners();
    [[nodiscard]] static QVariantList speedUnits();
    [[nodiscard]] static QVariantList alertLevels();
    [[nodiscard]] static QVariantList tickerSpeeds();
    [[nodiscard]] static QVariantList themes();

    // The current style with the fields of `fields` set ({showClock: false}); the logo file
    // changes only through `setLogo` and `removeLogo`.
    Q_INVOKABLE void set(const QVariantMap &fields);
    // One of the four colours ("panel", "accent", "text", "alert"): the theme becomes "Custom".
    Q_INVOKABLE void setColor(const QString &field, double argb);
    // The preset named `name`: its four colours, everything else kept.
    Q_INVOKABLE void useTheme(const QString &name);
    // Every field back to its default, except whether the graphics are on and the logo.
    Q_INVOKABLE void startOver();
    // Copies the picture and shows it as the logo; a file that can't be used is told through
    // `logoRefused`.
    Q_INVOKABLE void setLogo(const QUrl &file);
    Q_INVOKABLE void removeLogo();
    Q_INVOKABLE void retryLocation();
    // Stores the position source ("" for automatic) and starts the location watch afresh.
    Q_INVOKABLE void chooseSource(const QString &value);
    // Lists the serial ports again, away from this thread; `changed` follows when they differ.
    Q_INVOKABLE void refreshPorts();
    [[nodiscard]] Q_INVOKABLE static QString layoutDescription(const QString &layout);

signals:
    void changed();
    void logoRefused(const QString &message);

private:
    OverlayController &_controller;
};

} // namespace beamup
