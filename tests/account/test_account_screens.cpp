// The account page, the sign-in sheet and its email form, through their models, on the real
// account against a local stand-in of the identity service, in virtual time: what the page shows,
// when its layout changes, the email form's sign-in, account creation and password reset, the
// sheet's busy state and closing, the deletion with its questions, and the links to the terms.
#include "ui/account/account_page_model.h"
#include "ui/account/email_form_model.h"
#include "ui/account/legal_pages.h"
#include "ui/account/sign_in_sheet_model.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/account/windows_account.h"
#include "services/store/secure_store.h"
#include "ui/home/dialog_request.h"

#include "apple_sign_in_page.h"
#include "fake_clock.h"
#include "identity_peer.h"
#include "task_await.h"
#include "test_secure_store.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include "account_texts.h"

#include <functional>

using namespace beamup;
using namespace std::chrono_literals;

namespace {



// A property of the dialog asked for.
QVariant given(const DialogRequest *request, const QString &name)
{
    return request->properties().value(name);
}

// Stands in for the account page on screen: shows what the model asks for, answers the dialogs
// from a script (a dialog without a scripted answer stays open), hands each sign-in sheet to the
// test and closes it, answering true, once it has signed the user in.
struct Screen {
    explicit Screen(AccountPageModel &model)
    {
        QObject::connect(&model, &AccountPageModel::dialogRequested, &model, [this](DialogRequest *request) {
            asked.append(request->dialog());
            requests.append(request);
            if (request->dialog() == u"SignInSheet") {
                sheet = qobject_cast<SignInSheetModel *>(given(request, QStringLiteral("model")).value<QObject *>());
                sheetRequest = request;
                QObject::connect(sheet, &SignInSheetModel::signedIn, request, [request] { request->answer(true); });
                if (onSheet)
                    onSheet(*sheet);
                return;
            }
            if (answers.isEmpty())
                return;
            const QVariant answer = answers.takeFirst();
            QMetaObject::invokeMethod(
                request, [request, answer] { request->answer(answer); }, Qt::QueuedConnection);
        });
    }

    // Closes the sheet by hand.
    void closeSheet() const
    {
        if (sheetRequest)
            sheetRequest->answer(QVariant());
    }

    QStringList asked;
    QList<QPointer<DialogRequest>> requests;
    QVariantList answers;
    QPointer<SignInSheetModel> sheet;
    QPointer<DialogRequest> sheetRequest;
    std::function<void(SignInSheetModel &)> onSheet;
};

// An identity stand-in with Ada's account (named "Ada"), the account on a secure store of its
// own and a virtual clock, the page's model with a browser that only records what it is asked to
// open, and the screen over it.
struct Fixture {
    explicit Fixture(const QString &appleSwitch = QStringLiteral("true"))
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        AppConfig::load({.builtIns = {{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-test")},
                                      {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), peer.options().apiKey},
                                      {QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client.apps.example")},
                                      {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("client-secret-Xr4q")},
                                      {QStringLiteral("APPLE_WEB_SIGN_IN"), appleSwitch}},
                         .candidatePaths = {}});
        adaUid = peer.addUser(kAda, kAdaPassword, QStringLiteral("Ada"));
        store = test::makeSecureStore(folder.path());
        // The browser only notes the sign-in pages; nothing comes back from it.
        account = std::make_unique<WindowsAccount>(UrlOpener([this](const QUrl &url) {
                                                       signInPages.append(url);
                                                       return browserOpens;
                                                   }),
                                                   *store,
                                                   WindowsAccount::Options{.clock = &clock,
                                                                           .identityBase = peer.baseUrl(),
                                                                           .timeLimit = 30s});
        model = std::make_unique<AccountPageModel>(*account, browser());
        screen = std::make_unique<Screen>(*model);
    }

    // The browser of the legal pages: it only records what it is asked to open.
    UrlOpener browser()
    {
        return UrlOpener([this](const QUrl &url) {
            opened.append(url.toString());
            return true;
        });
    }

    ~Fixture()
    {
        screen.reset();
        model.reset();
        AppConfig::resetForTests();
    }

    template <typename T>
    T run(QCoro::Task<T> task)
    {
        return test::runToEnd(clock, std::move(task));
    }
    void runUntil(const std::function<bool()> &done)
    {
        if (!clock.runUntil(done))
            QFAIL("what the test waits for never came");
    }

    // Restores this stored session as a start would, then opens the page.
    void startWith(const QString &storedSession)
    {
        QVERIFY(test::await(store->write(WindowsAccount::kSessionKey, storedSession), test::kStoreWait));
        run(account->init());
        model->open();
    }
    void signInAda()
    {
        QVERIFY(run(account->signInWithEmail(kAda, kAdaPassword)).has_value());
        model->open();
    }
    [[nodiscard]] qsizetype count(const QString &call) const { return peer.requestsFor(call).size(); }

    QTemporaryDir folder;
    test::FakeClock clock;
    test::IdentityPeer peer;
    QString adaUid;
    std::unique_ptr<SecureStore> store;
    QList<QUrl> signInPages;
    // Whether the desktop opens the sign-in pages in a browser.
    bool browserOpens = true;
    std::unique_ptr<WindowsAccount> account;
    QStringList opened;
    std::unique_ptr<AccountPageModel> model;
    std::unique_ptr<Screen> screen;
};

// Fills the email form of `sheet` (opening it first) and submits it.
void submitEmail(SignInSheetModel &sheet, bool creating, const QString &email, const QString &password,
                 const QString &name = {})
{
    sheet.continueWithEmail();
    EmailFormModel *form = sheet.emailForm();
    QVERIFY(form);
    if (creating)
        form->flip();
    form->setEmail(email);
    form->setPassword(password);
    form->setName(name);
    form->submit();
}

} // namespace

class TestAccountScreens : public QObject {
    Q_OBJECT

private slots:
    // The signed-in entry: the name, else the email, else "Signed in"; the email as a second
    // line only under a name.
    void entry_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("email");
        QTest::newRow("name and email") << R"({"uid":"u1","email":"a@b.c","name":"Ann","method":"email"})"
                                        << "Ann" << "a@b.c";
        QTest::newRow("email only") << R"({"uid":"u1","email":"a@b.c","name":null,"method":"google"})" << "a@b.c"
                                    << "";
        QTest::newRow("name only") << R"({"uid":"u1","email":null,"name":"Ann","method":"apple"})" << "Ann" << "";
        QTest::newRow("neither") << R"({"uid":"u1","email":null,"name":null,"method":"apple"})" << "Signed in"
                                 << "";
    }
    void entry()
    {
        QFETCH(QString, stored);
        QFETCH(QString, who);
        QFETCH(QString, email);
        Fixture f;
        f.startWith(stored);
        QVERIFY(f.model->signedInLayout());
        QCOMPARE(f.model->who(), who);
        QCOMPARE(f.model->email(), email);
    }

    // The layout is chosen when the page opens and after its own actions; the entry's lines
    // follow the account all the time. A user signed in meanwhile is shown by "Sign in" without a
    // sheet.
    void layoutFollowsThePagesOwnActions()
    {
        Fixture f;
        f.model->open();
        QVERIFY(!f.model->signedInLayout());
        const QSignalSpy lines(f.model.get(), &AccountPageModel::sessionChanged);

        QVERIFY(f.run(f.account->signInWithEmail(kAda, kAdaPassword)).has_value());
        QVERIFY(!f.model->signedInLayout());
        QCOMPARE(lines.count(), 1);
        QCOMPARE(f.model->who(), QStringLiteral("Ada"));

        f.run(f.model->signInFlow());
        QCOMPARE(f.screen->asked, QStringList());
        QVERIFY(f.model->signedInLayout());

        f.run(f.model->signOutFlow());
        QVERIFY(!f.model->signedInLayout());
        QCOMPARE(f.account->userId(), std::nullopt);
    }

    // The email form's sign-in and account creation: a success closes the sheet and shows the
    // account; a failure stays on the sheet as its error, with what was typed kept.
    void emailForm_data()
    {
        QTest::addColumn<bool>("creating");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("who");
        QTest::newRow("signs in") << false << kAda << kAdaPassword << "" << "" << "Ada";
        QTest::newRow("email with blanks") << false << " ada@example.com  " << kAdaPassword << "" << "" << "Ada";
        QTest::newRow("wrong password") << false << kAda << "wrong horse" << "" << kNoMatch << "";
        QTest::newRow("password with a blank more") << false << kAda << kAdaPassword + u' ' << "" << kNoMatch << "";
        QTest::newRow("no password") << false << kAda << "" << "" << kNoPassword << "";
        QTest::newRow("creates with a name") << true << "bo@example.com" << "secret1" << " Bo " << "" << "Bo";
        QTest::newRow("creates without a name") << true << "bo@example.com" << "secret1" << "" << ""
                                                << "bo@example.com";
        QTest::newRow("email taken") << true << kAda << "secret1" << "Ada" << kExists << "";
        QTest::newRow("weak password") << true << "bo@example.com" << "123" << "" << kWeak << "";
    }
    void emailForm()
    {
        QFETCH(bool, creating);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(QString, who);
        Fixture f;
        f.model->open();
        f.screen->onSheet = [&](SignInSheetModel &sheet) { submitEmail(sheet, creating, email, password, name); };

        const test::Started<void> flow(f.model->signInFlow());
        f.runUntil([&] { return flow.done() || (f.screen->sheet && !f.screen->sheet->error().isEmpty()); });
        QCOMPARE(f.screen->asked, QStringList{QStringLiteral("SignInSheet")});

        if (error.isEmpty()) {
            QVERIFY(flow.done());
            QVERIFY(f.model->signedInLayout());
            QCOMPARE(f.model->who(), who);
            QCOMPARE(f.model->error(), QString());
            return;
        }
        SignInSheetModel &sheet = *f.screen->sheet;
        QCOMPARE(sheet.error(), error);
        QVERIFY(!sheet.busy());
        QVERIFY(sheet.emailForm());
        QCOMPARE(sheet.emailForm()->email(), email);
        QCOMPARE(sheet.emailForm()->password(), password);
        QVERIFY(!flow.done());
        QCOMPARE(f.account->userId(), std::nullopt);

        // Closing it by hand ends the sign-in flow; the page stays as it was.
        f.screen->closeSheet();
        f.runUntil([&] { return flow.done(); });
        QVERIFY(!f.model->signedInLayout());
        QCOMPARE(f.model->error(), QString());
        // The sheet's model lasts until the page goes.
        QVERIFY(f.screen->sheet);
        f.model->close();
        QTRY_VERIFY(!f.screen->sheet);
    }

    // "Forgot password?": nothing is sent without an email; the answer is the form's note, and
    // the sheet doesn't get busy meanwhile.
    void forgot_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("blank") << "   " << "Enter your email above first." << QStringList();
        QTest::newRow("known") << " ada@example.com "
                               << "If ada@example.com has a Beamup account, an email with a link to choose a new "
                                  "password is on its way. Check your spam folder too."
                               << QStringList{kAda};
        QTest::newRow("unknown") << "nobody@example.com" << kNoMatch << QStringList();
    }
    void forgot()
    {
        QFETCH(QString, email);
        QFETCH(QString, note);
        QFETCH(QStringList, sent);
        Fixture f;
        SignInSheetModel sheet(*f.account, f.browser());
        sheet.continueWithEmail();
        EmailFormModel &form = *sheet.emailForm();
        form.setEmail(email);
        std::optional<bool> busyMeanwhile;
        connect(&f.peer, &test::IdentityPeer::requestReceived, &sheet, [&] { busyMeanwhile = sheet.busy(); });

        f.run(form.forgotFlow());

        QCOMPARE(form.note(), note);
        QCOMPARE(f.peer.resetsSent(), sent);
        QCOMPARE(f.count(QStringLiteral("sendOobCode")), email == QStringLiteral("   ") ? 0 : 1);
        QCOMPARE(busyMeanwhile, email == QStringLiteral("   ") ? std::nullopt : std::optional(false));
    }

    // Switching between signing in and creating keeps what was typed and clears the note; the
    // way back to the other choices drops the form and the sheet's error.
    void switchingModes()
    {
        Fixture f;
        SignInSheetModel sheet(*f.account, f.browser());
        sheet.continueWithEmail();
        QPointer<EmailFormModel> form = sheet.emailForm();
        form->setEmail(kAda);
        form->setPassword(QStringLiteral("typed"));
        f.run(form->forgotFlow());
        QVERIFY(!form->note().isEmpty());

        form->flip();
        QVERIFY(form->creating());
        QCOMPARE(form->note(), QString());
        QCOMPARE(form->email(), kAda);
        QCOMPARE(form->password(), QStringLiteral("typed"));
        form->flip();
        QVERIFY(!form->creating());

        f.run(sheet.go([&] { return f.account->signInWithEmail(kAda, QStringLiteral("typed")); }));
        QCOMPARE(sheet.error(), kNoMatch);
        form->back();
        QCOMPARE(sheet.emailForm(), nullptr);
        QCOMPARE(sheet.error(), QString());
        QTRY_VERIFY(!form);

        sheet.continueWithEmail();
        QVERIFY(sheet.emailForm());
        QCOMPARE(sheet.emailForm()->email(), QString());
    }

    // While a sign-in runs, the form's buttons and Enter do nothing, and the choices don't open
    // the form.
    void busySheetTakesNothingElse()
    {
        Fixture f;
        SignInSheetModel sheet(*f.account, f.browser());
        sheet.continueWithEmail();
        EmailFormModel &form = *sheet.emailForm();
        form.setEmail(kAda);
        form.setPassword(kAdaPassword);
        bool tried = false;
        connect(&f.peer, &test::IdentityPeer::requestReceived, &sheet, [&] {
            if (std::exchange(tried, true))
                return;
            QVERIFY(sheet.busy());
            QVERIFY(form.busy());
            form.submit();
            form.flip();
            form.forgot();
            form.back();
        });
        const QSignalSpy signedIn(&sheet, &SignInSheetModel::signedIn);

        form.submit();
        f.runUntil([&] { return !signedIn.isEmpty(); });

        QVERIFY(tried);
        QCOMPARE(f.count(QStringLiteral("signInWithPassword")), 1);
        QCOMPARE(f.count(QStringLiteral("sendOobCode")), 0);
        QVERIFY(!form.creating());
        QCOMPARE(sheet.emailForm(), &form);
        QVERIFY(!sheet.busy());
    }

    // A sheet closed by hand while its email sign-in runs: the sign-in still ends signed in,
    // but the page keeps its layout until "Sign in", which then opens no sheet.
    void sheetClosedWhileSigningIn()
    {
        Fixture f;
        f.model->open();
        f.screen->onSheet = [&](SignInSheetModel &sheet) { submitEmail(sheet, false, kAda, kAdaPassword); };
        connect(&f.peer, &test::IdentityPeer::requestReceived, f.model.get(), [&] { f.screen->closeSheet(); });

        f.run(f.model->signInFlow());
        f.runUntil([&] { return f.account->userId().has_value(); });
        QVERIFY(!f.model->signedInLayout());
        QCOMPARE(f.model->who(), QStringLiteral("Ada"));

        f.run(f.model->signInFlow());
        QCOMPARE(f.screen->asked, QStringList{QStringLiteral("SignInSheet")});
        QVERIFY(f.model->signedInLayout());
    }

    // Deleting: the question first, then for an email account its password; only a confirmed
    // deletion with the right password signs out.
    void deletion_data()
    {
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("signIns");
        const QStringList question{QStringLiteral("QuestionDialog")};
        const QStringList both{QStringLiteral("QuestionDialog"), QStringLiteral("PasswordDialog")};
        QTest::newRow("kept") << QVariantList{false} << question << "" << true << 0;
        QTest::newRow("question dismissed") << QVariantList{QVariant()} << question << "" << true << 0;
        QTest::newRow("password cancelled") << QVariantList{true, QVariant()} << both << "" << true << 0;
        QTest::newRow("empty password") << QVariantList{true, QString()} << both << kNotDeleted << true << 0;
        QTest::newRow("wrong password") << QVariantList{true, QStringLiteral("nope")} << both << kNotDeleted << true
                                        << 1;
        QTest::newRow("deleted") << QVariantList{true, kAdaPassword} << both << "" << false << 1;
    }
    void deletion()
    {
        QFETCH(QVariantList, answers);
        QFETCH(QStringList, asked);
        QFETCH(QString, error);
        QFETCH(bool, signedIn);
        QFETCH(int, signIns);
        Fixture f;
        f.signInAda();
        const qsizetype signInsBefore = f.count(QStringLiteral("signInWithPassword"));
        f.screen->answers = answers;
        QStringList texts;
        connect(f.model.get(), &AccountPageModel::dialogRequested, f.model.get(), [&](DialogRequest *request) {
            if (request->dialog() != u"QuestionDialog") {
                texts << given(request, QStringLiteral("label")).toString();
                return;
            }
            for (const char *text : {"title", "text", "noText", "yesText"})
                texts << given(request, QString::fromLatin1(text)).toString();
        });

        f.run(f.model->deleteFlow());

        QCOMPARE(f.screen->asked, asked);
        QCOMPARE(texts.mid(0, 4),
                 (QStringList{"Delete your Beamup account?",
                              "This removes your account for good. Your YouTube, Facebook and Twitch connections on "
                              "this PC aren't affected.",
                              "Keep it", "Delete account"}));
        if (asked.size() > 1)
            QCOMPARE(texts.at(4), QStringLiteral("Password for ada@example.com"));
        QCOMPARE(f.model->error(), error);
        QVERIFY(!f.model->busy());
        QCOMPARE(f.model->signedInLayout(), signedIn);
        QCOMPARE(f.account->userId().has_value(), signedIn);
        QCOMPARE(f.count(QStringLiteral("signInWithPassword")) - signInsBefore, signIns);
        QCOMPARE(f.count(QStringLiteral("delete")), signedIn ? 0 : 1);
        QCOMPARE(f.peer.user(kAda).has_value(), signedIn);
    }

    // An account without an email is asked for "Password for your account".
    void passwordOfAnAccountWithoutEmail()
    {
        Fixture f;
        f.startWith(QStringLiteral(R"({"uid":"u1","email":null,"name":"Ann","method":"email"})"));
        f.screen->answers = {true, QVariant()};
        QString label;
        connect(f.model.get(), &AccountPageModel::dialogRequested, f.model.get(),
                [&](DialogRequest *request) { label = given(request, QStringLiteral("label")).toString(); });
        f.run(f.model->deleteFlow());
        QCOMPARE(label, QStringLiteral("Password for your account"));
    }

    // "Sign out" works while a deletion runs; the deletion then deletes nothing and says so.
    void signOutWhileDeleting()
    {
        Fixture f;
        f.signInAda();
        f.screen->answers = {true, kAdaPassword};
        bool busyMeanwhile = false;
        connect(&f.peer, &test::IdentityPeer::requestReceived, f.model.get(), [&](const QString &call) {
            if (call != QStringLiteral("signInWithPassword"))
                return;
            busyMeanwhile = f.model->busy();
            f.model->signOut();
        });

        f.run(f.model->deleteFlow());

        QVERIFY(busyMeanwhile);
        QCOMPARE(f.model->error(), kNotDeleted);
        QVERIFY(!f.model->signedInLayout());
        QCOMPARE(f.count(QStringLiteral("delete")), 0);
        QVERIFY(f.peer.user(kAda));
    }

    // A page that goes closes its dialogs; a deletion it started changes nothing on it any more,
    // and the next opening starts afresh.
    void closingThePage()
    {
        Fixture f;
        f.signInAda();
        const test::Started<void> asking(f.model->deleteFlow());
        QTRY_COMPARE(f.screen->asked, QStringList{QStringLiteral("QuestionDialog")});
        f.model->close();
        f.runUntil([&] { return asking.done(); });
        QCOMPARE(f.count(QStringLiteral("signInWithPassword")), 1);

        f.model->open();
        f.screen->answers = {true, kAdaPassword};
        connect(&f.peer, &test::IdentityPeer::requestReceived, f.model.get(), [&](const QString &call) {
            if (call == QStringLiteral("delete"))
                f.model->close();
        });
        f.run(f.model->deleteFlow());
        QCOMPARE(f.account->userId(), std::nullopt);
        QVERIFY(f.model->signedInLayout());

        f.model->open();
        QVERIFY(!f.model->busy());
        QCOMPARE(f.model->error(), QString());
        QVERIFY(!f.model->signedInLayout());
    }

    // A browser sign-in shows where to finish it and takes no other sign-in meanwhile; Cancel
    // ends it at once with the account's sentence, as a note: the user chose it. Closing the
    // sheet by hand does not: the sign-in waits on, and the user is signed in when the browser
    // comes back. When no browser opens, the sheet says so at once and offers the address to
    // open by hand, while the sign-in still waits for it.
    void browserSignIn_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<bool>("closeSheet");
        QTest::addColumn<bool>("browserOpens");
        QTest::newRow("Google, Cancel") << "Google" << false << true;
        QTest::newRow("Apple, Cancel") << "Apple" << false << true;
        QTest::newRow("Google, sheet closed") << "Google" << true << true;
        QTest::newRow("Apple, sheet closed") << "Apple" << true << true;
        QTest::newRow("Google, no browser, Cancel") << "Google" << false << false;
        QTest::newRow("Apple, no browser, sheet closed") << "Apple" << true << false;
    }
    void browserSignIn()
    {
        QFETCH(QString, browser);
        QFETCH(bool, closeSheet);
        QFETCH(bool, browserOpens);
        Fixture f;
        f.browserOpens = browserOpens;
        SignInSheetModel sheet(*f.account, f.browser());
        if (browser == QStringLiteral("Google"))
            sheet.continueWithGoogle();
        else
            sheet.continueWithApple();
        QTRY_COMPARE(f.signInPages.size(), 1);
        QVERIFY(sheet.busy());
        if (browserOpens) {
            QCOMPARE(sheet.browserNote(), QStringLiteral("Finish signing in with ") + browser
                                              + QStringLiteral(" in your browser, then come back here."));
            QCOMPARE(sheet.address(), QString());
        } else {
            QTRY_COMPARE(sheet.browserNote(), QStringLiteral("Your browser didn't open. Copy this address into a browser "
                                                             "to sign in with ")
                                                  + browser + QStringLiteral(", then come back here."));
            QCOMPARE(sheet.address(), f.signInPages.first().toString());
        }
        sheet.continueWithEmail();
        sheet.continueWithGoogle();
        QCOMPARE(sheet.emailForm(), nullptr);
        QCOMPARE(f.signInPages.size(), 1);

        // Where the browser would come back to.
        const QUrlQuery query(f.signInPages.first());
        const int port = browser == QStringLiteral("Google")
                             ? QUrl(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port()
                             : query.queryItemValue(QStringLiteral("port")).toInt();
        QVERIFY(port > 0);
        const auto listening = [port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            return socket.waitForConnected(1000);
        };
        QVERIFY(listening());

        if (closeSheet) {
            QSignalSpy signedIn(&sheet, &SignInSheetModel::signedIn);
            sheet.dismiss();
            QCoreApplication::processEvents();
            QVERIFY(listening());
            QCOMPARE(f.account->userId(), std::nullopt);
            if (browser == QStringLiteral("Apple")) {
                const QString idToken = f.peer.signInWithApple(QStringLiteral("ada@privaterelay.example"), QStringLiteral("Ada"));
                test::AppleSignInPage::comeBack(f.signInPages.first(), idToken);
                QTRY_VERIFY(f.account->userId().has_value());
                QCOMPARE(f.account->method(), SignInMethod::apple);
                QVERIFY(!listening());
            }
            // The sheet's sign-in ends as the browser's answer says, whether it shows or not.
            QCOMPARE(sheet.error(), QString());
            QCOMPARE(signedIn.size(), browser == QStringLiteral("Apple") ? 1 : 0);
            return;
        }
        sheet.cancelBrowser();
        QTRY_VERIFY(!sheet.busy());
        QCOMPARE(sheet.note(), QStringLiteral("Sign-in was cancelled."));
        QCOMPARE(sheet.error(), QString());
        QCOMPARE(sheet.browserNote(), QString());
        QCOMPARE(sheet.address(), QString());
        QVERIFY(!listening());
        QCOMPARE(f.account->userId(), std::nullopt);
    }

    // A browser sign-in whose sheet was closed by hand is shown wherever the user looks for it:
    // the page says where to finish it, and the sheet opened again, even after the page went and
    // came back, is the same one, showing the wait with its Cancel and taking no other sign-in,
    // until the sign-in ends by Cancel or by the browser's answer. Then the next sheet is a new one.
    void browserWaitShownAgain_data()
    {
        QTest::addColumn<QString>("ending"); // "Cancel" or "answer"
        QTest::addColumn<bool>("pageAgain"); // the page went and came back meanwhile
        QTest::addColumn<bool>("browserOpens");
        QTest::newRow("ended by Cancel") << "Cancel" << false << true;
        QTest::newRow("ended by the browser's answer") << "answer" << false << true;
        QTest::newRow("the page again, ended by Cancel") << "Cancel" << true << true;
        QTest::newRow("the page again, ended by the browser's answer") << "answer" << true << true;
        // The page, like the sheet, gives the address that it tells the user to copy.
        QTest::newRow("no browser, ended by Cancel") << "Cancel" << false << false;
        QTest::newRow("no browser, the page again, ended by the browser's answer") << "answer" << true << false;
    }
    void browserWaitShownAgain()
    {
        QFETCH(QString, ending);
        QFETCH(bool, pageAgain);
        QFETCH(bool, browserOpens);
        Fixture f;
        f.browserOpens = browserOpens;
        f.model->open();
        const QString waiting =
            browserOpens ? QStringLiteral("Finish signing in with Apple in your browser, then come back here.")
                         : QStringLiteral("Your browser didn't open. Copy this address into a browser to sign in with "
                                          "Apple, then come back here.");
        f.screen->onSheet = [](SignInSheetModel &sheet) { sheet.continueWithApple(); };
        const test::Started<void> first(f.model->signInFlow());
        QTRY_COMPARE(f.signInPages.size(), 1);
        const QString address = browserOpens ? QString() : f.signInPages.first().toString();
        const QPointer<SignInSheetModel> sheet = f.screen->sheet;
        QTRY_COMPARE(sheet->browserNote(), waiting);
        QCOMPARE(f.model->browserNote(), waiting);
        QCOMPARE(f.model->address(), address);

        // Closed by hand; the wait's time limit is far off.
        f.screen->closeSheet();
        QTRY_VERIFY(first.done());
        QCOMPARE(f.model->browserNote(), waiting);
        QCOMPARE(f.model->address(), address);
        if (pageAgain) {
            f.model->close();
            QCoreApplication::processEvents();
            f.model->open();
            QCOMPARE(f.model->browserNote(), waiting);
            QCOMPARE(f.model->address(), address);
        }

        // "Sign in" again: the same sheet, still waiting, its choices closed to another sign-in.
        f.screen->onSheet = nullptr;
        const test::Started<void> second(f.model->signInFlow());
        QTRY_COMPARE(f.screen->asked.size(), 2);
        QCOMPARE(f.screen->sheet, sheet);
        QVERIFY(sheet->busy());
        QCOMPARE(sheet->browserNote(), waiting);
        sheet->continueWithGoogle();
        sheet->continueWithEmail();
        QCOMPARE(f.signInPages.size(), 1);
        QCOMPARE(sheet->emailForm(), nullptr);

        if (ending == u"Cancel") {
            sheet->cancelBrowser();
            QTRY_VERIFY(!sheet->busy());
            QCOMPARE(sheet->note(), QStringLiteral("Sign-in was cancelled."));
            QCOMPARE(sheet->error(), QString());
            QCOMPARE(f.model->browserNote(), QString());
            QCOMPARE(f.model->address(), QString());
            f.screen->closeSheet();
            QTRY_VERIFY(second.done());
            QVERIFY(!f.model->signedInLayout());
            // The next sheet starts afresh.
            const test::Started<void> third(f.model->signInFlow());
            QTRY_COMPARE(f.screen->asked.size(), 3);
            QVERIFY(f.screen->sheet != sheet);
            QVERIFY(!f.screen->sheet->busy());
            QCOMPARE(f.screen->sheet->note(), QString());
            f.screen->closeSheet();
            QTRY_VERIFY(third.done());
            return;
        }
        const QString idToken = f.peer.signInWithApple(QStringLiteral("ada@privaterelay.example"), QStringLiteral("Ada"));
        test::AppleSignInPage::comeBack(f.signInPages.first(), idToken);
        QTRY_VERIFY(f.account->userId().has_value());
        QTRY_VERIFY(second.done());
        QVERIFY(f.model->signedInLayout());
        QCOMPARE(f.model->browserNote(), QString());
    }

    // Apple is offered only when the configuration switches it on.
    void appleOffered_data()
    {
        QTest::addColumn<QString>("appleSwitch");
        QTest::addColumn<bool>("offered");
        QTest::newRow("on") << "true" << true;
        QTest::newRow("off") << "false" << false;
    }
    void appleOffered()
    {
        QFETCH(QString, appleSwitch);
        QFETCH(bool, offered);
        Fixture f(appleSwitch);
        SignInSheetModel sheet(*f.account, f.browser());
        QCOMPARE(sheet.appleOffered(), offered);
    }

    // The terms and the privacy policy open on the product's web site, from the page and the
    // sheet alike; a page no browser opened is offered on the screen that asked for it only.
    void legalLinks()
    {
        Fixture f;
        SignInSheetModel sheet(*f.account, f.browser());
        f.model->legal()->openTerms();
        sheet.legal()->openPrivacy();
        QTRY_COMPARE(f.opened, (QStringList{"https://beamup.app/terms.html", "https://beamup.app/privacy.html"}));

        Fixture without;
        without.model = std::make_unique<AccountPageModel>(*without.account, UrlOpener([](const QUrl &) { return false; }));
        SignInSheetModel another(*without.account, UrlOpener([](const QUrl &) { return false; }));
        without.model->legal()->openTerms();
        QTRY_COMPARE(without.model->legal()->unopened(), QStringLiteral("https://beamup.app/terms.html"));
        QCoreApplication::processEvents();
        QCOMPARE(another.legal()->unopened(), QString());
    }
};

QTEST_GUILESS_MAIN(TestAccountScreens)

#include "test_account_screens.moc"
