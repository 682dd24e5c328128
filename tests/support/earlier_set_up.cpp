/*
 * Writes the state a returning user would have stored, through the program's own stores: for each
 * destination a custom RTMP connector saves key, label and server, and then the settings store
 * gets the saved destinations, the enabled set, the title, devices, recording and welcome flags.
 * storeWelcomeSeen instead writes the settings file by hand, and the one-destination form just
 * wraps the list form.
 */
#include "earlier_set_up.h"

#include "rtmp_ingest_peer.h"
#include "task_await.h"

#include "core/clock.h"
#include "models/capture_device.h"
#include "models/destination_preset.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

namespace beamup::test {

bool storeEarlierSetUp(const QList<IngestKey> &destinations, const QString &title, bool record)
{
    std::unique_ptr<SettingsStore> settings = await(SettingsStore::open());
    if (!settings) {
        qWarning("settings can't be opened");
        return false;
    }
    SecureStore secure;
    QList<SavedDestination> saved;
    QSet<QString> enabled;
    for (const IngestKey &destination : destinations) {
        // Each connector gets a new id made from the current time.
        CustomRtmpConnector connector(CustomRtmpConnector::newId(Clock::system().sinceEpoch()), DestinationPreset::other(), secure,
                                      Clock::system());
        const QString url = destination.ingest->publishUrl(destination.streamKey);
        const QString server = url.left(url.lastIndexOf(u'/'));
        // A lone destination is labelled "Local ingest"; several are numbered from 1 in order, the
        // second being "Local ingest 2".
        const QString label = destinations.size() == 1 ? QStringLiteral("Local ingest")
                                                       : QStringLiteral("Local ingest %1").arg(saved.size() + 1);
        const Result<void> stored = await(connector.save(destination.streamKey, label, server));
        if (!stored) {
            qWarning("destination not saved: %s", qPrintable(stored.error().toString()));
            return false;
        }
        // save's result can come while the connector still saves; waiting on saving() keeps it
        // alive until then, as it is destroyed at the end of each iteration.
        if (!QTest::qWaitFor([&] { return !connector.saving(); })) {
            qWarning("destination still saving");
            return false;
        }
        saved.append({connector.id(), connector.kind()});
        enabled.insert(connector.id());
    }
    await(settings->setCustomDestinations(saved));
    await(settings->setEnabledDestinations(enabled));
    await(settings->setLastTitle(title));
    await(settings->setCameraId(CaptureDevice::testPicture().id()));
    await(settings->setMicId(CaptureDevice::silence().id()));
    await(settings->setRecordEnabled(record));
    await(settings->setWelcomeSeen());
    return true;
}

bool storeWelcomeSeen(const QString &home)
{
    // The settings folder under HOME's .local/share, where settings.json gets only the welcome
    // flag.
    const QString support = QDir(home).filePath(QStringLiteral(".local/share/com.skelbrook/Beamup"));
    QFile settings(QDir(support).filePath(QStringLiteral("settings.json")));
    // Any failing step, making the folder, opening, writing or flushing, gives this one warning.
    if (!QDir().mkpath(support) || !settings.open(QIODevice::WriteOnly) || settings.write(R"({"welcome.seen": true})") < 0
        || !settings.flush()) {
        qWarning("settings can't be written in %s", qPrintable(support));
        return false;
    }
    return true;
}

bool storeEarlierSetUp(const RtmpIngestPeer &ingest, const QString &streamKey, const QString &title, bool record)
{
    return storeEarlierSetUp({{&ingest, streamKey}}, title, record);
}

} // namespace beamup::test
