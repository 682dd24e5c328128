/*
 * Sets up the account page for UI tests. It loads a configuration whose identity key comes from
 * _peer and whose Apple web sign-in follows `apple`, then adds one user to _peer. It then builds a
 * WindowsAccount over a test secure store and an AccountPageModel over that account. Both are
 * given URL openers that record what they are asked to open and report success only while
 * _browserOpens is set. restore writes a saved session into the store and reinitializes the
 * account, and the other methods query _peer or script it.
 */
#include "account_rig.h"

#include "core/app_config.h"
#include "services/account/windows_account.h"
#include "services/store/secure_store.h"

#include "apple_sign_in_page.h"
#include "test_secure_store.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>

#include <QCoroTask>

namespace beamup::test {

namespace {

// Runs the event loop until the task has ended.
void finish(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    // The lambda captures the loop and the flag by reference, which holds because both outlive the
    // wait below.
    QCoro::connect(std::move(task), &loop, [&] {
        done = true;
        loop.quit();
    });
    // A task that never had to wait is done already.
    if (!done)
        loop.exec();
}

} // namespace

AccountRig::AccountRig(bool apple, QObject *parent) : QObject(parent)
{
    AppConfig::load({.builtIns = {{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-test")},
                                  {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), _peer.options().apiKey},
                                  {QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client.apps.example")},
                                  {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("client-secret-Xr4q")},
                                  {QStringLiteral("APPLE_WEB_SIGN_IN"), apple ? QStringLiteral("true") : QStringLiteral("false")}},
                     .candidatePaths = {}});
    _peer.addUser(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"), QStringLiteral("Ada"));
    // Made with the default works=true, so the store keeps its key in a key file inside _folder.
    _store = makeSecureStore(_folder.path());
    // The sign-in pages open nowhere, so a browser sign-in waits.
    _account = std::make_unique<WindowsAccount>(UrlOpener([this](const QUrl &page) {
                                                    _signInPages.append(page);
                                                    // Every page is recorded, even when _browserOpens is
                                                    // false and the open is reported as failed.
                                                    return _browserOpens;
                                                }),
                                                *_store,
                                                WindowsAccount::Options{.identityBase = _peer.baseUrl()});
    _page = std::make_unique<AccountPageModel>(*_account, UrlOpener([this](const QUrl &url) {
                                                   if (!_browserOpens)
                                                       return false;
                                                   // Records the URL and announces it only when the
                                                   // open succeeds.
                                                   _opened.append(url.toString());
                                                   emit openedChanged();
                                                   return true;
                                               }));
    // CppOwnership keeps the QML engine from deleting a model that the unique_ptr owns.
    QQmlEngine::setObjectOwnership(_page.get(), QQmlEngine::CppOwnership);
}

AccountRig::~AccountRig() = default;

void AccountRig::restore(const QVariantMap &session)
{
    const QByteArray stored = QJsonDocument(QJsonObject::fromVariantMap(session)).toJson(QJsonDocument::Compact);
    // The session text is captured by value. init runs only after the write has completed.
    auto write = [this, text = QString::fromUtf8(stored)]() -> QCoro::Task<> {
        co_await _store->write(WindowsAccount::kSessionKey, text);
        co_await _account->init();
    };
    finish(write());
}

int AccountRig::requests(const QString &call) const { return int(_peer.requestsFor(call).size()); }

bool AccountRig::signedIn() const { return _account->userId().has_value(); }

void AccountRig::stall(const QString &call) { _peer.answerNext(call, LocalHttpResponse::never()); }

void AccountRig::finishAppleInBrowser()
{
    // Does nothing until the account has asked for a sign-in page. Otherwise the latest page is
    // completed for the fixed test identity.
    if (!_signInPages.isEmpty())
        AppleSignInPage::comeBack(_signInPages.last(), _peer.signInWithApple(AppleSignInPage::kEmail, AppleSignInPage::kName));
}

} // namespace beamup::test
