#include "fake_connector.h"

namespace beamup::test {

FakeConnector::FakeConnector(QString kind, QString displayName, QObject *parent)
    : PlatformConnector(parent)
    , _kind(std::move(kind))
    , _displayName(std::move(displayName))
{
    _notifyChanges();
}

QCoro::Task<Result<void>> FakeConnector::connect()
{
    co_return Err::of(QStringLiteral("Not here."));
}

QCoro::Task<> FakeConnector::restore()
{
    co_return;
}

QCoro::Task<> FakeConnector::disconnect()
{
    co_return;
}

QCoro::Task<Result<BroadcastStart>> FakeConnector::beginBroadcast(BroadcastInfo)
{
    co_return Err::of(QStringLiteral("Not here."));
}

QCoro::Task<Result<void>> FakeConnector::confirmLive()
{
    co_return Err::of(QStringLiteral("Not here."));
}

QCoro::Task<> FakeConnector::endBroadcast()
{
    co_return;
}

void FakeConnector::setPrompt(std::optional<AuthPrompt> prompt)
{
    if (prompt == _prompt)
        return;
    _prompt = std::move(prompt);
    emit authPromptChanged();
}

void FakeConnector::setDisplayName(QString name)
{
    _displayName = std::move(name);
    _notifyChanges();
}

} // namespace beamup::test
