/*
 * Exposes a FacebookConnector's places to QML. options, selected and profilePublic forward the
 * connector's state and its change signals. setSelected runs the detached _choose coroutine, which
 * stores the choice through the connector, records any failure message as problem and clears the
 * controller's notice. The protected constructor leaves both pointers null, so the getters return
 * empty values and _choose and openSettings do nothing.
 */
#include "ui/facebook/facebook_targets_view.h"

#include "core/detach.h"

#include "services/platforms/facebook_connector.h"
#include "state/app_controller.h"

#include <QVariantMap>

namespace beamup {

FacebookTargetsView::FacebookTargetsView(FacebookConnector &connector, AppController &controller, QObject *parent)
    : QObject(parent)
    , _connector(&connector)
    , _controller(&controller)
{
    connect(&connector, &FacebookConnector::optionsChanged, this, &FacebookTargetsView::optionsChanged);
    connect(&connector, &FacebookConnector::selectedChanged, this, &FacebookTargetsView::selectedChanged);
    connect(&connector, &FacebookConnector::profilePublicChanged, this, &FacebookTargetsView::profilePublicChanged);
}

FacebookTargetsView::FacebookTargetsView(QObject *parent)
    : QObject(parent)
{
}

QVariantList FacebookTargetsView::options() const
{
    // Each option becomes a map with id, name and isPage keys, in the connector's order; with no
    // connector the list is empty.
    QVariantList options;
    if (!_connector)
        return options;
    for (const FacebookTargetOption &option : _connector->options()) {
        options.append(QVariantMap{{QStringLiteral("id"), option.id},
                                   {QStringLiteral("name"), option.name},
                                   {QStringLiteral("isPage"), option.isPage}});
    }
    return options;
}

QStringList FacebookTargetsView::selected() const { return _connector ? _connector->selected() : QStringList(); }

bool FacebookTargetsView::profilePublic() const { return _connector && _connector->profilePublic(); }

QUrl FacebookTargetsView::settingsPage() const { return _connector ? _connector->businessIntegrations() : QUrl(); }

void FacebookTargetsView::setSelected(const QStringList &ids)
{
    detach(_choose(ids), QStringLiteral("app"), QStringLiteral("choose Facebook places"));
}

QCoro::Task<> FacebookTargetsView::_choose(QStringList ids)
{
    if (!_connector)
        co_return;
    // If the view is destroyed during the await, the connector's result is dropped.
    const QPointer<FacebookTargetsView> self(this);
    const Result<void> kept = co_await _connector->setSelected(std::move(ids));
    if (!self)
        co_return;
    // A successful store clears any earlier problem.
    _setProblem(kept ? QString() : kept.error().message);
    // The notice is cleared whether or not the choice was stored.
    if (_controller)
        _controller->clearNotice();
}

void FacebookTargetsView::_setProblem(const QString &problem)
{
    if (problem == _problem)
        return;
    _problem = problem;
    emit problemChanged();
}

void FacebookTargetsView::openSettings()
{
    // openUrl yields a callable, and the task it returns for the page is detached rather than
    // awaited.
    if (_controller && _connector)
        detach(_controller->openUrl()(_connector->businessIntegrations()), QStringLiteral("app"),
               QStringLiteral("open Facebook's settings"));
}

} // namespace beamup
