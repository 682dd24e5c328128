#pragma once

#include <QList>
#include <QString>

namespace beamup::test {

class RtmpIngestPeer;

// A stream-key destination: a local ingest and the key to publish under.
struct IngestKey {
    const RtmpIngestPeer *ingest = nullptr;
    QString streamKey;
};

// What a user who set stream-key destinations up in an earlier run has stored: each destination
// pointed at its local ingest under its key and switched on, the test picture and silence as
// camera and microphone, the title, the recording as asked, and the welcome page seen. HOME must
// already be the test's folder. False (with a warning) when a store refuses.
[[nodiscard]] bool storeEarlierSetUp(const QList<IngestKey> &destinations, const QString &title, bool record);
// The welcome page seen, and nothing else, in the settings of a program run with `home` as its
// HOME: its start shows the main screen. False (with a warning) when the file can't be written.
[[nodiscard]] bool storeWelcomeSeen(const QString &home);
// The same with one destination.
[[nodiscard]] bool storeEarlierSetUp(const RtmpIngestPeer &ingest, const QString &streamKey, const QString &title,
                                     bool record);

} // namespace beamup::test
