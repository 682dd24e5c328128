#pragma once

#include <QString>

namespace beamup::test {

class RtmpIngestPeer;

// What a user who set one stream-key destination up in an earlier run has stored: the destination
// pointed at this local ingest under this key and switched on, the test picture and silence as
// camera and microphone, the title, the recording as asked, and the welcome page seen. HOME must
// already be the test's folder. False (with a warning) when a store refuses.
[[nodiscard]] bool storeEarlierSetUp(const RtmpIngestPeer &ingest, const QString &streamKey, const QString &title,
                                     bool record);

} // namespace beamup::test
