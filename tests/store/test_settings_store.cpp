/*
 * Tests the settings store: its defaults, which stored keys end the welcome, how lists and
 * destination entries decode, how a damaged or wrongly typed file is kept aside, how failed writes
 * are logged and reported, and how rapid changes are gathered into fewer writes. Each test makes
 * its own folders and opens stores with openStore, often a second time, to see what a later run
 * would read. The log is reset before each test, and a test takes a mark from Log::total before
 * the step it checks, so logSince counts only that step's lines. For the cross-process test, the
 * binary starts itself again with "--child". main then runs runChild instead of the test suite,
 * and the child reports its values on stdout behind the kReport marker.
 */
#include "core/log.h"
#include "services/store/settings_store.h"
#include "fake_clock.h"
#include "file_size_limit.h"
#include "ordinary_user.h"
#include "test_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <cstdio>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace beamup;

namespace {

// The marker of the lines a child process reports on; the log writes to the same output.
constexpr const char *kReport = "REPORT ";

// Blocks until the open coroutine finishes and hands the caller sole ownership of the store. Each
// call opens a separate store on the folder, so a test can check what a fresh start would read
// from the file.
std::unique_ptr<SettingsStore> openStore(const QString &folder)
{
    return QCoro::waitFor(SettingsStore::open(folder));
}

// A file that can't be opened reads as empty bytes, so a missing file and an empty file compare
// alike.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, so a test can place a file in a folder that does not exist yet. A
// failed QVERIFY here returns only from this helper: the failure is recorded and the calling test
// goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The permission bits of a file or folder.
int modeOf(const QString &path)
{
    // Zeroed so no stale bits are read. A path that can't be stat'ed gives -1, which never equals
    // the modes the tests expect, so a missing path fails the comparison.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The 0777 mask drops the file type and the special bits. For example, a folder whose st_mode
    // is 040700 gives 0700.
    return static_cast<int>(info.st_mode & 0777);
}

QJsonObject storedObject(const QString &path)
{
    // Bytes that don't parse, or parse to something other than an object, give an empty object, so
    // contains() checks read false instead of failing.
    return QJsonDocument::fromJson(readAll(path)).object();
}

// What the user is told while settings can't be saved: why, and where.
QString cannotSave(const QString &because)
{
    // Built the same way for every comparison with problem() and with a setter's error message, so
    // only the reason and the path vary from test to test.
    return QStringLiteral("Beamup can't save your settings or destinations, because ") + because;
}

QStringList logSince(qint64 mark, const QString &tag = QStringLiteral("settings"))
{
    // Only lines tagged "[tag]" written after the mark are kept. The default tag "settings"
    // matches lines such as "ERROR [settings] ...".
    return Log::since(mark).filter(QStringLiteral("[") + tag + QStringLiteral("]"));
}

// Only the id and the host vary, and the name is derived from the id, so two cameras with
// different ids encode differently and list order can be checked by id.
NetworkCamera camera(const QString &id, const QString &host)
{
    NetworkCamera c;
    c.id = id;
    c.name = QStringLiteral("Porch ") + id;
    c.brandId = QStringLiteral("tapo");
    c.host = host;
    c.path = QStringLiteral("stream1");
    c.user = QStringLiteral("viewer");
    c.hasAudio = true;
    return c;
}

// Counts the times a new settings file took the old one's place in a folder: each write of the
// store renames its new file in.
class FileReplacements {
public:
    // The non-blocking descriptor keeps count() from waiting. IN_MOVED_TO on the folder reports
    // each name renamed into it, which is how a write puts its new file in place. If inotify_init1
    // fails, _fd is negative and isActive reports it.
    explicit FileReplacements(const QString &folder)
        : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~FileReplacements() { ::close(_fd); }
    FileReplacements(const FileReplacements &) = delete;
    FileReplacements &operator=(const FileReplacements &) = delete;

    // Tests check this before relying on count(), because a failed watch would read as zero
    // replacements.
    [[nodiscard]] bool isActive() const { return _fd >= 0; }

    // The replacements of "settings.json" since the last call.
    int count()
    {
        int replaced = 0;
        // Aligned like inotify_event, so the reinterpret_cast below reads an aligned header.
        alignas(inotify_event) char buffer[4096];
        // Reads until read returns 0 or -1; on a non-blocking descriptor with nothing queued, read
        // returns -1. More than one read is made when the queued events exceed the buffer.
        for (ssize_t got; (got = ::read(_fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // Only named events for the settings file are counted, so renames of other files
                // into the folder are ignored.
                if (event->len > 0 && qstrcmp(event->name, SettingsStore::kFileName) == 0)
                    ++replaced;
                // Each record is a fixed header followed by len bytes of name and padding. For a
                // len of 16, the cursor moves on by sizeof(inotify_event) + 16.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return replaced;
    }

private:
    // Owned by this object and closed once in the destructor; copying is deleted so the descriptor
    // can't be closed twice.
    int _fd;
};

// What a child process writes, and what the parent then expects to read back.
void writeSample(SettingsStore &store)
{
    // Each setter is awaited before the next, so every change has been written by the time this
    // returns. Bonding and recording are set to the opposite of their fresh defaults, and the
    // title holds a non-ASCII character, so a value that fell back to its default or lost its
    // encoding shows up in the comparison.
    QCoro::waitFor(store.setCameraId(QStringLiteral("video=Cam Link 4K")));
    QCoro::waitFor(store.setMicId(QStringLiteral("audio=Mic")));
    QCoro::waitFor(store.setNetworkCameras({camera(QStringLiteral("a1b2c3d4e5f6"), QStringLiteral("192.168.1.20"))}));
    QCoro::waitFor(store.setQualityId(QStringLiteral("hd720")));
    QCoro::waitFor(store.setEnabledDestinations({QStringLiteral("youtube"), QStringLiteral("custom-1")}));
    QCoro::waitFor(store.setCustomDestinations({SavedDestination{QStringLiteral("custom-1"), QStringLiteral("kick")}}));
    QCoro::waitFor(store.setBondingEnabled(false));
    QCoro::waitFor(store.setRecordEnabled(true));
    QCoro::waitFor(store.setPrivateTest(true));
    QCoro::waitFor(store.setLastTitle(QStringLiteral("Storm chase ⛈")));
    QCoro::waitFor(store.setOverlayJson(QStringLiteral("{\"name\":\"x\"}")));
    QCoro::waitFor(store.setGpsSource(QStringLiteral("serial:/dev/ttyACM0")));
    QCoro::waitFor(store.setWelcomeSeen());
}

QString yesNo(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Every value of the store as one line of text per key.
QStringList describe(SettingsStore &store)
{
    // Cameras and custom destinations keep their stored order, so a change of order changes the
    // line.
    QStringList cameras;
    for (const NetworkCamera &c : store.networkCameras())
        cameras.append(c.encode());
    // The enabled set is copied and sorted because QSet iteration order can differ from process to
    // process; sorting lets two processes print equal lines.
    QStringList enabled(store.enabledDestinations().begin(), store.enabledDestinations().end());
    enabled.sort();
    QStringList custom;
    for (const SavedDestination &d : store.customDestinations())
        custom.append(d.encode());
    return {
        QStringLiteral("welcomeDue=%1").arg(yesNo(store.welcomeDue())),
        QStringLiteral("camera=%1").arg(store.cameraId().value_or(QStringLiteral("<none>"))),
        QStringLiteral("mic=%1").arg(store.micId().value_or(QStringLiteral("<none>"))),
        QStringLiteral("netMic=%1").arg(store.netMicId().value_or(QStringLiteral("<none>"))),
        QStringLiteral("cameras=%1").arg(cameras.join(u',')),
        QStringLiteral("quality=%1").arg(store.qualityId().value_or(QStringLiteral("<none>"))),
        QStringLiteral("enabled=%1").arg(enabled.join(u',')),
        QStringLiteral("custom=%1").arg(custom.join(u',')),
        QStringLiteral("bonding=%1").arg(yesNo(store.bondingEnabled())),
        QStringLiteral("record=%1").arg(yesNo(store.recordEnabled())),
        QStringLiteral("privateTest=%1").arg(yesNo(store.privateTest())),
        QStringLiteral("title=%1").arg(store.lastTitle()),
        QStringLiteral("overlay=%1").arg(store.overlayJson().value_or(QStringLiteral("<none>"))),
        QStringLiteral("gps=%1").arg(store.gpsSource().value_or(QStringLiteral("<none>"))),
        QStringLiteral("device=%1").arg(store.logDevice()),
    };
}

// The second process: "write FOLDER" stores the sample, "read FOLDER" reports every value.
int runChild(const QString &action, const QString &folder)
{
    // Opens the folder named on the command line. A "write" action prints nothing, so the parent
    // expects an empty report.
    auto store = openStore(folder);
    if (action == u"write") {
        writeSample(*store);
        return 0;
    }
    // Each line gets the kReport marker so the parent can pick it out of the same output the log
    // writes to.
    for (const QString &line : describe(*store))
        std::printf("%s%s\n", kReport, line.toUtf8().constData());
    return 0;
}

QStringList runChildProcess(const QString &action, const QString &folder)
{
    QProcess child;
    // Starts this same binary again. main sees "--child" as the first of exactly three arguments
    // and runs runChild instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), action, folder});
    // Waits up to 30 seconds. A timeout or a non-zero exit returns a one-line list beginning
    // "child failed:" with the child's stderr, so the caller's comparison fails and shows why.
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return {QStringLiteral("child failed: ") + QString::fromUtf8(child.readAllStandardError())};
    QStringList report;
    // Lines without the marker, such as log lines, are dropped, and the marker is cut from the
    // rest.
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(kReport))
            report.append(QString::fromUtf8(line.mid(qstrlen(kReport))));
    }
    return report;
}

} // namespace

// QTest runs each private slot as a test, with init before each one. Slots ending in _data supply
// the rows for the test of the same name.
class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    // Resets the log before every test, so each test's marks and line counts start from a known
    // point.
    void init() { Log::resetForTests(nullptr, true); }

    void freshDefaults()
    {
        test::TestFolders folders;
        // The mark is taken before opening, so the single "no settings file yet" line written by
        // open is the one counted.
        const qint64 mark = Log::total();
        auto store = openStore(folders.support());
        QVERIFY(store->welcomeDue());
        QVERIFY(store->bondingEnabled());
        QVERIFY(!store->recordEnabled());
        QVERIFY(!store->privateTest());
        QCOMPARE(store->lastTitle(), QString(""));
        QVERIFY(store->enabledDestinations().isEmpty());
        QVERIFY(store->customDestinations().isEmpty());
        QVERIFY(store->networkCameras().isEmpty());
        QCOMPARE(store->cameraId(), std::nullopt);
        QCOMPARE(store->micId(), std::nullopt);
        QCOMPARE(store->netMicId(), std::nullopt);
        QCOMPARE(store->qualityId(), std::nullopt);
        QCOMPARE(store->overlayJson(), std::nullopt);
        QCOMPARE(store->gpsSource(), std::nullopt);
        QCOMPARE(logSince(mark).size(), 1);
        QVERIFY(logSince(mark).first().contains(QStringLiteral("no settings file yet")));
        // Opening writes nothing.
        QVERIFY(!QFile::exists(store->filePath()));
    }

    void welcomeDue_data()
    {
        // The rows show that a welcome is due unless welcome.seen is true or the file holds any of
        // device.camera, destinations.enabled, destinations.custom or broadcast.lastTitle. These
        // keys count even when empty or of the wrong type. A microphone or the bonding switch
        // alone does not count.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("due");
        QTest::newRow("empty") << QByteArray("{}") << true;
        QTest::newRow("seen") << QByteArray(R"({"welcome.seen": true})") << false;
        QTest::newRow("seen false") << QByteArray(R"({"welcome.seen": false})") << true;
        QTest::newRow("camera chosen") << QByteArray(R"({"device.camera": "video=x"})") << false;
        QTest::newRow("destinations switched") << QByteArray(R"({"destinations.enabled": []})") << false;
        QTest::newRow("custom destinations") << QByteArray(R"({"destinations.custom": []})") << false;
        QTest::newRow("empty title") << QByteArray(R"({"broadcast.lastTitle": ""})") << false;
        QTest::newRow("title of the wrong type") << QByteArray(R"({"broadcast.lastTitle": 3})") << false;
        QTest::newRow("a microphone alone") << QByteArray(R"({"device.mic": "audio=x"})") << true;
        QTest::newRow("bonding alone") << QByteArray(R"({"bonding.enabled": false})") << true;
    }
    void welcomeDue()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, due);
        test::TestFolders folders;
        // The file is written directly, not through a store, so the store meets it only when it
        // opens.
        writeFile(QDir(folders.support()).filePath(QStringLiteral("settings.json")), file);
        QCOMPARE(openStore(folders.support())->welcomeDue(), due);
    }

    void emptyTitleCountsAsUse()
    {
        test::TestFolders folders;
        auto store = openStore(folders.support());
        // A null title is still a title the user set, so it ends the welcome.
        QCoro::waitFor(store->setLastTitle(QString()));
        QVERIFY(!store->welcomeDue());
        // The key is written even though its value is empty, which is why the reopened store on
        // the next line also finds the welcome done.
        QVERIFY(storedObject(store->filePath()).contains(QStringLiteral("broadcast.lastTitle")));
        QVERIFY(!openStore(folders.support())->welcomeDue());
    }

    void noneRemovesTheKey()
    {
        test::TestFolders folders;
        auto store = openStore(folders.support());
        QCoro::waitFor(store->setCameraId(QStringLiteral("video=x")));
        QCoro::waitFor(store->setGpsSource(QStringLiteral("pc")));
        QCOMPARE(store->cameraId(), QStringLiteral("video=x"));
        // Setting nullopt removes the key from the file instead of storing an empty value. The GPS
        // source is stored under "overlay.gps".
        QCoro::waitFor(store->setCameraId(std::nullopt));
        QCoro::waitFor(store->setGpsSource(std::nullopt));
        QCOMPARE(store->cameraId(), std::nullopt);
        const QJsonObject stored = storedObject(store->filePath());
        QVERIFY(!stored.contains(QStringLiteral("device.camera")));
        QVERIFY(!stored.contains(QStringLiteral("overlay.gps")));
        QCOMPARE(openStore(folders.support())->cameraId(), std::nullopt);
    }

    void savedDestinationDecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("kind");
        // A decoded entry splits at the first bar. For "a|b|c" this gives id "a" and kind "b|c".
        // An empty id or a missing bar gives no value, while an empty kind is allowed.
        QTest::newRow("id and kind") << "abc|custom" << true << "abc" << "custom";
        QTest::newRow("empty kind") << "abc|" << true << "abc" << "";
        QTest::newRow("more bars") << "a|b|c" << true << "a" << "b|c";
        QTest::newRow("no id") << "|custom" << false << "" << "";
        QTest::newRow("no bar") << "abc" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
    }
    void savedDestinationDecode()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, id);
        QFETCH(QString, kind);
        const auto decoded = SavedDestination::decode(text);
        QCOMPARE(decoded.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(decoded->id, id);
        QCOMPARE(decoded->kind, kind);
        // Valid rows must encode back to the same text; for example, "abc|" keeps its trailing
        // bar.
        QCOMPARE(decoded->encode(), text);
    }

    // Entries that don't decode are skipped, quietly, and the others keep their order.
    void listsSkipInvalidEntries()
    {
        test::TestFolders folders;
        const QString good1 = camera(QStringLiteral("000000000001"), QStringLiteral("10.0.0.1")).encode();
        // An IPv6 host is used so a host containing colons is also checked to survive encoding.
        const QString good2 = camera(QStringLiteral("000000000002"), QStringLiteral("fe80::5")).encode();
        QJsonObject file;
        // good2 comes before good1, so the test checks that stored order is kept and not sorted by
        // id.
        file.insert(QStringLiteral("device.networkCameras"),
                    QJsonArray{good2, QStringLiteral("{\"name\":\"no id\"}"), QStringLiteral("not json"), good1});
        file.insert(QStringLiteral("destinations.custom"),
                    QJsonArray{QStringLiteral("b|kick"), QStringLiteral("|x"), QStringLiteral("plain"), QStringLiteral("a|")});
        writeFile(QDir(folders.support()).filePath(QStringLiteral("settings.json")), QJsonDocument(file).toJson());
        const qint64 mark = Log::total();
        auto store = openStore(folders.support());
        const QList<NetworkCamera> cameras = store->networkCameras();
        QCOMPARE(cameras.size(), 2);
        QCOMPARE(cameras[0].id, QStringLiteral("000000000002"));
        QCOMPARE(cameras[1].id, QStringLiteral("000000000001"));
        QCOMPARE(store->customDestinations(),
                 (QList<SavedDestination>{{QStringLiteral("b"), QStringLiteral("kick")}, {QStringLiteral("a"), QString()}}));
        // Undecodable string entries produce no log line. This differs from an entry of the wrong
        // JSON type, which wrongTypesGiveDefaults shows being logged.
        QVERIFY(logSince(mark).isEmpty());
    }

    void listsRoundTrip()
    {
        test::TestFolders folders;
        auto store = openStore(folders.support());
        NetworkCamera withMac = camera(QStringLiteral("aabbccddeeff"), QStringLiteral("192.168.1.9"));
        withMac.mac = QStringLiteral("a4:2b:b0:11:22:33");
        // Only the first camera has a MAC address, so the round trip covers a camera with a MAC
        // and one without.
        const QList<NetworkCamera> cameras{withMac, camera(QStringLiteral("112233445566"), QStringLiteral("cam.local"))};
        QCoro::waitFor(store->setNetworkCameras(cameras));
        QCoro::waitFor(store->setEnabledDestinations({QStringLiteral("twitch"), QStringLiteral("youtube"), QStringLiteral("facebook")}));
        QCoro::waitFor(store->setCustomDestinations({{QStringLiteral("k1"), QStringLiteral("kick")}, {QStringLiteral("o2"), QStringLiteral("other")}}));
        auto reopened = openStore(folders.support());
        // Whole-list equality means every camera field must survive the write and the read, in the
        // same order.
        QCOMPARE(reopened->networkCameras(), cameras);
        QCOMPARE(reopened->enabledDestinations(),
                 (QSet<QString>{QStringLiteral("facebook"), QStringLiteral("twitch"), QStringLiteral("youtube")}));
        QCOMPARE(reopened->customDestinations().size(), 2);
        QCOMPARE(reopened->customDestinations()[1].id, QStringLiteral("o2"));
        // The set is stored in one order, whatever the hash order of this run.
        QCOMPARE(storedObject(store->filePath()).value(QStringLiteral("destinations.enabled")).toArray(),
                 (QJsonArray{QStringLiteral("facebook"), QStringLiteral("twitch"), QStringLiteral("youtube")}));
    }

    void logDeviceIsMadeOnceAndKept()
    {
        test::TestFolders folders;
        auto store = openStore(folders.support());
        const QString device = store->logDevice();
        // The id is 16 lowercase hex characters. A second read on the next line must return the
        // same id, not make a new one.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(device).hasMatch(), qPrintable(device));
        QCOMPARE(store->logDevice(), device);
        // Stored without waiting for the write.
        QCoro::waitFor(store->flush());
        QCOMPARE(openStore(folders.support())->logDevice(), device);
        // A device id alone does not count as earlier use.
        QVERIFY(openStore(folders.support())->welcomeDue());
        test::TestFolders other;
        // A separate folder gets its own id, so the id belongs to the folder and is not fixed for
        // the machine.
        QVERIFY(openStore(other.support())->logDevice() != device);
    }

    void persistsAcrossProcesses()
    {
        test::TestFolders folders;
        // This folder doesn't exist yet, so the child also has to make it.
        const QString written = QDir(folders.root()).filePath(QStringLiteral("by-child"));
        // An empty list means the child exited with 0 and, being a writer, printed no report
        // lines.
        QCOMPARE(runChildProcess(QStringLiteral("write"), written), QStringList());
        auto store = openStore(written);
        // Read here once, then compared with what a second child reads from the same folder at the
        // end of the test.
        const QStringList expected = describe(*store);
        // The device id made by the first reading is stored without waiting.
        QCoro::waitFor(store->flush());
        QVERIFY(expected.contains(QStringLiteral("camera=video=Cam Link 4K")));
        QVERIFY(expected.contains(QStringLiteral("title=Storm chase ⛈")));
        QVERIFY(expected.contains(QStringLiteral("bonding=false")));
        QVERIFY(expected.contains(QStringLiteral("welcomeDue=false")));

        // And the other way: written here, read there.
        const QString here = QDir(folders.root()).filePath(QStringLiteral("by-parent"));
        auto mine = openStore(here);
        writeSample(*mine);
        // Clearing the microphone and setting the network microphone covers a removed key and a
        // key the sample leaves out.
        QCoro::waitFor(mine->setMicId(std::nullopt));
        QCoro::waitFor(mine->setNetMicId(QStringLiteral("audio=USB")));
        // Described before the flush, because describing reads the device id, and that first
        // reading stores it; the flush then makes sure the child reads a complete file.
        const QStringList mineDescribed = describe(*mine);
        QCoro::waitFor(mine->flush());
        // The child prints the same lines, device id included, only if every value reached the
        // file.
        QCOMPARE(runChildProcess(QStringLiteral("read"), here), mineDescribed);
        // This passes only if the device id made at the first reading here was flushed to the file
        // before the child read it.
        QCOMPARE(runChildProcess(QStringLiteral("read"), written), expected);
    }

    void corruptFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Every row holds the same marker text so the test can check that the log never repeats
        // the file's contents. "a list" is valid JSON but not an object, and "empty" is a
        // zero-byte file.
        QTest::newRow("truncated") << QByteArray("{\"broadcast.lastTitle\": \"private-title-12345\", \"device.cam");
        QTest::newRow("not json") << QByteArray("private-title-12345\n");
        QTest::newRow("a list") << QByteArray(R"(["private-title-12345"])");
        QTest::newRow("empty") << QByteArray();
    }
    void corruptFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        test::TestFolders folders;
        const QString path = QDir(folders.support()).filePath(QStringLiteral("settings.json"));
        writeFile(path, content);
        const qint64 mark = Log::total();
        auto store = openStore(folders.support());
        QVERIFY(store->welcomeDue());
        QVERIFY(store->bondingEnabled());
        // The damaged file is renamed aside under "settings.json.bad-" plus a suffix, and exactly
        // one such file must appear.
        const QStringList kept = QDir(folders.support()).entryList({QStringLiteral("settings.json.bad-*")});
        QCOMPARE(kept.size(), 1);
        // The kept file is byte-for-byte what was there, so nothing is lost from the user's data.
        QCOMPARE(readAll(QDir(folders.support()).filePath(kept.first())), content);
        // The user is told what happened and where the old file went.
        QCOMPARE(store->notice(), QStringLiteral("Beamup couldn't read its settings file, so your destinations and "
                                                 "choices were set aside and it started afresh. The old file is kept as ")
                                      + QDir(folders.support()).filePath(kept.first()));
        // A damaged file is a notice, not a problem: it says nothing about whether saving will
        // work.
        QCOMPARE(store->problem(), std::nullopt);
        const QStringList lines = logSince(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("WARN")) && lines.first().contains(kept.first()), qPrintable(lines.first()));
        // The warning names the kept file but not anything read from it.
        QVERIFY(!lines.first().contains(QStringLiteral("private-title")));
        // The next write makes a new, valid file and leaves the kept one alone.
        QCoro::waitFor(store->setRecordEnabled(true));
        // The next write makes a fresh file in the usual place; the next line checks that the kept
        // copy was left as it was.
        QCOMPARE(storedObject(path).value(QStringLiteral("record.enabled")), QJsonValue(true));
        QCOMPARE(readAll(QDir(folders.support()).filePath(kept.first())), content);
    }

    // Values of the wrong type read as their defaults. The file keeps them, and is copied aside
    // (once, and told to the user) before a write replaces one of them.
    void wrongTypesGiveDefaults()
    {
        test::TestFolders folders;
        const QString path = QDir(folders.support()).filePath(QStringLiteral("settings.json"));
        // Bonding has a string, the camera a number, and enabled a string where a list belongs.
        // The custom list holds one number among valid entries, and the title is null.
        // record.enabled is correctly typed, and future.key is a key the store doesn't read.
        const QByteArray content = R"({"bonding.enabled": "no", "record.enabled": true, "device.camera": 5,
            "destinations.enabled": "youtube", "destinations.custom": ["a|kick", 7], "broadcast.lastTitle": null,
            "future.key": {"kept": true}})";
        writeFile(path, content);
        const qint64 mark = Log::total();
        auto store = openStore(folders.support());
        // The spy starts after opening, so only notices from later writes are counted.
        QSignalSpy notices(store.get(), &SettingsStore::noticeChanged);
        QVERIFY(store->bondingEnabled());
        QVERIFY(store->recordEnabled());
        QCOMPARE(store->cameraId(), std::nullopt);
        QVERIFY(store->enabledDestinations().isEmpty());
        // The valid "a|kick" entry survives next to the number, which is dropped and counted as
        // one wrong-typed key.
        QCOMPARE(store->customDestinations(), (QList<SavedDestination>{{QStringLiteral("a"), QStringLiteral("kick")}}));
        QCOMPARE(store->lastTitle(), QString());
        const QStringList lines = logSince(mark);
        // One line for each of the five wrongly typed keys. The correct record.enabled and the
        // unknown future.key are not logged.
        QCOMPARE(lines.size(), 5);
        for (const char *key : {"bonding.enabled", "device.camera", "destinations.enabled", "destinations.custom", "broadcast.lastTitle"})
            QVERIFY2(lines.filter(QLatin1String(key)).size() == 1, key);
        // Opening alone rewrites nothing.
        QCOMPARE(readAll(path), content);
        const auto keptFiles = [&] { return QDir(folders.support()).entryList({QStringLiteral("settings.json.bad-*")}); };

        // A write of another key keeps them as they are.
        QCoro::waitFor(store->setPrivateTest(true));
        QJsonObject stored = storedObject(path);
        QCOMPARE(stored.value(QStringLiteral("device.camera")), QJsonValue(5));
        QCOMPARE(stored.value(QStringLiteral("future.key")).toObject().value(QStringLiteral("kept")), QJsonValue(true));
        QCOMPARE(stored.value(QStringLiteral("broadcast.privateTest")), QJsonValue(true));
        QVERIFY(keptFiles().isEmpty());
        QCOMPARE(store->notice(), std::nullopt);

        // The first write that replaces one keeps a copy of them all first.
        const QByteArray beforeReplace = readAll(path);
        // bonding.enabled held a wrongly typed value, so this is the first write that replaces
        // one; it keeps a copy first and tells the user once.
        QCoro::waitFor(store->setBondingEnabled(false));
        QCOMPARE(keptFiles().size(), 1);
        const QString kept = QDir(folders.support()).filePath(keptFiles().first());
        QCOMPARE(readAll(kept), beforeReplace);
        QCOMPARE(storedObject(path).value(QStringLiteral("bonding.enabled")), QJsonValue(false));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(store->notice(), QStringLiteral("Beamup couldn't read some of your settings and used their defaults. "
                                                 "The old settings file is kept as ")
                                      + kept);
        // Later replacements of other wrongly typed keys (camera, title) make no second copy and
        // send no second notice.
        QCoro::waitFor(store->setCameraId(QStringLiteral("video=Cam")));
        QCoro::waitFor(store->setLastTitle(QStringLiteral("Hail core")));
        QCOMPARE(keptFiles().size(), 1);
        QCOMPARE(notices.size(), 1);
    }

    // A write that fails, on a full disk too, keeps the old file whole, is logged once, and is
    // told to the user until a write succeeds again; values stay readable for this run meanwhile.
    void fullDiskKeepsTheOldFile_data()
    {
        // The amount of room goes to FileSizeLimit, so one row lets no bytes of the write fit and
        // the other lets only the first 64 fit.
        QTest::addColumn<qint64>("room");
        QTest::newRow("nothing fits") << qint64(0);
        QTest::newRow("only a part fits") << qint64(64);
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(qint64, room);
        test::TestFolders folders;
        auto store = openStore(folders.support());
        writeSample(*store);
        // Described first: the first reading of the device id stores it, without waiting.
        const QStringList described = describe(*store);
        QCoro::waitFor(store->flush());
        // The file as the last successful write left it, compared again after the failed writes.
        const QByteArray before = readAll(store->filePath());
        // The spy starts after the sample is saved, so only problem changes from the failed writes
        // and the recovery are counted.
        QSignalSpy problems(store.get(), &SettingsStore::problemChanged);
        const qint64 mark = Log::total();
        {
            // The limit lasts only to the closing brace of this block.
            test::FileSizeLimit full(room);
            QVERIFY(full.isActive());
            // Each setter hears that its write failed.
            QVERIFY(!QCoro::waitFor(store->setLastTitle(QStringLiteral("Tornado on the ground"))));
            QVERIFY(!QCoro::waitFor(store->setCustomDestinations({})));
        }
        // Neither a write where nothing fits nor one where part fits changes the old file.
        QCOMPARE(readAll(store->filePath()), before);
        // The value stays readable in memory for the rest of this run, though it was not saved.
        QCOMPARE(store->lastTitle(), QStringLiteral("Tornado on the ground"));
        QCOMPARE(store->problem(), cannotSave(QStringLiteral("the disk is full: ") + folders.support()));
        QCOMPARE(problems.size(), 1);
        const QStringList lines = logSince(mark);
        QCOMPARE(lines.size(), 1);
        // The line names the key of the first failed write only.
        QVERIFY2(lines.first().contains(QStringLiteral("ERROR [settings] cannot save broadcast.lastTitle: settings.json cannot be written")),
                 qPrintable(lines.first()));
        // A fresh store reads exactly what was saved before the failures.
        QCOMPARE(describe(*openStore(folders.support())), described);
        // No temporary or partial file is left beside the settings file.
        QCOMPARE(QDir(folders.support()).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});

        // With room again the next write saves everything, and the problem goes.
        QVERIFY(QCoro::waitFor(store->setRecordEnabled(false)));
        QCOMPARE(store->problem(), std::nullopt);
        QVERIFY(logSince(mark).last().endsWith(QStringLiteral("INFO  [settings] settings saved again")));
        // Two changes in all: the problem appearing, then clearing.
        QCOMPARE(problems.size(), 2);
        auto reopened = openStore(folders.support());
        QCOMPARE(reopened->lastTitle(), QStringLiteral("Tornado on the ground"));
        QVERIFY(reopened->customDestinations().isEmpty());
        QVERIFY(!reopened->recordEnabled());
    }

    // A refusal whose caller logs it itself (naming what the change was for) gets no line of the
    // store's own, and counts as told: the store logs no further refusal until a write succeeds
    // again. A write that also holds a change of a caller that leaves the log to the store is
    // logged by the store. The user is told as ever.
    void refusalLoggedByTheCaller_data()
    {
        // The order in which the caller-logged and the store-logged refusals happen.
        QTest::addColumn<QString>("first"); // "caller", "store", "together"
        QTest::addColumn<QString>("storeLine");
        QTest::newRow("the caller's refusal first") << "caller" << "";
        // The part of the store's own line the test expects; an empty value means no line is
        // expected at all.
        QTest::newRow("the store's refusal first") << "store" << "cannot save broadcast.lastTitle: ";
        // Both changes go into one write, so the single line names both keys, the title first.
        QTest::newRow("both in one write") << "together" << "cannot save broadcast.lastTitle, destinations.custom: ";
    }
    void refusalLoggedByTheCaller()
    {
        QFETCH(QString, first);
        QFETCH(QString, storeLine);
        test::TestFolders folders;
        auto store = openStore(folders.support());
        // A successful save first, so the file exists before the disk is full.
        QVERIFY(QCoro::waitFor(store->setLastTitle(QStringLiteral("Supercell"))));
        QSignalSpy problems(store.get(), &SettingsStore::problemChanged);
        const QList<SavedDestination> listed{{QStringLiteral("rtmp_1"), QStringLiteral("custom")}};
        const qint64 mark = Log::total();
        {
            test::FileSizeLimit full(0);
            QVERIFY(full.isActive());
            // The caller's refusal counts as told, so the store logs nothing for the title refusal
            // that follows, and no lines are expected.
            if (first == u"caller") {
                QVERIFY(!QCoro::waitFor(store->setCustomDestinations(listed, RefusalLog::byCaller)));
                QVERIFY(!QCoro::waitFor(store->setLastTitle(QStringLiteral("Wall cloud"))));
            } else if (first == u"store") {
                // The store logs the title refusal. The caller-logged refusal after it adds no
                // line, leaving exactly one.
                QVERIFY(!QCoro::waitFor(store->setLastTitle(QStringLiteral("Wall cloud"))));
                QVERIFY(!QCoro::waitFor(store->setEnabledDestinations({QStringLiteral("rtmp_1")}, RefusalLog::byCaller)));
            } else {
                // The title task is not awaited yet, so the custom list joins the same write and
                // the store logs that write because it holds a change whose caller left logging to
                // the store.
                QCoro::Task<Result<void>> title = store->setLastTitle(QStringLiteral("Wall cloud"));
                QVERIFY(!QCoro::waitFor(store->setCustomDestinations(listed, RefusalLog::byCaller)));
                QVERIFY(!QCoro::waitFor(std::move(title)));
            }
        }
        const QStringList lines = logSince(mark);
        QCOMPARE(lines.size(), storeLine.isEmpty() ? 0 : 1);
        if (!storeLine.isEmpty())
            QVERIFY2(lines.first().contains(QStringLiteral("ERROR [settings] ") + storeLine), qPrintable(lines.first()));
        // The user is told the same way whichever side logged the refusal.
        QCOMPARE(store->problem(), cannotSave(QStringLiteral("the disk is full: ") + folders.support()));
        QCOMPARE(problems.size(), 1);

        // Saving again is told, however the refusals were.
        QVERIFY(QCoro::waitFor(store->setRecordEnabled(true)));
        // Saving again is logged even when the store logged no refusal of its own.
        QVERIFY(logSince(mark).last().endsWith(QStringLiteral("INFO  [settings] settings saved again")));
        QCOMPARE(store->problem(), std::nullopt);
        QCOMPARE(problems.size(), 2);
    }

    // A slider dragged: 200 changes, 12.5 ms apart as a drag sends them, each read back at once,
    // reach the file in a write per gathering window that ends with the last value, and every
    // setter hears whether its write reached the file. On a full disk the old file stays whole,
    // and the user is told and the log says it once, however many writes fail.
    void sliderDrag_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("room on the disk") << false;
        QTest::newRow("a full disk") << true;
    }
    void sliderDrag()
    {
        QFETCH(bool, full);
        // 200 changes, 12.5 ms apart, make a 2.5-second drag.
        constexpr int kChanges = 200;
        constexpr std::chrono::microseconds kApart{12500};
        test::TestFolders folders;
        test::FakeClock clock;
        // With a fake clock, the gathering window moves only when the test advances the clock.
        auto store = QCoro::waitFor(SettingsStore::open(folders.support(), clock));
        // The title is saved first and the clock runs until that finishes, so the file exists and
        // holds the title before the drag.
        QCoro::Task<Result<void>> title = store->setLastTitle(QStringLiteral("Hail core"));
        QVERIFY(clock.runUntil([&] { return title.isReady(); }));
        const QByteArray before = readAll(store->filePath());
        // The watch starts after the title's write, so that replacement isn't counted.
        FileReplacements replacements(folders.support());
        QVERIFY(replacements.isActive());
        QSignalSpy problems(store.get(), &SettingsStore::problemChanged);
        const qint64 mark = Log::total();
        // Optional, so only the full-disk row has a limit; it is lifted at reset() once all
        // setters have answered.
        std::optional<test::FileSizeLimit> limit;
        if (full)
            limit.emplace(0);

        const auto style = [](int step) { return QStringLiteral("{\"panelOpacity\":%1}").arg(step); };
        std::vector<QCoro::Task<Result<void>>> setting;
        std::chrono::microseconds dragged{0};
        // Read as they come: the system may keep too few of them for the whole drag.
        int writes = 0;
        for (int step = 1; step <= kChanges; ++step) {
            setting.push_back(store->setOverlayJson(style(step)));
            // Each change reads back at once, before any write.
            QCOMPARE(store->overlayJson(), style(step));
            if (step == 1)
                QCOMPARE(readAll(store->filePath()), before);
            // Both times are truncated to whole milliseconds and their difference is advanced, so
            // the steps alternate 12 ms, 13 ms without drift. From 0 the first step is 12 - 0 =
            // 12; from 12.5 the next is 25 - 12 = 13; after 200 steps the clock stands at exactly
            // 2500 ms.
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(dragged + kApart)
                             - std::chrono::duration_cast<std::chrono::milliseconds>(dragged);
            dragged += kApart;
            clock.advance(now);
            // Between a drag's steps the window has time to spare, and a write to end.
            QTest::qWait(5);
            writes += replacements.count();
        }
        // The clock keeps running until every setter's task has finished.
        QVERIFY(clock.runUntil([&] {
            return std::ranges::all_of(setting, [](const QCoro::Task<Result<void>> &set) { return set.isReady(); });
        }));
        for (QCoro::Task<Result<void>> &set : setting)
            QCOMPARE(bool(QCoro::waitFor(std::move(set))), !full);
        limit.reset();

        // 2.5 s of dragging: a write at most every 250 ms, and one for the last changes.
        writes += replacements.count();
        const QStringList lines = logSince(mark);
        if (full) {
            // On a full disk no new file was ever renamed into place.
            QCOMPARE(writes, 0);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(QStringLiteral("ERROR [settings] cannot save overlay.style: settings.json cannot be written")),
                     qPrintable(lines.first()));
            QCOMPARE(readAll(store->filePath()), before);
            QCOMPARE(store->problem(), cannotSave(QStringLiteral("the disk is full: ") + folders.support()));
            QCOMPARE(problems.size(), 1);
        } else {
            // 2500 ms at one write per 250 ms allows at most 10, plus one for the last changes:
            // 11. At least one write must happen.
            QVERIFY2(writes >= 1 && writes <= 11, qPrintable(QString::number(writes)));
            QCOMPARE(lines, QStringList());
            // The file ends with the last value, step 200.
            QCOMPARE(storedObject(store->filePath()).value(QStringLiteral("overlay.style")), QJsonValue(style(kChanges)));
            QCOMPARE(store->problem(), std::nullopt);
            QCOMPARE(problems.size(), 0);
        }
        QCOMPARE(store->overlayJson(), style(kChanges));
        // The title saved before the drag is unaffected.
        QCOMPARE(store->lastTitle(), QStringLiteral("Hail core"));
    }

    // What was set is in the file once the store is gone, as the program ends: a change whose
    // write had not begun, and one made while an earlier write was under way.
    void pendingChangesAreWrittenAtTheEnd_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::newRow("no write begun") << false;
        QTest::newRow("a write under way") << true;
    }
    void pendingChangesAreWrittenAtTheEnd()
    {
        QFETCH(bool, writing);
        test::TestFolders folders;
        auto store = openStore(folders.support());
        // Not awaited, so the task is still pending when the store is destroyed.
        QCoro::Task<Result<void>> title = store->setLastTitle(QStringLiteral("Hail core"));
        // The title's write begins at once and is under way as the store goes.
        std::optional<QCoro::Task<>> flushing;
        // The flush is started but not awaited, so in this row a write is under way when the store
        // goes.
        if (writing)
            flushing.emplace(store->flush());
        // Both changes come after the title's write began, so they wait for a later write.
        QCoro::Task<Result<void>> style = store->setOverlayJson(QStringLiteral("{\"name\":\"Storm\"}"));
        QCoro::Task<Result<void>> record = store->setRecordEnabled(true);
        // Destroying the store must leave every pending change in the file, which the reopened
        // store checks next.
        store.reset();

        auto reopened = openStore(folders.support());
        QCOMPARE(reopened->lastTitle(), QStringLiteral("Hail core"));
        QCOMPARE(reopened->overlayJson(), QStringLiteral("{\"name\":\"Storm\"}"));
        QVERIFY(reopened->recordEnabled());
        // The setters waiting for those writes complete.
        QCoro::waitFor(std::move(title));
        QCoro::waitFor(std::move(style));
        QCoro::waitFor(std::move(record));
        if (flushing)
            QCoro::waitFor(std::move(*flushing));
    }

    void missingFolderIsMadePrivate()
    {
        test::TestFolders folders;
        // A chain of three missing folders, all made by the first write.
        const QString folder = QDir(folders.root()).filePath(QStringLiteral("not/yet/there"));
        auto store = openStore(folder);
        QVERIFY(store->welcomeDue());
        QCoro::waitFor(store->setWelcomeSeen());
        QVERIFY(QFile::exists(store->filePath()));
        // The folder is made for the owner only, and the file below is readable and writable by
        // the owner only.
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(store->filePath()), 0600);
        QVERIFY(!openStore(folder)->welcomeDue());
    }

    // A folder that can't be written (its parent is a regular file, which holds even for root).
    void unwritableFolder()
    {
        test::TestFolders folders;
        // The parent of the settings folder is a regular file, so mkpath can't make the folder
        // whatever the permissions are.
        const QString blocker = QDir(folders.root()).filePath(QStringLiteral("a-file"));
        writeFile(blocker, "x");
        const QString folder = QDir(blocker).filePath(QStringLiteral("support"));
        // Not const: it is taken again before the write, so the opening's line and the write's
        // line are counted separately.
        qint64 mark = Log::total();
        auto store = openStore(folder);
        QVERIFY(store->welcomeDue());
        // Told at once, before any change is tried.
        QCOMPARE(store->problem(), cannotSave(QStringLiteral("their folder is missing and can't be made: ") + folder));
        // Only ERROR lines are counted, so any other line logged at opening doesn't affect the
        // check.
        const QStringList opening = logSince(mark).filter(QStringLiteral("ERROR"));
        QCOMPARE(opening.size(), 1);
        QVERIFY2(opening.first().contains(QStringLiteral("ERROR [settings] the settings folder is missing and can't be made: ")
                                          + folder),
                 qPrintable(opening.first()));
        mark = Log::total();
        QCoro::waitFor(store->setLastTitle(QStringLiteral("On the road")));
        // The value is read back from memory although it could not be saved.
        QCOMPARE(store->lastTitle(), QStringLiteral("On the road"));
        const QStringList lines = logSince(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("ERROR")) && lines.first().contains(QStringLiteral("cannot save broadcast.lastTitle")),
                 qPrintable(lines.first()));
        // The log names the key but never the value that couldn't be saved.
        QVERIFY(!lines.first().contains(QStringLiteral("On the road")));
        // The blocking file is left untouched.
        QCOMPARE(readAll(blocker), QByteArray("x"));
    }

    // A settings file or folder whose permissions refuse the user (as the system refuses them to
    // an ordinary user) is told at once, naming which; each setter hears the same sentence, the
    // file keeps what it held, and the modes stay as the user set them.
    void refusedByPermissions_data()
    {
        QTest::addColumn<QString>("readOnly");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("because");
        QTest::addColumn<QString>("opening");
        QTest::newRow("the file is read-only") << "file" << 0444 << "you don't have permission to change their file: "
                                                << "the settings file can't be written: ";
        QTest::newRow("the folder is read-only") << "folder" << 0555
                                                  << "you don't have permission to change their folder: "
                                                  << "the settings folder can't be written: ";
    }
    void refusedByPermissions()
    {
        QFETCH(QString, readOnly);
        QFETCH(int, mode);
        QFETCH(QString, because);
        QFETCH(QString, opening);
        test::TestFolders folders;
        const QString file = QDir(folders.support()).filePath(QStringLiteral("settings.json"));
        // A temporary store saves a title and is destroyed at the end of this statement, leaving a
        // file to refuse.
        QVERIFY(QCoro::waitFor(openStore(folders.support())->setLastTitle(QStringLiteral("Supercell"))));
        const QByteArray before = readAll(file);
        // The file itself in one row, the settings folder in the other.
        const QString refusing = readOnly == u"file" ? file : folders.support();
        // Kept in scope to the end of the test, so the store below runs with it in place.
        test::OrdinaryUser user({folders.support()});
        // Qt's permission flags: 0x4444 sets read for owner, user, group and other, giving mode
        // 0444. 0x5555 adds execute, giving 0555, a folder that can be listed and entered but not
        // written.
        QVERIFY(QFile::setPermissions(refusing, QFileDevice::Permissions::fromInt(mode == 0444 ? 0x4444 : 0x5555)));
        QCOMPARE(modeOf(refusing), mode);

        const qint64 mark = Log::total();
        // The store still reads the existing file even though it can't write it.
        auto store = openStore(folders.support());
        QCOMPARE(store->lastTitle(), QStringLiteral("Supercell"));
        const QString sentence = cannotSave(because + refusing);
        QCOMPARE(store->problem(), sentence);
        const QStringList told = logSince(mark).filter(QStringLiteral("ERROR"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("ERROR [settings] ") + opening + refusing), qPrintable(told.first()));

        const Result<void> set = QCoro::waitFor(store->setLastTitle(QStringLiteral("Wall cloud")));
        QVERIFY(!set);
        // The setter's error carries the same sentence the user is shown.
        QCOMPARE(set.error().message, sentence);
        QCOMPARE(store->problem(), sentence);
        QCOMPARE(readAll(file), before);
        // The store does not change the modes to get its write through.
        QCOMPARE(modeOf(refusing), mode);
    }

    // A settings file that can't be read is kept aside too (here: a folder in its place).
    void unreadableFileIsKeptAside()
    {
        test::TestFolders folders;
        const QString path = QDir(folders.support()).filePath(QStringLiteral("settings.json"));
        // mkpath makes "settings.json" a folder, which the store can't read as a file.
        QVERIFY(QDir().mkpath(path));
        writeFile(QDir(path).filePath(QStringLiteral("inside")), "kept");
        auto store = openStore(folders.support());
        QVERIFY(store->welcomeDue());
        const QStringList kept = QDir(folders.support()).entryList({QStringLiteral("settings.json.bad-*")});
        QCOMPARE(kept.size(), 1);
        // The whole folder is moved aside under the kept name, with its content intact.
        QCOMPARE(readAll(QDir(folders.support()).filePath(kept.first() + QStringLiteral("/inside"))), QByteArray("kept"));
        // With the path free again, the next write makes a proper file there.
        QCoro::waitFor(store->setWelcomeSeen());
        QVERIFY(!openStore(folders.support())->welcomeDue());
    }

    void defaultFolderIsTheSupportFolder()
    {
        test::TestFolders folders;
        // No folder is given, so the store uses its default. The check passes only if that default
        // is the folder TestFolders gives as support().
        auto store = QCoro::waitFor(SettingsStore::open());
        QCOMPARE(QFileInfo(store->filePath()).absolutePath(), QFileInfo(folders.support()).absoluteFilePath());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exactly four arguments with "--child" first: the program, the flag, the action and the
    // folder, as runChildProcess passes them.
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0) {
        // The child resets its log too, so its log lines start from a known state; the parent
        // ignores them because they lack the report marker.
        Log::resetForTests(nullptr, true);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // Any other command line runs the test slots.
    TestSettingsStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_store.moc"
