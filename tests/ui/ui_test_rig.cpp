#include "ui_test_rig.h"

#include "fake_connector.h"
#include "ui/sign_in_prompt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace beamup::test {

void UiTestRig::prepareApplication()
{
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Drawn by the CPU, so tests and screenshots need no graphics card.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void UiTestRig::registerWith(QQmlEngine *engine)
{
    // The module's QML files live in the resources under its name.
    engine->addImportPath(QStringLiteral("qrc:/"));
    auto *rig = new UiTestRig(engine);
    qmlRegisterSingletonInstance("BeamupTest", 1, 0, "Rig", rig);
}

QObject *UiTestRig::connector(const QString &kind, const QString &displayName)
{
    return new FakeConnector(kind, displayName, this);
}

void UiTestRig::showDeviceCode(QObject *connector, const QString &code, const QUrl &page, int secondsLeft,
                               const QStringList &tips)
{
    if (auto *fake = qobject_cast<FakeConnector *>(connector))
        fake->setPrompt(DeviceCodePrompt{.tips = tips,
                                         .userCode = code,
                                         .verificationUri = page,
                                         .expiresAt = _clock.now().addSecs(secondsLeft)});
}

void UiTestRig::showBrowser(QObject *connector, const QUrl &page, const QStringList &tips)
{
    if (auto *fake = qobject_cast<FakeConnector *>(connector))
        fake->setPrompt(BrowserPrompt{.tips = tips, .page = page});
}

void UiTestRig::clearPrompt(QObject *connector)
{
    if (auto *fake = qobject_cast<FakeConnector *>(connector))
        fake->setPrompt(std::nullopt);
}

void UiTestRig::useClock(QObject *signInPrompt)
{
    if (auto *prompt = qobject_cast<SignInPrompt *>(signInPrompt))
        prompt->setClock(_clock);
}

void UiTestRig::advance(int milliseconds)
{
    _clock.advance(std::chrono::milliseconds(milliseconds));
}

QImage UiTestRig::frame(int width, int height, const QColor &color) const
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

QString UiTestRig::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

void UiTestRig::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

} // namespace beamup::test
