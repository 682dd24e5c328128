#pragma once

#include "core/clock.h"
#include "services/platforms/device_code_poll.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace beamup {

// The device login under way at one connector, if any. A login begun replaces the one under way,
// which then ends as cancelled, as it does when the user cancels or the connector goes. The
// sign-in flow holds its login while it runs and asks after every wait whether it is still the
// current one; once the flow has ended, none is under way.
class DeviceLogin {
public:
    DeviceLogin(Clock &clock, std::chrono::seconds slowDownStep);
    // Cancels the login under way.
    ~DeviceLogin();
    DeviceLogin(const DeviceLogin &) = delete;
    DeviceLogin &operator=(const DeviceLogin &) = delete;

    // Begins a new login and cancels the one under way.
    [[nodiscard]] std::shared_ptr<DeviceCodePoll> begin();
    // `login` is the one begun last.
    [[nodiscard]] bool isCurrent(const std::shared_ptr<DeviceCodePoll> &login) const;
    // Cancels the login under way, if any.
    void cancel();

    // Logs under `tag` how a sign-in ended when it didn't succeed: its sentence and the kind of
    // failure, which the connectors word without tokens or codes; a cancelled one as such.
    static void logEnd(const QString &tag, const Result<void> &result);

    // An ask that hands `code` to `owner`'s `poll` while the owner lives; once it is gone, the
    // login ends as cancelled.
    template <typename Owner>
    [[nodiscard]] static DeviceCodePoll::Ask askOf(QPointer<Owner> owner,
                                                   QCoro::Task<DeviceCodePoll::Answer> (Owner::*poll)(QString),
                                                   QString code)
    {
        return [owner, poll, code] { return owner ? (owner.data()->*poll)(code) : _ownerGone(); };
    }

private:
    [[nodiscard]] static QCoro::Task<DeviceCodePoll::Answer> _ownerGone();

    Clock &_clock;
    std::chrono::seconds _slowDownStep;
    // Held by the sign-in flow that runs it, so it expires when that flow ends.
    std::weak_ptr<DeviceCodePoll> _current;
};

} // namespace beamup
