#include "prompt_connector.h"

namespace beamup::test {

PromptConnector::PromptConnector(QString kind, QString displayName, QObject *parent)
    : PlatformConnector(parent)
    , _kind(std::move(kind))
    , _displayName(std::move(displayName))
{
    _notifyChanges();
}

QCoro::Task<Result<void>> PromptConnector::connect()
{
    co_return Err::of(QStringLiteral("Not here."));
}

QCoro::Task<> PromptConnector::restore()
{
    co_return;
}

QCoro::Task<> PromptConnector::disconnect()
{
    co_return;
}

QCoro::Task<Result<BroadcastStart>> PromptConnector::beginBroadcast(BroadcastInfo)
{
    co_return Err::of(QStringLiteral("Not here."));
}

QCoro::Task<Result<void>> PromptConnector::confirmLive()
{
    co_return Err::of(QStringLiteral("Not here."));
}

QCoro::Task<> PromptConnector::endBroadcast()
{
    co_return;
}

void PromptConnector::setPrompt(std::optional<AuthPrompt> prompt)
{
    if (prompt == _prompt)
        return;
    _prompt = std::move(prompt);
    emit authPromptChanged();
}

void PromptConnector::setDisplayName(QString name)
{
    _displayName = std::move(name);
    _notifyChanges();
}

} // namespace beamup::test
