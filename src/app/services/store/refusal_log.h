#pragma once

namespace beamup {

// Who writes a change that a store refused into the log. By default the store does, so that a
// refusal nobody looks at is still told. A caller that tells the user and knows what the change
// was for (which destination, say) takes it over: it logs the store's error once, with that, and
// the store logs nothing of it.
enum class RefusalLog { byStore, byCaller };

} // namespace beamup
