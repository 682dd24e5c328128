#pragma once

#include "services/platforms/platform_connector.h"

namespace beamup::test {

// A destination whose name and sign-in prompt the test sets; it never talks to a service.
class PromptConnector final : public PlatformConnector {
    Q_OBJECT

public:
    PromptConnector(QString kind, QString displayName, QObject *parent = nullptr);

    [[nodiscard]] QString id() const override { return _kind; }
    [[nodiscard]] QString kind() const override { return _kind; }
    [[nodiscard]] QString displayName() const override { return _displayName; }
    [[nodiscard]] std::optional<QString> accountLabel() const override { return std::nullopt; }
    [[nodiscard]] ConnectionStatus status() const override { return ConnectionStatus::connecting; }
    [[nodiscard]] std::optional<AuthPrompt> authPrompt() const override { return _prompt; }

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

    void setPrompt(std::optional<AuthPrompt> prompt);
    void setDisplayName(QString name);

private:
    QString _kind;
    QString _displayName;
    std::optional<AuthPrompt> _prompt;
};

} // namespace beamup::test
