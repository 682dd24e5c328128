#pragma once

#include "platform/sleep_inhibitor.h"

#include <functional>
#include <memory>

namespace beamup {

// Keeps the PC and its display awake while a broadcast runs: the live engine holds the request
// when the encoder has started and releases it when the broadcast has finished. Both calls are
// made on the event loop, return at once and never fail; where nothing can keep the PC awake,
// each call logs a warning and the broadcast goes on.
class KeepAwake {
public:
    // Finds the system's inhibitor, or fails with the reason there is none.
    using Resolver = std::function<Result<std::unique_ptr<SleepInhibitor>>()>;

    explicit KeepAwake(Resolver resolver);
    KeepAwake(const KeepAwake &) = delete;
    KeepAwake &operator=(const KeepAwake &) = delete;

    // Keeps the PC and the display awake; does nothing when already held.
    void hold();
    // Lets the PC sleep again; does nothing when not held.
    void release();

    [[nodiscard]] bool held() const { return _held; }

private:
    // The inhibitor, found on first use; after a failure the next call tries again.
    [[nodiscard]] SleepInhibitor *_resolve();

    Resolver _resolver;
    std::unique_ptr<SleepInhibitor> _function;
    bool _held = false;
};

} // namespace beamup
