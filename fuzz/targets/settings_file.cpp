// The settings file as an earlier run, another version or a damaged disk left it, read as the
// program starts, every setting looked at.

#include "fuzz_target.h"

#include "models/overlay_style.h"
#include "services/store/settings_store.h"
#include "finished.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace beamup::fuzz {

namespace {

// Writes the input byte for byte as the settings file in a fresh folder, opens the store on that
// folder, then reads every getter once and decodes the stored overlay JSON with
// OverlayStyle::decode; results are dropped with (void), so a run fails only by crashing or by
// what finished does with the open result.
void run(QByteArrayView input)
{
    // The const QTemporaryDir lives until run returns and is then removed, so each run's folder
    // holds only the file written here.
    const QTemporaryDir folder;
    // The name comes from SettingsStore::kFileName, so the store opens exactly the file written
    // here and no other.
    QFile file(folder.filePath(QString::fromLatin1(SettingsStore::kFileName)));
    // A failed open or short write stops the program with qFatal rather than fuzzing a partial
    // file; an empty input writes 0 of 0 bytes, passes the check and leaves an empty file.
    if (!file.open(QIODevice::WriteOnly) || file.write(input.data(), input.size()) != input.size())
        qFatal("the settings file can't be written");
    // Closed before the store opens the same path, so every written byte is on disk when the store
    // reads it.
    file.close();
    const std::unique_ptr<SettingsStore> store = finished(SettingsStore::open(folder.path()));
    (void)store->welcomeDue();
    (void)store->cameraId();
    (void)store->micId();
    (void)store->netMicId();
    (void)store->networkCameras();
    (void)store->qualityId();
    (void)store->encoderChoice();
    (void)store->enabledDestinations();
    (void)store->customDestinations();
    (void)store->bondingEnabled();
    (void)store->recordEnabled();
    (void)store->privateTest();
    (void)store->lastTitle();
    (void)OverlayStyle::decode(store->overlayJson());
    (void)store->gpsSource();
    (void)store->problem();
    (void)store->notice();
}

// A camera with every field set, used as the seed's only network camera and as the template each
// manyEntries camera is copied from.
NetworkCamera gate()
{
    return {.id = QStringLiteral("cam-1"),
            .name = QStringLiteral("Gate"),
            .brandId = QStringLiteral("reolink"),
            .host = QStringLiteral("192.168.1.20"),
            .path = QStringLiteral("h264Preview_01_main"),
            .user = QStringLiteral("admin"),
            .hasAudio = true,
            .mac = QStringLiteral("3c-84-6a-01-02-03")};
}

// A file of many cameras and many destinations, each of its own id, name, address and MAC.
QByteArray manyEntries(qsizetype size)
{
    // Both arrays grow one entry per loop turn, so they always hold the same count.
    QJsonArray cameras;
    QJsonArray destinations;
    // bytes is an estimate: each camera's encoded length plus a fixed 40, so the finished file
    // only approaches size rather than matching it.
    for (qsizetype bytes = 0; bytes < size;) {
        NetworkCamera camera = gate();
        // The camera's index, taken before it is appended, so ids, names and destination ids never
        // repeat.
        const QString n = QString::number(cameras.size());
        camera.id = QStringLiteral("cam-") + n;
        camera.name = QStringLiteral("Gate ") + n;
        camera.host = QStringLiteral("10.%1.%2.%3").arg(cameras.size() >> 16 & 255).arg(cameras.size() >> 8 & 255).arg(cameras.size() & 255);
        // The same three bytes as two-digit hex, e.g. index 300 gives 3c-84-6a-00-01-2c.
        camera.mac = QStringLiteral("3c-84-6a-%1-%2-%3")
                         .arg(cameras.size() >> 16 & 255, 2, 16, QChar(u'0'))
                         .arg(cameras.size() >> 8 & 255, 2, 16, QChar(u'0'))
                         .arg(cameras.size() & 255, 2, 16, QChar(u'0'));
        // The encoded camera is stored as a JSON string, not as a nested object.
        const QString encoded = camera.encode();
        bytes += encoded.size() + 40;
        cameras.append(encoded);
        destinations.append(SavedDestination{QStringLiteral("custom-") + n, QStringLiteral("rtmp")}.encode());
    }
    // Only the two list keys are present, so every other setting is read from its absence.
    return QJsonDocument(QJsonObject{{QStringLiteral("device.networkCameras"), cameras},
                                     {QStringLiteral("destinations.custom"), destinations}})
        .toJson(QJsonDocument::Compact);
}

// A file of every setting, written by the store itself.
QList<QByteArray> seeds()
{
    // The store writes this folder's file itself, so the first seed is in exactly the format the
    // store produces.
    const QTemporaryDir folder;
    {
        // The block ends the store's life before the file is read back below.
        const std::unique_ptr<SettingsStore> store = finished(SettingsStore::open(folder.path()));
        finished(store->setWelcomeSeen());
        finished(store->setCameraId(QStringLiteral("video=USB Camera")));
        finished(store->setMicId(QStringLiteral("audio=Microphone (USB)")));
        finished(store->setNetMicId(QStringLiteral("cam-1")));
        finished(store->setNetworkCameras({gate()}));
        finished(store->setQualityId(QStringLiteral("1080p30")));
        finished(store->setEncoderChoice({QStringLiteral("h264_nvenc"), QStringLiteral("5.1.6")}));
        finished(store->setEnabledDestinations({QStringLiteral("youtube"), QStringLiteral("custom-1")}));
        finished(store->setCustomDestinations({{QStringLiteral("custom-1"), QStringLiteral("rtmp")}}));
        finished(store->setBondingEnabled(true));
        finished(store->setRecordEnabled(true));
        finished(store->setPrivateTest(true));
        finished(store->setLastTitle(QStringLiteral("Evening ride ✨")));
        finished(store->setOverlayJson(QStringLiteral(R"({"name":"x","corners":{"topLeft":"clock"}})")));
        finished(store->setGpsSource(QStringLiteral("COM3")));
    }
    // Reads what the store left on disk; if it can't be opened the first seed is an empty byte
    // array.
    QFile file(folder.filePath(QString::fromLatin1(SettingsStore::kFileName)));
    // Besides the store's own file: an empty object, known keys holding values of the wrong type,
    // and a top-level array where an object belongs.
    return {file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), "{}",
            R"({"bonding.enabled": "no", "record.enabled": true, "device.camera": 5})", "[\"private-title-12345\"]"};
}

// One growth case, manyEntries, is measured up to kLargestInput bytes against kUiFrameAim, the
// same aim the target itself is held to.
const FuzzRegistration registration{{.name = QStringLiteral("settings_file"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("many cameras and destinations"),
                                                 .make = manyEntries,
                                                 .budget = Budget{.size = kLargestInput, .aim = kUiFrameAim}}},
                                     .aim = kUiFrameAim}};

} // namespace

} // namespace beamup::fuzz
