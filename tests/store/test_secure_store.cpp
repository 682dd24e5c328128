#include "core/log.h"
#include "platform/key_file_provider.h"
#include "platform/keyring_key_provider.h"
#include "services/store/secure_store.h"
#include "file_size_limit.h"
#include "ordinary_user.h"
#include "private_bus.h"
#include "test_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>
#include <QCoroTimer>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// Prefix that marks the child's answer line on stdout; runChildProcess scans for it, so any other
// output from the child is ignored.
constexpr const char *kReport = "REPORT ";

// A key holder the test controls: it answers with its key, with none, or with a failure, after
// an optional delay.
class FakeProvider final : public SecretKeyProvider {
public:
    // Shared by pointer between the test and every FakeProvider built on it. An empty key means no
    // key is held, a set failure makes both calls fail with that text, and lookups and creations
    // count the calls to key() and createKey().
    struct State {
        QByteArray key;
        std::optional<QString> failure;
        std::chrono::milliseconds delay{0};
        int lookups = 0;
        int creations = 0;
    };

    // The holder given here is only reported back by holder(); every answer comes from the shared
    // state.
    FakeProvider(KeyHolder holder, std::shared_ptr<State> state)
        : _holder(holder)
        , _state(std::move(state))
    {
    }

    [[nodiscard]] KeyHolder holder() const override { return _holder; }
    [[nodiscard]] QString name() const override { return QStringLiteral("fake"); }

    [[nodiscard]] QCoro::Task<Result<std::optional<SecretKey>>> key() override
    {
        // Only the shared state is used after the wait: the provider may be gone by then.
        const std::shared_ptr<State> state = _state;
        // Counted before the delay, so a lookup that is still waiting has already been counted.
        ++state->lookups;
        // A zero delay skips the wait entirely.
        if (state->delay > 0ms)
            co_await QCoro::sleepFor(state->delay);
        // A failure is checked before the key, so a locked keyring hides a key that exists.
        // unavailableKeyNeverOverwrites relies on this.
        if (state->failure)
            co_return Err::of(*state->failure);
        // No key is not an error: an empty optional tells the store it may go on to create one.
        if (state->key.isEmpty())
            co_return std::optional<SecretKey>();
        co_return std::optional<SecretKey>(SecretKey(state->key));
    }

    [[nodiscard]] QCoro::Task<Result<SecretKey>> createKey() override
    {
        const std::shared_ptr<State> state = _state;
        // Counted even when the creation then fails.
        ++state->creations;
        if (state->failure)
            co_return Err::of(*state->failure);
        SecretKey made = SecretKey::random();
        // Stored in the shared state, so later key() calls from any provider on this state return
        // the same key. A reopened store needs this.
        state->key = made.bytes();
        co_return made;
    }

private:
    KeyHolder _holder;
    std::shared_ptr<State> _state;
};

using Providers = std::vector<std::unique_ptr<SecretKeyProvider>>;

// The same file name that a default KeyFileProvider uses in the support folder, as
// defaultStoreUsesTheSupportFolder checks.
QString keyFileOf(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("secrets.key"));
}

Providers keyFileOnly(const QString &folder)
{
    Providers providers;
    providers.push_back(std::make_unique<KeyFileProvider>(keyFileOf(folder)));
    return providers;
}

// The fake keyring comes first and the key file second; keyringFirstThenKeyFile shows that the
// store asks them in this order.
Providers fakeThenKeyFile(const QString &folder, std::shared_ptr<FakeProvider::State> keyring)
{
    Providers providers;
    providers.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, std::move(keyring)));
    providers.push_back(std::make_unique<KeyFileProvider>(keyFileOf(folder)));
    return providers;
}

// timeLimit bounds the wait for the real keyring; withoutKeyringTheKeyFileServes expects "did not
// answer in time" after 500ms.
Providers keyringThenKeyFile(const QString &folder, std::chrono::milliseconds timeLimit)
{
    Providers providers;
    providers.push_back(std::make_unique<KeyringKeyProvider>(timeLimit));
    providers.push_back(std::make_unique<KeyFileProvider>(keyFileOf(folder)));
    return providers;
}

// waitFor runs the event loop until the task ends, which turns the store's coroutines into plain
// calls for the tests.
std::optional<QString> readKey(SecureStore &store, const QString &key)
{
    return QCoro::waitFor(store.read(key));
}

Result<void> writeKey(SecureStore &store, const QString &key, const QString &value)
{
    return QCoro::waitFor(store.write(key, value));
}

Result<void> removeKey(SecureStore &store, const QString &key)
{
    return QCoro::waitFor(store.remove(key));
}

// Returns an empty array when the file can't be opened, so a missing file and an empty one read
// the same.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Does nothing if opening fails. Truncate keeps a shorter write from leaving the old file's tail
// behind.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Gives only the permission bits, for example 0600, or -1 when stat fails, so a missing path never
// matches an expected mode.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

// Keeps the lines logged since mark that contain "[secure]" anywhere in them.
QStringList secureLog(qint64 mark)
{
    return Log::since(mark).filter(QStringLiteral("[secure]"));
}

// The second process: "write FOLDER KEY VALUE" stores a value, "read FOLDER KEY" reports it.
int runChild(const QStringList &args)
{
    // args are the operation, the folder, the key and, for write, the value. The folder serves
    // both the store and the key file, as keyFileOnly does in the parent, so both processes reach
    // the same key.
    SecureStore store(args.value(1), keyFileOnly(args.value(1)));
    // A write's result is dropped and the exit code is 0 either way; the parent checks the write
    // by reading the value back.
    if (args.value(0) == u"write") {
        writeKey(store, args.value(2), args.value(3));
        return 0;
    }
    const std::optional<QString> value = readKey(store, args.value(2));
    std::printf("%s%s\n", kReport, value ? value->toUtf8().constData() : "<none>");
    return 0;
}

QString runChildProcess(const QStringList &args)
{
    QProcess child;
    // Relaunches this same test binary; the "--child" flag makes main run runChild instead of the
    // tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + args);
    // Waits up to 30000 ms. On a timeout or a nonzero exit it returns "child failed", which never
    // equals an expected value, so the comparison fails visibly.
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return QStringLiteral("child failed");
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(kReport))
            return QString::fromUtf8(line.mid(qstrlen(kReport)));
    }
    // No report line gives an empty string. A write run prints nothing, so persistsAcrossProcesses
    // expects an empty string from it.
    return {};
}

// Ways a secrets file gets damaged or changed on disk.
enum class Damage { flipSealedByte, cutEnd, cutToHeader, empty, otherMagic, unknownHolder, newerVersion, holderSwapped };

// Takes the bytes by value, so the caller's copy stays intact and can be compared with what was
// written back.
QByteArray damaged(QByteArray bytes, Damage damage)
{
    switch (damage) {
    // Flips bit 0x40 of the fifth byte from the end, inside the sealed data rather than the
    // header, so the file fails authentication.
    case Damage::flipSealedByte: bytes[bytes.size() - 5] = static_cast<char>(bytes.at(bytes.size() - 5) ^ 0x40); break;
    case Damage::cutEnd: bytes.chop(3); break;
    // Keeps only the first 10 bytes; the test row expects this to be "not in the expected form".
    case Damage::cutToHeader: bytes.truncate(10); break;
    case Damage::empty: bytes.clear(); break;
    case Damage::otherMagic: bytes[0] = 'X'; break;
    // Byte 5 records the key holder, as other tests read with at(5); 9 is the value this test
    // expects to be rejected as unknown.
    case Damage::unknownHolder: bytes[5] = 9; break;
    case Damage::newerVersion: bytes[4] = 2; break;
    // Marks a file made under keyFileOnly as held by the keyring, a holder that store has no
    // provider for.
    case Damage::holderSwapped: bytes[5] = static_cast<char>(KeyHolder::keyring); break;
    }
    return bytes;
}

} // namespace

// Registers Damage as a metatype so QTest data columns can carry it.
Q_DECLARE_METATYPE(Damage)

class TestSecureStore : public QObject {
    Q_OBJECT

private slots:
    // Resets the log before each test function, so Log::since(0) in damagedFile sees only that
    // function's lines.
    void init() { Log::resetForTests(nullptr, true); }

    void neverWrittenKeyGivesNoneSilently()
    {
        test::TestFolders folders;
        SecureStore store(folders.support(), keyFileOnly(folders.support()));
        // The mark is taken after construction, so only the read and remove count. Neither may log
        // anything.
        const qint64 mark = Log::total();
        QCOMPARE(readKey(store, QStringLiteral("youtube.refresh")), std::nullopt);
        removeKey(store, QStringLiteral("youtube.refresh"));
        QVERIFY(secureLog(mark).isEmpty());
        // Reading makes no key and no file.
        QVERIFY(!QFile::exists(store.filePath()));
        QVERIFY(!QFile::exists(keyFileOf(folders.support())));
    }

    void writeReadRemove()
    {
        test::TestFolders folders;
        SecureStore store(folders.support(), keyFileOnly(folders.support()));
        const qint64 mark = Log::total();
        writeKey(store, QStringLiteral("twitch_api.refresh"), QStringLiteral("first-refresh-token"));
        // The second write replaces the first value for the same name.
        writeKey(store, QStringLiteral("twitch_api.refresh"), QStringLiteral("second-refresh-token"));
        // A value with punctuation and non-ASCII text, checked to come back unchanged after
        // reopening.
        writeKey(store, QStringLiteral("netcam.a1b2c3d4e5f6"), QStringLiteral("p@ss:w0rd/ü"));
        QCOMPARE(readKey(store, QStringLiteral("twitch_api.refresh")), QStringLiteral("second-refresh-token"));
        removeKey(store, QStringLiteral("twitch_api.refresh"));
        QCOMPARE(readKey(store, QStringLiteral("twitch_api.refresh")), std::nullopt);
        // A second store reads from disk, which shows the removal and the value persisted and were
        // not only held in memory.
        SecureStore reopened(folders.support(), keyFileOnly(folders.support()));
        QCOMPARE(readKey(reopened, QStringLiteral("twitch_api.refresh")), std::nullopt);
        QCOMPARE(readKey(reopened, QStringLiteral("netcam.a1b2c3d4e5f6")), QStringLiteral("p@ss:w0rd/ü"));
        QVERIFY(secureLog(mark).isEmpty());
    }

    void persistsAcrossProcesses()
    {
        test::TestFolders folders;
        const QString folder = folders.support();
        // A write run prints no report line, hence the empty string.
        QCOMPARE(runChildProcess({QStringLiteral("write"), folder, QStringLiteral("youtube.refresh"), QStringLiteral("1//0g-child-token")}),
                 QString());
        SecureStore store(folder, keyFileOnly(folder));
        QCOMPARE(readKey(store, QStringLiteral("youtube.refresh")), QStringLiteral("1//0g-child-token"));
        writeKey(store, QStringLiteral("account.session"), QStringLiteral("{\"idToken\":\"parent-session\"}"));
        QCOMPARE(runChildProcess({QStringLiteral("read"), folder, QStringLiteral("account.session")}),
                 QStringLiteral("{\"idToken\":\"parent-session\"}"));
        QCOMPARE(runChildProcess({QStringLiteral("read"), folder, QStringLiteral("youtube.refresh")}), QStringLiteral("1//0g-child-token"));
    }

    void filesHoldNoPlainTextAndArePrivate()
    {
        test::TestFolders folders;
        // A folder two levels deep that does not exist yet, so the store must create it; its mode
        // is checked at 0700 below.
        const QString folder = QDir(folders.root()).filePath(QStringLiteral("new/support"));
        SecureStore store(folder, keyFileOnly(folder));
        const QList<std::pair<QString, QString>> values{
            {QStringLiteral("custom-1.key"), QStringLiteral("live_123456789_abcdefghijklmnop")},
            {QStringLiteral("facebook_api.token"), QStringLiteral("EAAB-page-token-value")},
            {QStringLiteral("netcam.001122334455"), QStringLiteral("hunter22")},
        };
        for (const auto &[key, value] : values)
            writeKey(store, key, value);
        const QByteArray secrets = readAll(store.filePath());
        const QByteArray key = readAll(keyFileOf(folder));
        QVERIFY(!secrets.isEmpty());
        // The key file holds exactly the 32 raw key bytes.
        QCOMPARE(key.size(), 32);
        for (const auto &[name, value] : values) {
            // Neither the names nor the values appear in either file.
            for (const QByteArray &needle : {name.toUtf8(), value.toUtf8()}) {
                QVERIFY2(!secrets.contains(needle), needle.constData());
                QVERIFY2(!key.contains(needle), needle.constData());
            }
        }
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(store.filePath()), 0600);
        QCOMPARE(modeOf(keyFileOf(folder)), 0600);
        // A fresh nonce for every save: the same content never gives the same bytes.
        writeKey(store, values[0].first, values[0].second);
        // Writing the same content again gives different bytes of the same size.
        QVERIFY(readAll(store.filePath()) != secrets);
        QCOMPARE(readAll(store.filePath()).size(), secrets.size());
    }

    // Each row gives keptAside, which says whether the next write moves the bad file aside and
    // starts afresh, and problem, the text the read error must contain.
    void damagedFile_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<bool>("keptAside");
        QTest::addColumn<QString>("problem");
        QTest::newRow("a byte flipped") << Damage::flipSealedByte << true << "failed authentication";
        QTest::newRow("end cut off") << Damage::cutEnd << true << "failed authentication";
        QTest::newRow("cut to the header") << Damage::cutToHeader << true << "not in the expected form";
        QTest::newRow("empty") << Damage::empty << true << "not in the expected form";
        QTest::newRow("other magic") << Damage::otherMagic << true << "not in the expected form";
        QTest::newRow("unknown key holder") << Damage::unknownHolder << true << "not in the expected form";
        // These could be a newer program's file, or a key this run can't reach: left alone.
        QTest::newRow("newer version") << Damage::newerVersion << false << "version this program does not know";
        QTest::newRow("holder changed") << Damage::holderSwapped << false << "held where this program does not look";
    }
    void damagedFile()
    {
        QFETCH(Damage, damage);
        QFETCH(bool, keptAside);
        QFETCH(QString, problem);
        test::TestFolders folders;
        const QString folder = folders.support();
        {
            SecureStore store(folder, keyFileOnly(folder));
            writeKey(store, QStringLiteral("youtube.refresh"), QStringLiteral("refresh-before-damage"));
        }
        const QString path = QDir(folder).filePath(QStringLiteral("secrets.bin"));
        const QByteArray bad = damaged(readAll(path), damage);
        writeFile(path, bad);

        SecureStore store(folder, keyFileOnly(folder));
        qint64 mark = Log::total();
        QCOMPARE(readKey(store, QStringLiteral("youtube.refresh")), std::nullopt);
        // A read of a name that was never stored fails too, and logs its own error. That makes two
        // lines.
        QCOMPARE(readKey(store, QStringLiteral("youtube.channel")), std::nullopt);
        QStringList lines = secureLog(mark);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(QStringLiteral("ERROR [secure] read youtube.refresh failed: ")) && lines[0].contains(problem),
                 qPrintable(lines[0]));
        QVERIFY(lines[1].contains(QStringLiteral("read youtube.channel failed: ")));

        mark = Log::total();
        // The write after the damage either moves the file to secrets.bin.damaged-* with one WARN
        // line and starts a fresh file, or is refused with one ERROR line and leaves the file byte
        // for byte.
        writeKey(store, QStringLiteral("youtube.channel"), QStringLiteral("UC-new-channel"));
        lines = secureLog(mark);
        const QStringList asideFiles = QDir(folder).entryList({QStringLiteral("secrets.bin.damaged-*")});
        if (keptAside) {
            QCOMPARE(asideFiles.size(), 1);
            QCOMPARE(readAll(QDir(folder).filePath(asideFiles.first())), bad);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].contains(QStringLiteral("WARN")) && lines[0].contains(asideFiles.first()), qPrintable(lines[0]));
            QCOMPARE(readKey(store, QStringLiteral("youtube.channel")), QStringLiteral("UC-new-channel"));
            SecureStore reopened(folder, keyFileOnly(folder));
            QCOMPARE(readKey(reopened, QStringLiteral("youtube.channel")), QStringLiteral("UC-new-channel"));
            // The old value went with the damaged file; the fresh file holds only the new one.
            QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")), std::nullopt);
        } else {
            QVERIFY(asideFiles.isEmpty());
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].contains(QStringLiteral("ERROR [secure] write youtube.channel failed: ")), qPrintable(lines[0]));
            QCOMPARE(readAll(path), bad);
        }
        // No line logged during the whole test contains either value written.
        for (const QString &line : Log::since(0))
            QVERIFY(!line.contains(QStringLiteral("UC-new-channel")) && !line.contains(QStringLiteral("refresh-before-damage")));
    }

    // The file exists but its key can't be had: no new key, the file is never written over, and
    // every caller learns that nothing was stored, the user why.
    void unavailableKeyNeverOverwrites_data()
    {
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<bool>("keyring");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("detail");
        const QString missing = QStringLiteral("Beamup can't open your saved stream keys and sign-ins, because the key that "
                                               "unlocks them is missing or damaged (key file).");
        // A missing key file and a 31-byte one get the same user sentence.
        QTest::newRow("key file missing") << "missing" << false << missing << "the key of the secrets file is missing from the key file";
        QTest::newRow("key file of the wrong size") << "short" << false << missing << "the key of the secrets file is missing from the key file";
        QTest::newRow("key file unreadable")
            << "folder" << false
            << "Beamup can't open your saved stream keys and sign-ins, because their key in the key file can't be had: key "
               "file is not a regular file."
            << "the key of the secrets file is unavailable (key file: key file is not a regular file)";
        QTest::newRow("keyring locked")
            << "" << true
            << "Beamup can't open your saved stream keys and sign-ins, because their key in the fake can't be had: the "
               "keyring is locked."
            << "the key of the secrets file is unavailable (fake: the keyring is locked)";
    }
    void unavailableKeyNeverOverwrites()
    {
        QFETCH(QString, keyFile);
        QFETCH(bool, keyring);
        QFETCH(QString, problem);
        QFETCH(QString, detail);
        test::TestFolders folders;
        const QString folder = folders.support();
        auto holder = std::make_shared<FakeProvider::State>();
        // Rebuilt for each store because a store takes its providers. In keyring rows all of them
        // share holder, so its state carries over from store to store.
        const auto providers = [&] { return keyring ? fakeThenKeyFile(folder, holder) : keyFileOnly(folder); };
        {
            SecureStore store(folder, providers());
            // The first store creates the key and the file; this write must succeed.
            QVERIFY(writeKey(store, QStringLiteral("twitch_api.refresh"), QStringLiteral("refresh-to-keep")));
        }
        const QByteArray before = readAll(QDir(folder).filePath(QStringLiteral("secrets.bin")));
        const QByteArray key = readAll(keyFileOf(folder));
        // In keyring rows the lookup is made to fail; otherwise the key file is deleted, and the
        // rows below may put back a short file or a folder.
        if (keyring)
            holder->failure = QStringLiteral("the keyring is locked");
        else
            QVERIFY(QFile::remove(keyFileOf(folder)));
        if (keyFile == u"short")
            writeFile(keyFileOf(folder), key.left(31));
        if (keyFile == u"folder")
            QVERIFY(QDir(folder).mkdir(QStringLiteral("secrets.key")));

        SecureStore store(folder, providers());
        QSignalSpy problemChanges(&store, &SecureStore::problemChanged);
        // No problem is known until an operation meets the missing key; building the store alone
        // finds none.
        QCOMPARE(store.problem(), std::nullopt);
        const qint64 mark = Log::total();
        QCOMPARE(readKey(store, QStringLiteral("twitch_api.refresh")), std::nullopt);
        QCOMPARE(store.problem(), problem);
        // The read alone raises problemChanged once.
        QCOMPARE(problemChanges.size(), 1);
        const Result<void> written = writeKey(store, QStringLiteral("twitch_api.access"), QStringLiteral("new-access-token"));
        QVERIFY(!written);
        QCOMPARE(written.error().message, problem);
        QVERIFY(!removeKey(store, QStringLiteral("twitch_api.refresh")));
        const QStringList lines = secureLog(mark).filter(QStringLiteral("ERROR"));
        QCOMPARE(lines.size(), 3);
        // Each log line gives the user sentence, then "  <<", then the technical detail.
        const QString cause = problem + QStringLiteral("  <<") + detail;
        QVERIFY2(lines[0].contains(QStringLiteral("read twitch_api.refresh failed: ") + cause), qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(QStringLiteral("write twitch_api.access failed: ") + cause), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QStringLiteral("delete twitch_api.refresh failed: ") + cause), qPrintable(lines[2]));
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))), before);
        // The key file is left as it was: absent for the missing row and for the keyring row,
        // which never made one, and present for the short and folder rows.
        QCOMPARE(QFileInfo::exists(keyFileOf(folder)), !keyFile.isEmpty() && keyFile != u"missing");
        // Only the first store's creation is counted; the store facing the failure creates no new
        // key.
        QCOMPARE(holder->creations, keyring ? 1 : 0);

        // Once the key is back, everything is still there.
        holder->failure.reset();
        if (!keyring) {
            // Clears whatever is at the key file path (a directory, the short file or nothing),
            // then writes the original key back.
            QVERIFY(QDir(keyFileOf(folder)).removeRecursively() || QFile::remove(keyFileOf(folder)) || keyFile == u"missing");
            writeFile(keyFileOf(folder), key);
        }
        SecureStore unlocked(folder, providers());
        QCOMPARE(readKey(unlocked, QStringLiteral("twitch_api.refresh")), QStringLiteral("refresh-to-keep"));
        QCOMPARE(unlocked.problem(), std::nullopt);
    }

    // A save that can't be made (nowhere to keep the key, no folder, a full disk) keeps what was
    // stored before, and says so to the caller and the user until a save succeeds again.
    void failedSavesKeepWhatWasStored_data()
    {
        QTest::addColumn<QString>("blocker");
        // room is passed to test::FileSizeLimit for the failing write only; -1 means no limit is
        // set.
        QTest::addColumn<qint64>("room");
        QTest::addColumn<bool>("storedBefore");
        QTest::addColumn<QString>("detail");
        // Why, as the user is told; a sentence ending in ": " names the folder after it.
        QTest::addColumn<QString>("because");
        const QString full = QStringLiteral("the disk is full: ");
        QTest::newRow("nowhere to keep the key") << "no holder" << qint64(-1) << false
                                                 << "no place to keep the secrets key: fake: no keyring available"
                                                 << "there is nowhere to keep the key that locks them.";
        QTest::newRow("folder can't be made") << "no folder" << qint64(-1) << false << "key file: key file cannot be read"
                                              << "their folder is missing and can't be made: ";
        QTest::newRow("disk full at the first save") << "" << qint64(0) << false << "key file cannot be written" << full;
        // 32 bytes of room: the key file fits, but secrets.bin does not.
        QTest::newRow("disk full, only the key fits") << "" << qint64(32) << false << "secrets.bin cannot be written"
                                                      << full;
        QTest::newRow("disk full with secrets stored") << "" << qint64(0) << true << "secrets.bin cannot be written"
                                                       << full;
    }
    void failedSavesKeepWhatWasStored()
    {
        QFETCH(QString, blocker);
        QFETCH(qint64, room);
        QFETCH(bool, storedBefore);
        QFETCH(QString, detail);
        QFETCH(QString, because);
        test::TestFolders folders;
        QString folder = folders.support();
        // The parent of the folder is a regular file, so the folder can't be made.
        if (blocker == u"no folder") {
            const QString file = QDir(folders.root()).filePath(QStringLiteral("a-file"));
            writeFile(file, "x");
            folder = QDir(file).filePath(QStringLiteral("support"));
        }
        auto failing = std::make_shared<FakeProvider::State>();
        // The keyring always fails, so the key must go to the key file, or nowhere in the "no
        // holder" row.
        failing->failure = QStringLiteral("no keyring available");
        const auto providers = [&] {
            Providers list;
            list.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, failing));
            if (blocker != u"no holder")
                list.push_back(std::make_unique<KeyFileProvider>(keyFileOf(folder)));
            return list;
        };
        SecureStore store(folder, providers());
        if (storedBefore)
            QVERIFY(writeKey(store, QStringLiteral("youtube.refresh"), QStringLiteral("refresh-stored-before")));
        // Empty when nothing was stored, so the comparison after the failure also shows that no
        // file was made.
        const QByteArray before = readAll(store.filePath());
        QSignalSpy problemChanges(&store, &SecureStore::problemChanged);
        const qint64 mark = Log::total();

        Result<void> written;
        {
            // The limit lasts only while this scope runs, so the steps after it have room again.
            std::optional<test::FileSizeLimit> limit;
            if (room >= 0) {
                limit.emplace(room);
                QVERIFY(limit->isActive());
            }
            written = writeKey(store, QStringLiteral("custom-1.key"), QStringLiteral("live_key_on_a_full_disk"));
        }
        // A reason ending in a space gets the folder appended, for example "...the disk is full: "
        // followed by the folder path.
        const QString sentence = QStringLiteral("Beamup can't save your stream keys and sign-ins, because ") + because
                                 + (because.endsWith(u' ') ? folder : QString());
        QVERIFY(!written);
        QCOMPARE(written.error().message, sentence);
        QVERIFY2(written.error().detail->contains(detail), qPrintable(*written.error().detail));
        QCOMPARE(store.problem(), sentence);
        QCOMPARE(problemChanges.size(), 1);
        const QStringList lines = secureLog(mark).filter(QStringLiteral("ERROR"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("ERROR [secure] write custom-1.key failed: ") + sentence), qPrintable(lines[0]));
        QCOMPARE(readAll(store.filePath()), before);
        QCOMPARE(readKey(store, QStringLiteral("custom-1.key")), std::nullopt);
        // No short key is left behind to lock every later save out.
        QVERIFY(!QFileInfo::exists(keyFileOf(folder)) || readAll(keyFileOf(folder)).size() == 32);
        // Rows without a size limit can't recover, so they stop here.
        if (room < 0)
            return;

        // With room again, saving works, the problem goes, and nothing stored earlier was lost.
        QVERIFY(writeKey(store, QStringLiteral("custom-1.key"), QStringLiteral("live_key_with_room")));
        QCOMPARE(store.problem(), std::nullopt);
        // The second signal comes when the successful save clears the problem.
        QCOMPARE(problemChanges.size(), 2);
        SecureStore reopened(folder, providers());
        QCOMPARE(readKey(reopened, QStringLiteral("custom-1.key")), QStringLiteral("live_key_with_room"));
        QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")),
                 storedBefore ? std::optional(QStringLiteral("refresh-stored-before")) : std::nullopt);
    }

    // A refused write or removal is logged once: by the store, or, when its caller takes that
    // over, not at all by the store. The caller and the user hear the same either way.
    void refusalIsLoggedOnce_data()
    {
        QTest::addColumn<QString>("operation"); // "write", "delete"
        QTest::addColumn<bool>("byCaller");
        for (const QString operation : {QStringLiteral("write"), QStringLiteral("delete")}) {
            QTest::newRow(qPrintable(operation + QStringLiteral(", logged by the store"))) << operation << false;
            QTest::newRow(qPrintable(operation + QStringLiteral(", logged by the caller"))) << operation << true;
        }
    }
    void refusalIsLoggedOnce()
    {
        QFETCH(QString, operation);
        QFETCH(bool, byCaller);
        test::TestFolders folders;
        SecureStore store(folders.support(), keyFileOnly(folders.support()));
        const QString key = QStringLiteral("rtmp_1.key");
        QVERIFY(writeKey(store, key, QStringLiteral("live_key_before")));
        // Chooses whether the store logs the refusal or leaves that to the caller.
        const RefusalLog refusals = byCaller ? RefusalLog::byCaller : RefusalLog::byStore;
        const qint64 mark = Log::total();
        Result<void> done;
        {
            // Zero bytes of room: a removal must also rewrite the file, so both operations fail.
            test::FileSizeLimit full(0);
            QVERIFY(full.isActive());
            if (operation == u"write")
                done = QCoro::waitFor(store.write(key, QStringLiteral("live_key_after"), refusals));
            else
                done = QCoro::waitFor(store.remove(key, refusals));
        }
        QVERIFY(!done);
        const QString sentence = QStringLiteral("Beamup can't save your stream keys and sign-ins, because the disk is full: ")
                                 + folders.support();
        QCOMPARE(done.error().message, sentence);
        QCOMPARE(store.problem(), sentence);
        const QStringList lines = Log::since(mark);
        // Unfiltered on purpose: when the caller takes over, the store logs nothing at all.
        QCOMPARE(lines.size(), byCaller ? 0 : 1);
        if (!byCaller) {
            QVERIFY2(lines.first().contains(QStringLiteral("ERROR [secure] ") + operation + u' ' + key + QStringLiteral(" failed: ")
                                            + done.error().toString()),
                     qPrintable(lines.first()));
        }
        // The refused operation leaves the earlier value in place.
        QCOMPARE(readKey(store, key), QStringLiteral("live_key_before"));
    }

    // Secrets whose file or folder the permissions refuse to the user (as the system refuses them
    // to an ordinary user) are not saved, and the sentence names which refuses them; what was
    // stored before stays.
    void refusedByPermissions_data()
    {
        QTest::addColumn<QString>("readOnly");
        QTest::addColumn<bool>("storedBefore");
        QTest::addColumn<QString>("because");
        QTest::newRow("the secrets file is read-only") << "file" << true << "you don't have permission to change their file: ";
        QTest::newRow("the folder is read-only") << "folder" << true << "you don't have permission to change their folder: ";
        QTest::newRow("the folder is read-only, nothing saved yet")
            << "folder" << false << "you don't have permission to change their folder: ";
    }
    void refusedByPermissions()
    {
        QFETCH(QString, readOnly);
        QFETCH(bool, storedBefore);
        QFETCH(QString, because);
        test::TestFolders folders;
        const QString folder = folders.support();
        const QString file = QDir(folder).filePath(QStringLiteral("secrets.bin"));
        if (storedBefore) {
            SecureStore before(folder, keyFileOnly(folder));
            QVERIFY(writeKey(before, QStringLiteral("youtube.refresh"), QStringLiteral("refresh-stored-before")));
        }
        // Makes sure the folder exists even in the row where nothing was saved before.
        QVERIFY(QDir().mkpath(folder));
        const QString refusing = readOnly == u"file" ? file : folder;
        test::OrdinaryUser user({folder});
        // The file row leaves the file readable only. The folder row leaves read and search but no
        // write, so nothing can be created or replaced in it.
        QVERIFY(QFile::setPermissions(refusing, readOnly == u"file" ? QFileDevice::ReadOwner
                                                                     : QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        SecureStore store(folder, keyFileOnly(folder));
        const Result<void> written = writeKey(store, QStringLiteral("custom-1.key"), QStringLiteral("live_key_refused"));
        QVERIFY(!written);
        // The sentence ends with the path that refuses, the file or the folder.
        const QString sentence = QStringLiteral("Beamup can't save your stream keys and sign-ins, because ") + because + refusing;
        QCOMPARE(written.error().message, sentence);
        QCOMPARE(store.problem(), sentence);
        QCOMPARE(readKey(store, QStringLiteral("custom-1.key")), std::nullopt);
        QCOMPARE(readKey(store, QStringLiteral("youtube.refresh")),
                 storedBefore ? std::optional(QStringLiteral("refresh-stored-before")) : std::nullopt);
    }

    void keyringFirstThenKeyFile()
    {
        test::TestFolders folders;
        const QString folder = folders.support();
        auto keyring = std::make_shared<FakeProvider::State>();
        {
            // The fake keyring holds no key yet, so the first write creates one there.
            SecureStore store(folder, fakeThenKeyFile(folder, keyring));
            writeKey(store, QStringLiteral("a.b"), QStringLiteral("kept-in-the-keyring"));
        }
        QCOMPARE(keyring->creations, 1);
        QVERIFY(!QFile::exists(keyFileOf(folder)));
        // Byte 5 of the file records which holder has its key.
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))).at(5), char(KeyHolder::keyring));

        // Without a keyring a new file's key goes to the key file, with one warning; later runs
        // ask the key file, whatever the keyring says then.
        test::TestFolders other;
        const QString second = other.support();
        auto absent = std::make_shared<FakeProvider::State>();
        absent->failure = QStringLiteral("no keyring available");
        const qint64 mark = Log::total();
        {
            SecureStore store(second, fakeThenKeyFile(second, absent));
            writeKey(store, QStringLiteral("a.b"), QStringLiteral("kept-by-the-key-file"));
        }
        const QStringList lines = secureLog(mark);
        QCOMPARE(lines.size(), 1);
        // One warning names the key file and why the keyring was passed over.
        QVERIFY2(lines[0].contains(QStringLiteral("WARN")) && lines[0].contains(QStringLiteral("key file (fake: no keyring available)")),
                 qPrintable(lines[0]));
        QVERIFY(QFile::exists(keyFileOf(second)));
        absent->failure.reset();
        SecureStore later(second, fakeThenKeyFile(second, absent));
        QCOMPARE(readKey(later, QStringLiteral("a.b")), QStringLiteral("kept-by-the-key-file"));
        // A keyring that now works creates no key: the file's recorded holder decides, so the key
        // file is read.
        QCOMPARE(absent->creations, 0);
    }

    // Callers that don't wait for each other run one after the other, in order, and the first
    // save makes exactly one key.
    void overlappingCallsLoseNothing()
    {
        test::TestFolders folders;
        auto slow = std::make_shared<FakeProvider::State>();
        slow->delay = 20ms;
        Providers providers;
        providers.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, slow));
        // The only provider is a slow keyring, so every call waits on its 20 ms lookup.
        SecureStore store(folders.support(), std::move(providers));
        // All five calls are started without waiting; the store queues them.
        QCoro::Task<Result<void>> first = store.write(QStringLiteral("youtube.refresh"), QStringLiteral("refresh-value-1"));
        QCoro::Task<Result<void>> second = store.write(QStringLiteral("twitch_api.refresh"), QStringLiteral("refresh-value-2"));
        QCoro::Task<std::optional<QString>> read = store.read(QStringLiteral("youtube.refresh"));
        QCoro::Task<Result<void>> removed = store.remove(QStringLiteral("twitch_api.refresh"));
        QCoro::Task<Result<void>> third = store.write(QStringLiteral("facebook_api.token"), QStringLiteral("facebook-value-3"));
        // Calls finish in order, so waiting for the last is enough for all of them.
        QCoro::waitFor(third);
        // The read was queued after the first write, so it sees that write's value.
        QCOMPARE(QCoro::waitFor(read), QStringLiteral("refresh-value-1"));
        // Although several writes were queued before any key existed, only one key was created.
        QCOMPARE(slow->creations, 1);

        Providers again;
        again.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, slow));
        SecureStore reopened(folders.support(), std::move(again));
        QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")), QStringLiteral("refresh-value-1"));
        // The removal, queued after the second write, is the last change to that name.
        QCOMPARE(readKey(reopened, QStringLiteral("twitch_api.refresh")), std::nullopt);
        QCOMPARE(readKey(reopened, QStringLiteral("facebook_api.token")), QStringLiteral("facebook-value-3"));
    }

    // Operations still waiting when the store goes away all end with it: carried out when the key
    // is at hand, failed while it is still being looked up; none is left waiting forever.
    void storeGoneWhileOperationsWait_data()
    {
        QTest::addColumn<bool>("keyAtHand");
        QTest::newRow("key at hand: carried out") << true;
        QTest::newRow("key still looked up: failed") << false;
    }
    void storeGoneWhileOperationsWait()
    {
        QFETCH(bool, keyAtHand);
        test::TestFolders folders;
        auto slow = std::make_shared<FakeProvider::State>();
        slow->delay = 20ms;
        const auto providers = [&] {
            Providers list;
            list.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, slow));
            return list;
        };
        auto store = std::make_unique<SecureStore>(folders.support(), providers());
        // The first write waits for the key; the store goes away the moment it ends (key at
        // hand) or right away (key still looked up), while the others wait their turn.
        const auto firstThenGone = [&]() -> QCoro::Task<Result<void>> {
            const Result<void> done = co_await store->write(QStringLiteral("youtube.refresh"), QStringLiteral("refresh-first"));
            store.reset();
            co_return done;
        };
        // With keyAtHand, the store is destroyed after the first write, once the key is known.
        // Otherwise the first call is an ordinary write and the store is destroyed while the
        // lookup is still pending.
        QCoro::Task<Result<void>> first = keyAtHand ? firstThenGone()
                                                    : store->write(QStringLiteral("youtube.refresh"), QStringLiteral("refresh-first"));
        QCoro::Task<Result<void>> second = store->write(QStringLiteral("twitch_api.refresh"), QStringLiteral("refresh-second"));
        QCoro::Task<Result<void>> removal = store->remove(QStringLiteral("youtube.refresh"));
        QCoro::Task<std::optional<QString>> read = store->read(QStringLiteral("twitch_api.refresh"));
        const qint64 mark = Log::total();
        if (!keyAtHand) {
            store.reset();
            // Destroying the store ends the queued tasks at once.
            QVERIFY(second.isReady() && removal.isReady() && read.isReady());
        }
        const Result<void> firstDone = QCoro::waitFor(first);
        QVERIFY(second.isReady() && removal.isReady() && read.isReady());
        const Result<void> secondDone = QCoro::waitFor(second);
        const Result<void> removalDone = QCoro::waitFor(removal);
        const std::optional<QString> readDone = QCoro::waitFor(read);
        // All of the operations succeed together, or all fail together.
        QCOMPARE(firstDone.has_value(), keyAtHand);
        QCOMPARE(secondDone.has_value(), keyAtHand);
        QCOMPARE(removalDone.has_value(), keyAtHand);
        // The read was queued after the second write, so it sees that value.
        QCOMPARE(readDone, keyAtHand ? std::optional(QStringLiteral("refresh-second")) : std::nullopt);

        if (keyAtHand) {
            SecureStore reopened(folders.support(), providers());
            QCOMPARE(readKey(reopened, QStringLiteral("twitch_api.refresh")), QStringLiteral("refresh-second"));
            QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")), std::nullopt);
            return;
        }
        // With the store gone before the key arrived, nothing was written.
        QVERIFY(!QFile::exists(QDir(folders.support()).filePath(QStringLiteral("secrets.bin"))));
        const QStringList lines = secureLog(mark);
        // Four failures: both writes, the removal and the read.
        QCOMPARE(lines.size(), 4);
        for (const QString &line : lines)
            QVERIFY2(line.contains(QStringLiteral(" failed: Beamup is closing, so this wasn't saved.")), qPrintable(line));
    }

    // Secrets read or written are masked in the log; the names, addresses, times and ids kept
    // beside them are not.
    void onlySecretsAreMaskedInTheLog_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("masked");
        QTest::newRow("stream key") << "rtmp_1700000000000000.key" << "live_123456_abcdefgh" << true;
        QTest::newRow("server address") << "rtmp_1700000000000000.url" << "rtmps://live.example.com:443/app/" << false;
        QTest::newRow("destination name") << "rtmp_1700000000000000.label" << "Storm Chasers Live" << false;
        QTest::newRow("save time") << "rtmp_1700000000000000.savedAt" << "2026-05-04T21:07:03.412+02:00" << false;
        QTest::newRow("camera password") << "netcam.a1b2c3d4e5f6" << "hunter2-camera" << true;
        QTest::newRow("refresh token") << "youtube.refresh" << "1//0g-refresh-token" << true;
        QTest::newRow("channel") << "youtube.channel" << "UCstormchannel0001" << false;
        QTest::newRow("access token") << "twitch_api.access" << "twitch-access-token" << true;
        QTest::newRow("token expiry") << "twitch_api.expires" << "2026-05-04T22:07:03Z" << false;
        QTest::newRow("page token") << "facebook_api.token" << "EAAB-page-token-value" << true;
        QTest::newRow("chosen pages") << "facebook_api.selected" << "1234567890,2345678901" << false;
        QTest::newRow("account session") << "account.session" << R"({"email":"sam@example.com"})" << true;
        QTest::newRow("a key nobody told us about") << "weather.something" << "value-of-unknown-kind" << true;
    }
    void onlySecretsAreMaskedInTheLog()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, masked);
        // isSecret decides from the name alone; a name it does not know counts as secret.
        QCOMPARE(SecureStore::isSecret(key), masked);
        // A log line that embeds the value; once the store has handled a secret, scrub replaces
        // the value with "<redacted>".
        const QString line = QStringLiteral("destination ") + value + QStringLiteral(" dropped");
        const QString shown = masked ? QStringLiteral("destination <redacted> dropped") : line;
        test::TestFolders folders;
        {
            SecureStore store(folders.support(), keyFileOnly(folders.support()));
            QVERIFY(writeKey(store, key, value));
            QCOMPARE(Log::scrub(line), shown);
        }
        // The log is reset between the two stores, so the second check is made after a read only.
        Log::resetForTests(nullptr, true);
        SecureStore store(folders.support(), keyFileOnly(folders.support()));
        QCOMPARE(readKey(store, key), value);
        QCOMPARE(Log::scrub(line), shown);
    }

    void defaultStoreUsesTheSupportFolder()
    {
        test::TestFolders folders;
        // A default-built store and a default key file provider both use the folder that
        // TestFolders gives as support.
        SecureStore store;
        QCOMPARE(QFileInfo(store.filePath()).absolutePath(), QFileInfo(folders.support()).absoluteFilePath());
        QCOMPARE(KeyFileProvider().path(), QDir(folders.support()).filePath(QStringLiteral("secrets.key")));
    }

    // The keyring through QtKeychain, against a stand-in KWallet on a private bus of the test.
    void keyringHoldsTheKey()
    {
        // Sets up the private bus once for this test object; the test fails if no bus can be had.
        QVERIFY(_useKeyringBus());
        QVERIFY(_bus->startService(QStringLiteral(FAKE_KWALLET)));
        test::TestFolders folders;
        const QString folder = folders.support();
        {
            SecureStore store(folder, keyringThenKeyFile(folder, 5s));
            writeKey(store, QStringLiteral("youtube.refresh"), QStringLiteral("refresh-with-keyring-key"));
        }
        QVERIFY(_bus->lines().contains(QStringLiteral("writePassword com.skelbrook.Beamup/secrets-key")));
        QVERIFY(!QFile::exists(keyFileOf(folder)));
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))).at(5), char(KeyHolder::keyring));
        SecureStore reopened(folder, keyringThenKeyFile(folder, 5s));
        QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")), QStringLiteral("refresh-with-keyring-key"));
        QVERIFY(_bus->lines().contains(QStringLiteral("readPassword com.skelbrook.Beamup/secrets-key")));
    }

    void withoutKeyringTheKeyFileServes_data()
    {
        QTest::addColumn<QStringList>("wallet");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no keyring") << QStringList() << "keyring: no keyring available";
        // Last: the unanswered call holds QtKeychain's queue until the stand-in goes away.
        QTest::newRow("keyring never opens") << QStringList{"--never-open"} << "keyring: the keyring did not answer in time";
    }
    void withoutKeyringTheKeyFileServes()
    {
        QFETCH(QStringList, wallet);
        QFETCH(QString, reason);
        QVERIFY(_useKeyringBus());
        // Stops the wallet in every row, so "no keyring" has none at all; the second row restarts
        // it with --never-open.
        _bus->stopService();
        if (!wallet.isEmpty())
            QVERIFY(_bus->startService(QStringLiteral(FAKE_KWALLET), wallet));
        test::TestFolders folders;
        const QString folder = folders.support();
        // The 500 ms limit keeps the never-answering row short.
        SecureStore store(folder, keyringThenKeyFile(folder, 500ms));
        const qint64 mark = Log::total();
        writeKey(store, QStringLiteral("a.b"), QStringLiteral("value-under-key-file"));
        const QStringList lines = secureLog(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("WARN  [secure] the secrets key is kept in the key file (") + reason), qPrintable(lines[0]));
        // The file records the key file as its holder.
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))).at(5), char(KeyHolder::keyFile));
        QCOMPARE(readKey(store, QStringLiteral("a.b")), QStringLiteral("value-under-key-file"));
        _bus->stopService();
    }

private:
    // Points this process's session bus, and the desktop QtKeychain detects, at a private bus
    // with a stand-in KWallet. Must run before anything here uses the session bus.
    bool _useKeyringBus()
    {
        // Built once and kept for the rest of this test object.
        if (_bus)
            return true;
        _bus = std::make_unique<test::PrivateBus>(_busFolder.path());
        if (_bus->address().isEmpty())
            return false;
        // Set before any session bus use in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus->address().toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("KDE_SESSION_VERSION", "5");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(_busFolder.path()).filePath(QStringLiteral("config"))));
        // QtKeychain picks its backend once, on first use: let it find the stand-in wallet.
        if (!_bus->startService(QStringLiteral(FAKE_KWALLET)))
            return false;
        return QCoro::waitFor(KeyringKeyProvider(5s).key()).has_value();
    }

    // Holds the private bus files and the config folder, and is removed together with the test
    // object.
    QTemporaryDir _busFolder;
    std::unique_ptr<test::PrivateBus> _bus;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before QTest runs, so a child process runs no test functions.
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0) {
        // Resets the log in the child, as init does for each test.
        Log::resetForTests(nullptr, true);
        return runChild(app.arguments().mid(2));
    }
    TestSecureStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_secure_store.moc"
