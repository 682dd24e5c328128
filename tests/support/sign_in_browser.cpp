/*
 * Loads each page the app opens through a UrlOpener, then follows the sign-in page's redirect
 * back, or a list of requests from the test in its place. opener() records each URL and, unless
 * the user stays away, starts _play as a coroutine counted in _running. _play loads the page; on a
 * 302 it takes the destination as `back` and runs each Step through _visit, recording the results
 * in _visits. _visit turns a Step into a GET or a form POST and reports a failed request as status
 * 0.
 */
#include "sign_in_browser.h"

#include "core/clock.h"
#include "services/net/http_client.h"

#include <QPointer>
#include <QUrlQuery>

namespace beamup::test {

using namespace std::chrono_literals;

SignInBrowser::SignInBrowser(QObject *parent)
    : QObject(parent)
    // A child, so it goes after the browser's own state: the visits it ends as it goes find the
    // browser gone and touch nothing of it.
    , _http(new HttpClient(Clock::system(), 10s, this))
{
}

SignInBrowser::~SignInBrowser() = default;

UrlOpener SignInBrowser::opener()
{
    // The QPointer lets the opener outlive the browser; once the browser is gone, the opener
    // answers false.
    return UrlOpener([self = QPointer<SignInBrowser>(this)](const QUrl &url) {
        if (!self || !self->_opens)
            return false;
        self->_opened.append(url);
        if (!self->_away) {
            // _running goes up before the task starts and down when it ends, so idle() stays false
            // until every play has finished.
            ++self->_running;
            QCoro::connect(self->_play(url), self.get(), [self] { --self->_running; });
        }
        return true;
    });
}

QUrl SignInBrowser::withParam(const QUrl &url, const QString &name, const QString &value)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(name);
    // The value is percent-encoded here and the query is then set fully encoded in strict mode, so
    // reserved characters in the value come through as data.
    query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    QUrl out = url;
    out.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return out;
}

QUrl SignInBrowser::sibling(const QUrl &url, const QString &pathAndQuery)
{
    return QUrl(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString() + pathAndQuery);
}

SignInBrowser::Step SignInBrowser::Step::post(QUrl url, QByteArray form)
{
    Step step(std::move(url));
    step.form = std::move(form);
    return step;
}

SignInBrowser::Step SignInBrowser::Step::postQuery(const QUrl &url)
{
    return post(url.adjusted(QUrl::RemoveQuery), url.query(QUrl::FullyEncoded).toUtf8());
}

QCoro::Task<> SignInBrowser::_play(QUrl page)
{
    const QPointer<SignInBrowser> self(this);
    const Visit signIn = co_await _visit(page);
    // Any answer but a redirect ends the play with nothing recorded; the sign-in visit itself is
    // never added to _visits.
    if (!self || signIn.status != 302)
        co_return;
    const QUrl back(QString::fromUtf8(signIn.body));
    // With no script, the browser just follows the redirect with a GET.
    const QList<Step> script = _script ? _script(back) : QList<Step>{back};
    for (const Step &step : script) {
        const Visit visit = co_await _visit(step);
        // This is checked after every await, because the browser may have been destroyed while the
        // request ran.
        if (!self)
            co_return;
        _visits.append(visit);
    }
}

// A redirect answers with its destination as the body.
QCoro::Task<SignInBrowser::Visit> SignInBrowser::_visit(Step step)
{
    HttpRequest request = step.form ? HttpRequest{.method = "POST",
                                                  .url = step.url,
                                                  .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                                  .body = *step.form}
                                    : HttpRequest::plain("GET", step.url);
    const Result<HttpReply> reply = co_await _http->send(std::move(request));
    // A request that got no reply at all becomes status 0 with an empty body.
    if (!reply)
        co_return Visit{step.url, step.form, 0, {}};
    if (reply->status == 302)
        co_return Visit{step.url, step.form, 302, reply->header("Location").value_or(QByteArray())};
    co_return Visit{step.url, step.form, reply->status, reply->body};
}

} // namespace beamup::test
