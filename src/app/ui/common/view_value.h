#pragma once

#include <utility>

namespace beamup {

// Keeps `value` in `held` and, when it differs from what was held, tells the listeners of that
// one value through the view's `changed` signal.
template <typename View, typename T>
void updateValue(View *view, T &held, T value, void (View::*changed)())
{
    if (held == value)
        return;
    held = std::move(value);
    emit(view->*changed)();
}

} // namespace beamup
