#pragma once

#include "platform/url_opener.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace beamup {
class HttpClient;
}

namespace beamup::test {

// The browser of sign-in tests, behind a UrlOpener: each page the app opens is loaded, and where
// the page sends the browser back (a 302 to the app's loopback listener) the browser goes, or
// instead where the test's script sends it (other addresses first, a form posted in place of
// the redirect). It plays the user at the sign-in page.
class SignInBrowser : public QObject {
    Q_OBJECT

public:
    // One visit to where the sign-in page sent the browser, and what came back.
    struct Visit {
        QUrl url;
        // The form it posted; none for a GET.
        std::optional<QByteArray> form;
        // 0 when no answer came (the connection was refused or dropped).
        int status = 0;
        QByteArray body;
    };
    // One request of the browser: a GET of the address, or a POST of a form to it.
    struct Step {
        QUrl url;
        // The form body of a POST; none for a GET.
        std::optional<QByteArray> form;

        Step(QUrl address) : url(std::move(address)) {} // NOLINT: a plain address is a GET
        [[nodiscard]] static Step post(QUrl url, QByteArray form);
        // The page's answer as a form: a POST to the address without its query, the query as body.
        [[nodiscard]] static Step postQuery(const QUrl &url);
    };
    // The requests the browser makes, in order, once a page sends it back to `back`.
    using Script = std::function<QList<Step>(const QUrl &back)>;

    explicit SignInBrowser(QObject *parent = nullptr);
    ~SignInBrowser() override;

    // The opener to give the app; it opens every page in this browser.
    [[nodiscard]] UrlOpener opener();
    void setScript(Script script) { _script = std::move(script); }
    // The desktop has no browser: the opener answers false and nothing is loaded.
    void setOpens(bool opens) { _opens = opens; }
    // The user stays on the sign-in page and never finishes it.
    void setStaysAway(bool away) { _away = away; }

    [[nodiscard]] const QList<QUrl> &opened() const { return _opened; }
    [[nodiscard]] const QList<Visit> &visits() const { return _visits; }
    // The browser has done all it was going to do with the pages opened so far.
    [[nodiscard]] bool idle() const { return _running == 0; }

    // The address with its query parameter `name` set to `value` (added when absent).
    [[nodiscard]] static QUrl withParam(const QUrl &url, const QString &name, const QString &value);
    // The address with the same scheme, host and port, and this path and query.
    [[nodiscard]] static QUrl sibling(const QUrl &url, const QString &pathAndQuery);

private:
    QCoro::Task<> _play(QUrl page);
    QCoro::Task<Visit> _visit(Step step);

    HttpClient *_http;
    Script _script;
    bool _opens = true;
    bool _away = false;
    int _running = 0;
    QList<QUrl> _opened;
    QList<Visit> _visits;
};

} // namespace beamup::test
