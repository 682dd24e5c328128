#include "earlier_set_up.h"

#include "rtmp_ingest_peer.h"
#include "task_await.h"

#include "core/clock.h"
#include "models/capture_device.h"
#include "models/destination_preset.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"

#include <QTest>

namespace beamup::test {

bool storeEarlierSetUp(const RtmpIngestPeer &ingest, const QString &streamKey, const QString &title, bool record)
{
    std::unique_ptr<SettingsStore> settings = await(SettingsStore::open());
    if (!settings) {
        qWarning("settings can't be opened");
        return false;
    }
    SecureStore secure;
    CustomRtmpConnector destination(CustomRtmpConnector::newId(Clock::system().sinceEpoch()), DestinationPreset::other(), secure,
                                    Clock::system());
    const QString server = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(ingest.port());
    const Result<void> saved = await(destination.save(streamKey, QStringLiteral("Local ingest"), server));
    if (!saved) {
        qWarning("destination not saved: %s", qPrintable(saved.error().toString()));
        return false;
    }
    if (!QTest::qWaitFor([&] { return !destination.saving(); })) {
        qWarning("destination still saving");
        return false;
    }
    await(settings->setCustomDestinations({{destination.id(), destination.kind()}}));
    await(settings->setEnabledDestinations({destination.id()}));
    await(settings->setLastTitle(title));
    await(settings->setCameraId(CaptureDevice::testPicture().id()));
    await(settings->setMicId(CaptureDevice::silence().id()));
    await(settings->setRecordEnabled(record));
    await(settings->setWelcomeSeen());
    return true;
}

} // namespace beamup::test
