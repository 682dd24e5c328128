/*
 * Backs the stream-key dialogs with a CustomRtmpConnector. The getters read the connector's preset
 * and names, and save starts the detached _save coroutine. _save saves the values on the connector
 * and, when a keep function is set, lists the destination before emitting saved or failed. Every
 * save and every abandon bumps _generation, and a save that resumes under a stale number reports
 * nothing. _keeping and the kept signal let settled wait until a listing in progress has ended.
 */
#include "ui/destinations/stream_key_form.h"

#include "core/detach.h"
#include "core/log.h"
#include "core/next_signal.h"
#include "services/platforms/custom_rtmp_connector.h"

namespace beamup {

StreamKeyForm::StreamKeyForm(QObject *parent)
    : QObject(parent)
{
}

QObject *StreamKeyForm::connector() const
{
    return _connector;
}

void StreamKeyForm::setConnector(QObject *connector)
{
    // An object that is not a CustomRtmpConnector casts to null and clears the form.
    auto *next = qobject_cast<CustomRtmpConnector *>(connector);
    if (next == _connector)
        return;
    if (_connector)
        _connector->QObject::disconnect(this);
    _connector = next;
    if (_connector) {
        QObject::connect(_connector, &PlatformConnector::displayNameChanged, this, &StreamKeyForm::destinationChanged);
        // Both property groups are signalled again when the connector is destroyed, so their
        // bindings re-read them.
        QObject::connect(_connector, &QObject::destroyed, this, &StreamKeyForm::connectorChanged);
        QObject::connect(_connector, &QObject::destroyed, this, &StreamKeyForm::destinationChanged);
    }
    emit connectorChanged();
    emit destinationChanged();
}

QString StreamKeyForm::kind() const
{
    return _connector ? _connector->preset().kind : QString();
}

QString StreamKeyForm::name() const
{
    return _connector ? _connector->preset().name : QString();
}

QStringList StreamKeyForm::steps() const
{
    return _connector ? _connector->preset().steps : QStringList();
}

QUrl StreamKeyForm::setupPage() const
{
    return _connector ? _connector->preset().setupPage.value_or(QUrl()) : QUrl();
}

bool StreamKeyForm::hasSetupPage() const
{
    return _connector && _connector->preset().setupPage.has_value();
}

bool StreamKeyForm::hasDefaultServer() const
{
    return _connector && _connector->preset().server.has_value();
}

QString StreamKeyForm::label() const
{
    return _connector ? _connector->label().value_or(QString()) : QString();
}

QString StreamKeyForm::displayName() const
{
    return _connector ? _connector->displayName() : QString();
}

void StreamKeyForm::save(const QString &key, const QString &label, const QString &server)
{
    if (_saving || !_connector)
        return;
    // A preset with its own server gets no server at all, so the typed address is ignored.
    detach(_save(key, label, hasDefaultServer() ? std::nullopt : std::optional(server)), QStringLiteral("app"),
           QStringLiteral("saving a stream key"));
}

void StreamKeyForm::abandon()
{
    // Bumping the generation makes any save in flight stale: it will no longer change error or
    // emit an outcome.
    ++_generation;
    _setSaving(false);
}

QString StreamKeyForm::peek(const QString &key)
{
    const QString trimmed = key.trimmed();
    // A 12-character key shows 12 bullets, and a 30-character key shows an ellipsis and its last 4
    // characters; padding is trimmed before the length is counted.
    if (trimmed.size() < kPeekMinLength)
        return QString(trimmed.size(), QChar(0x2022));
    return QChar(0x2026) + trimmed.right(kPeekShown);
}

QCoro::Task<> StreamKeyForm::_save(QString key, std::optional<QString> label, std::optional<QString> server)
{
    // This save's number, compared after each await to see whether an abandon or another save came
    // since.
    const quint64 job = ++_generation;
    // Guards against the form being destroyed while the coroutine is suspended.
    const QPointer<StreamKeyForm> self(this);
    // The connector is copied, so a later setConnector doesn't redirect this save.
    const QPointer<CustomRtmpConnector> connector = _connector;
    _setSaving(true);
    _setError(QString());

    Result<void> result = co_await connector->save(std::move(key), std::move(label), std::move(server));
    if (!self || job != _generation)
        co_return;
    // Stale saves returned just above; this covers a current save whose connector was destroyed.
    if (!connector) {
        // The destination went away while it saved: there is nothing left to answer for.
        _setSaving(false);
        co_return;
    }
    if (result && _keep) {
        _keeping = true;
        // The keep result replaces the save result, so a refused listing fails the whole save.
        result = co_await _keep(connector);
        if (!self)
            co_return;
        // kept is emitted even when the save went stale meanwhile, so settled still wakes; the
        // generation is checked only after it.
        _keeping = false;
        emit kept();
        if (job != _generation)
            co_return;
    }
    // The error stays until clearError or the next save clears it, and saving ends so the user can
    // retry.
    if (!result) {
        _setError(result.error().message);
        _setSaving(false);
        emit failed(result.error().message);
        co_return;
    }
    // Said once the destination is kept: one that was refused was never configured.
    Log::i(QStringLiteral("rtmp"), connector->id() + QStringLiteral(" (") + connector->kind()
                                       + QStringLiteral(") configured for ") + QUrl(connector->url().value_or(QString())).host());
    // Stays saving: the dialog closes now.
    emit saved();
}

QCoro::Task<> StreamKeyForm::settled()
{
    const QPointer<StreamKeyForm> self(this);
    // Loops because another save may start listing before this one wakes; it returns at once when
    // nothing is listing or the form is gone.
    while (self && _keeping) {
        // Subscribes to kept before suspending, so the signal can't be missed.
        auto ended = nextSignal(this, &StreamKeyForm::kept);
        co_await ended;
    }
}

void StreamKeyForm::_setSaving(bool saving)
{
    if (saving == _saving)
        return;
    _saving = saving;
    emit savingChanged();
}

void StreamKeyForm::_setError(const QString &error)
{
    if (error == _error)
        return;
    _error = error;
    emit errorChanged();
}

} // namespace beamup
