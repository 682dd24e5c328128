#include "core/log.h"
#include "platform/key_file_provider.h"
#include "platform/keyring_key_provider.h"
#include "services/secure_store.h"
#include "private_bus.h"
#include "test_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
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

// Prefix the child prints before its answer; runChildProcess takes only the line that starts with
// it, so any other output on stdout is never mistaken for the value.
constexpr const char *kReport = "REPORT ";

// A key holder the test controls: it answers with its key, with none, or with a failure, after
// an optional delay.
class FakeProvider final : public SecretKeyProvider {
public:
    // Shared by the test and by every FakeProvider built on it, so a later store sees a key an
    // earlier one created, and the test can set a failure or read the counters while stores hold
    // providers. For example, createKey stores its bytes in key, and a new FakeProvider on the
    // same State then returns that key from key().
    struct State {
        QByteArray key;
        std::optional<QString> failure;
        std::chrono::milliseconds delay{0};
        int lookups = 0;
        int creations = 0;
    };

    // The holder given here is only reported back by holder(); the fake answers the same way
    // whichever holder it is given.
    FakeProvider(KeyHolder holder, std::shared_ptr<State> state)
        : _holder(holder)
        , _state(std::move(state))
    {
    }

    [[nodiscard]] KeyHolder holder() const override { return _holder; }
    [[nodiscard]] QString name() const override { return QStringLiteral("fake"); }

    // A set failure wins over a key; an empty key answers "no key" as a success, not as an error.
    // The lookup is counted before the delay, so lookups includes calls still waiting.
    [[nodiscard]] QCoro::Task<Result<std::optional<SecretKey>>> key() override
    {
        // Only the shared state is used after the wait: the provider may be gone by then.
        const std::shared_ptr<State> state = _state;
        ++state->lookups;
        if (state->delay > 0ms)
            co_await QCoro::sleepFor(state->delay);
        if (state->failure)
            co_return Err::of(*state->failure);
        if (state->key.isEmpty())
            co_return std::optional<SecretKey>();
        co_return std::optional<SecretKey>(SecretKey(state->key));
    }

    // A creation is counted even when it fails; on success its bytes are kept in the shared state,
    // so later key() calls return this same key.
    [[nodiscard]] QCoro::Task<Result<SecretKey>> createKey() override
    {
        const std::shared_ptr<State> state = _state;
        ++state->creations;
        if (state->failure)
            co_return Err::of(*state->failure);
        SecretKey made = SecretKey::random();
        state->key = made.bytes();
        co_return made;
    }

private:
    KeyHolder _holder;
    std::shared_ptr<State> _state;
};

using Providers = std::vector<std::unique_ptr<SecretKeyProvider>>;

// The key file provider and the tests' own checks both use this path, so they agree on where the
// key file lives.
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

// The fake keyring comes first and the key file second; keyringFirstThenKeyFile checks the store
// honours this order.
Providers fakeThenKeyFile(const QString &folder, std::shared_ptr<FakeProvider::State> keyring)
{
    Providers providers;
    providers.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, std::move(keyring)));
    providers.push_back(std::make_unique<KeyFileProvider>(keyFileOf(folder)));
    return providers;
}

// The time limit goes to the keyring provider; withoutKeyringTheKeyFileServes passes 500 ms so a
// keyring that never answers falls through to the key file quickly.
Providers keyringThenKeyFile(const QString &folder, std::chrono::milliseconds timeLimit)
{
    Providers providers;
    providers.push_back(std::make_unique<KeyringKeyProvider>(timeLimit));
    providers.push_back(std::make_unique<KeyFileProvider>(keyFileOf(folder)));
    return providers;
}

// waitFor runs the event loop until the coroutine finishes, turning each store call into a plain
// blocking call.
std::optional<QString> readKey(SecureStore &store, const QString &key)
{
    return QCoro::waitFor(store.read(key));
}

void writeKey(SecureStore &store, const QString &key, const QString &value)
{
    QCoro::waitFor(store.write(key, value));
}

void removeKey(SecureStore &store, const QString &key)
{
    QCoro::waitFor(store.remove(key));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Only the permission bits are kept (mask 0777), so a folder compares equal to 0700 without its
// file-type bits; a failed stat gives -1, which never equals an expected mode.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

// Only lines after the mark that carry "[secure]", so counts ignore earlier tests and other
// sources of log lines.
QStringList secureLog(qint64 mark)
{
    return Log::since(mark).filter(QStringLiteral("[secure]"));
}

// The second process: "write FOLDER KEY VALUE" stores a value, "read FOLDER KEY" reports it.
int runChild(const QStringList &args)
{
    // Arguments are verb, folder, key and value; a missing one reads as an empty string, and any
    // verb other than "write" reads.
    SecureStore store(args.value(1), keyFileOnly(args.value(1)));
    if (args.value(0) == u"write") {
        writeKey(store, args.value(2), args.value(3));
        return 0;
    }
    const std::optional<QString> value = readKey(store, args.value(2));
    std::printf("%s%s\n", kReport, value ? value->toUtf8().constData() : "<none>");
    return 0;
}

// Runs this same binary with "--child" and the given arguments. Gives "child failed" on a timeout
// or a nonzero exit, the reported text after the prefix otherwise, and an empty string when no
// report line came, as after a write.
QString runChildProcess(const QStringList &args)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + args);
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return QStringLiteral("child failed");
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(kReport))
            return QString::fromUtf8(line.mid(qstrlen(kReport)));
    }
    return {};
}

// Ways a secrets file gets damaged or changed on disk.
enum class Damage { flipSealedByte, cutEnd, cutToHeader, empty, otherMagic, unknownHolder, newerVersion, holderSwapped };

// Each case edits a copy of the file's bytes: the fifth byte from the end has bit 0x40 flipped,
// the file is cut by three bytes or to its first ten, byte 0 is changed, or byte 4 (version) or
// byte 5 (key holder) is set to a value damagedFile_data expects to be refused.
QByteArray damaged(QByteArray bytes, Damage damage)
{
    switch (damage) {
    case Damage::flipSealedByte: bytes[bytes.size() - 5] = static_cast<char>(bytes.at(bytes.size() - 5) ^ 0x40); break;
    case Damage::cutEnd: bytes.chop(3); break;
    case Damage::cutToHeader: bytes.truncate(10); break;
    case Damage::empty: bytes.clear(); break;
    case Damage::otherMagic: bytes[0] = 'X'; break;
    case Damage::unknownHolder: bytes[5] = 9; break;
    case Damage::newerVersion: bytes[4] = 2; break;
    case Damage::holderSwapped: bytes[5] = static_cast<char>(KeyHolder::keyring); break;
    }
    return bytes;
}

} // namespace

// Registers Damage with Qt's meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(Damage)

class TestSecureStore : public QObject {
    Q_OBJECT

private slots:
    // A fresh log before each test, so marks and Log::since(0) see only this test's lines.
    void init() { Log::resetForTests(nullptr, true); }

    // Reading and removing a key that was never written both log nothing and leave no files
    // behind.
    void neverWrittenKeyGivesNoneSilently()
    {
        test::TestFolders folders;
        SecureStore store(folders.support(), keyFileOnly(folders.support()));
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
        // The second write replaces the first; the third value mixes punctuation and a non-ASCII
        // letter to check the text round-trips unchanged.
        writeKey(store, QStringLiteral("twitch_api.refresh"), QStringLiteral("first-refresh-token"));
        writeKey(store, QStringLiteral("twitch_api.refresh"), QStringLiteral("second-refresh-token"));
        writeKey(store, QStringLiteral("netcam.a1b2c3d4e5f6"), QStringLiteral("p@ss:w0rd/ü"));
        QCOMPARE(readKey(store, QStringLiteral("twitch_api.refresh")), QStringLiteral("second-refresh-token"));
        removeKey(store, QStringLiteral("twitch_api.refresh"));
        QCOMPARE(readKey(store, QStringLiteral("twitch_api.refresh")), std::nullopt);
        // A second store reads from disk, showing the remove was saved to the file rather than
        // only held in memory.
        SecureStore reopened(folders.support(), keyFileOnly(folders.support()));
        QCOMPARE(readKey(reopened, QStringLiteral("twitch_api.refresh")), std::nullopt);
        QCOMPARE(readKey(reopened, QStringLiteral("netcam.a1b2c3d4e5f6")), QStringLiteral("p@ss:w0rd/ü"));
        QVERIFY(secureLog(mark).isEmpty());
    }

    void persistsAcrossProcesses()
    {
        test::TestFolders folders;
        const QString folder = folders.support();
        // A write reports nothing, so success is the empty string.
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
        // The folder doesn't exist yet: the first write must create it, and its mode is checked
        // below.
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
        // The key file holds the raw 32-byte key and nothing else.
        QCOMPARE(key.size(), 32);
        // Neither names nor values appear in clear in either file, so names are sealed along with
        // the values.
        for (const auto &[name, value] : values) {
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
        QVERIFY(readAll(store.filePath()) != secrets);
        // Saving the same content again keeps the size but changes the bytes.
        QCOMPARE(readAll(store.filePath()).size(), secrets.size());
    }

    void damagedFile_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<bool>("keptAside");
        QTest::addColumn<QString>("problem");
        // Altered sealed bytes fail authentication; broken structure, a wrong magic or an unknown
        // holder is reported as a file not in the expected form.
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
        QCOMPARE(readKey(store, QStringLiteral("youtube.channel")), std::nullopt);
        QStringList lines = secureLog(mark);
        // Both reads fail, one line each, even the one for a key never written: the whole file is
        // unreadable, not just one entry.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(QStringLiteral("ERROR [secure] read youtube.refresh failed: ")) && lines[0].contains(problem),
                 qPrintable(lines[0]));
        QVERIFY(lines[1].contains(QStringLiteral("read youtube.channel failed: ")));

        mark = Log::total();
        writeKey(store, QStringLiteral("youtube.channel"), QStringLiteral("UC-new-channel"));
        lines = secureLog(mark);
        const QStringList asideFiles = QDir(folder).entryList({QStringLiteral("secrets.bin.damaged-*")});
        // A file kept aside is renamed to secrets.bin.damaged-* with its bytes unchanged, one WARN
        // names it, and the new file holds only what was written afterwards, so the value from
        // before the damage is gone.
        if (keptAside) {
            QCOMPARE(asideFiles.size(), 1);
            QCOMPARE(readAll(QDir(folder).filePath(asideFiles.first())), bad);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].contains(QStringLiteral("WARN")) && lines[0].contains(asideFiles.first()), qPrintable(lines[0]));
            QCOMPARE(readKey(store, QStringLiteral("youtube.channel")), QStringLiteral("UC-new-channel"));
            SecureStore reopened(folder, keyFileOnly(folder));
            QCOMPARE(readKey(reopened, QStringLiteral("youtube.channel")), QStringLiteral("UC-new-channel"));
            QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")), std::nullopt);
        } else {
            // For a newer version or another holder the write is refused, nothing is moved, and
            // the file stays byte for byte as it was.
            QVERIFY(asideFiles.isEmpty());
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].contains(QStringLiteral("ERROR [secure] write youtube.channel failed: ")), qPrintable(lines[0]));
            QCOMPARE(readAll(path), bad);
        }
        // The whole log of this test, not just the marked part, must never hold either secret
        // value.
        for (const QString &line : Log::since(0))
            QVERIFY(!line.contains(QStringLiteral("UC-new-channel")) && !line.contains(QStringLiteral("refresh-before-damage")));
    }

    // The file exists but its key can't be had: no new key, and the file is never written over.
    void unavailableKeyNeverOverwrites_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::addColumn<QString>("problem");
        QTest::newRow("key file missing") << false << "the key of the secrets file is missing from the key file";
        QTest::newRow("keyring locked") << true << "the key of the secrets file is unavailable (fake: the keyring is locked)";
    }
    void unavailableKeyNeverOverwrites()
    {
        QFETCH(bool, keyring);
        QFETCH(QString, problem);
        test::TestFolders folders;
        const QString folder = folders.support();
        auto holder = std::make_shared<FakeProvider::State>();
        // Providers are built afresh for every store, since each store takes ownership of its
        // vector; the keyring case reuses the same shared state each time.
        const auto providers = [&] { return keyring ? fakeThenKeyFile(folder, holder) : keyFileOnly(folder); };
        {
            SecureStore store(folder, providers());
            writeKey(store, QStringLiteral("twitch_api.refresh"), QStringLiteral("refresh-to-keep"));
        }
        const QByteArray before = readAll(QDir(folder).filePath(QStringLiteral("secrets.bin")));
        // The keyring case makes the fake fail; the key file case deletes the key file the file
        // was sealed with.
        if (keyring)
            holder->failure = QStringLiteral("the keyring is locked");
        else
            QVERIFY(QFile::remove(keyFileOf(folder)));

        SecureStore store(folder, providers());
        const qint64 mark = Log::total();
        QCOMPARE(readKey(store, QStringLiteral("twitch_api.refresh")), std::nullopt);
        writeKey(store, QStringLiteral("twitch_api.access"), QStringLiteral("new-access-token"));
        removeKey(store, QStringLiteral("twitch_api.refresh"));
        const QStringList lines = secureLog(mark);
        // Read, write and delete each fail with the same problem, one line each, and the secrets
        // file keeps its old bytes.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].endsWith(QStringLiteral("read twitch_api.refresh failed: ") + problem), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral("write twitch_api.access failed: ") + problem), qPrintable(lines[1]));
        QVERIFY2(lines[2].endsWith(QStringLiteral("delete twitch_api.refresh failed: ") + problem), qPrintable(lines[2]));
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))), before);
        QCOMPARE(QFile::exists(keyFileOf(folder)), false);
        // In the keyring case the single creation is the first store's; no new key is made while
        // the keyring fails.
        QCOMPARE(holder->creations, keyring ? 1 : 0);

        // Once the key is back, everything is still there.
        holder->failure.reset();
        // Only the keyring case has a key that can come back; the key file was deleted for good.
        if (!keyring)
            return;
        SecureStore unlocked(folder, providers());
        QCOMPARE(readKey(unlocked, QStringLiteral("twitch_api.refresh")), QStringLiteral("refresh-to-keep"));
    }

    void keyringFirstThenKeyFile()
    {
        test::TestFolders folders;
        const QString folder = folders.support();
        auto keyring = std::make_shared<FakeProvider::State>();
        {
            SecureStore store(folder, fakeThenKeyFile(folder, keyring));
            writeKey(store, QStringLiteral("a.b"), QStringLiteral("kept-in-the-keyring"));
        }
        // One key was made and kept by the fake keyring, no key file was written, and byte 5 of
        // the file names the keyring as holder.
        QCOMPARE(keyring->creations, 1);
        QVERIFY(!QFile::exists(keyFileOf(folder)));
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))).at(5), char(KeyHolder::keyring));

        // Without a keyring a new file's key goes to the key file, with one warning; later runs
        // ask the key file, whatever the keyring says then.
        test::TestFolders other;
        const QString second = other.support();
        auto absent = std::make_shared<FakeProvider::State>();
        // The fake keyring fails, so the new file's key must go to the key file.
        absent->failure = QStringLiteral("no keyring available");
        const qint64 mark = Log::total();
        {
            SecureStore store(second, fakeThenKeyFile(second, absent));
            writeKey(store, QStringLiteral("a.b"), QStringLiteral("kept-by-the-key-file"));
        }
        const QStringList lines = secureLog(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("WARN")) && lines[0].contains(QStringLiteral("key file (fake: no keyring available)")),
                 qPrintable(lines[0]));
        QVERIFY(QFile::exists(keyFileOf(second)));
        absent->failure.reset();
        // The keyring answers now, but the file names the key file as its holder, so no keyring
        // key is created.
        SecureStore later(second, fakeThenKeyFile(second, absent));
        QCOMPARE(readKey(later, QStringLiteral("a.b")), QStringLiteral("kept-by-the-key-file"));
        QCOMPARE(absent->creations, 0);
    }

    void nowhereToKeepTheKey()
    {
        test::TestFolders folders;
        auto failing = std::make_shared<FakeProvider::State>();
        failing->failure = QStringLiteral("no keyring available");
        Providers providers;
        providers.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, failing));
        // The only provider fails, so a key can't be kept anywhere: the write logs one error, the
        // read logs nothing, and no file is made.
        SecureStore store(folders.support(), std::move(providers));
        const qint64 mark = Log::total();
        writeKey(store, QStringLiteral("x.y"), QStringLiteral("value-without-a-home"));
        QCOMPARE(readKey(store, QStringLiteral("x.y")), std::nullopt);
        const QStringList lines = secureLog(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith(QStringLiteral("write x.y failed: no place to keep the secrets key  <<fake: no keyring available>>")),
                 qPrintable(lines[0]));
        QVERIFY(!QFile::exists(store.filePath()));
    }

    // A folder that can't be written (its parent is a regular file, which holds even for root).
    void unwritableFolder()
    {
        test::TestFolders folders;
        // The store's folder would sit under a regular file, so creating it fails whatever the
        // permissions.
        const QString blocker = QDir(folders.root()).filePath(QStringLiteral("a-file"));
        writeFile(blocker, "x");
        const QString folder = QDir(blocker).filePath(QStringLiteral("support"));
        SecureStore store(folder, keyFileOnly(folder));
        const qint64 mark = Log::total();
        writeKey(store, QStringLiteral("x.y"), QStringLiteral("cannot-be-stored"));
        QCOMPARE(readKey(store, QStringLiteral("x.y")), std::nullopt);
        const QStringList lines = secureLog(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("ERROR [secure] write x.y failed: ")), qPrintable(lines[0]));
        // The failed write leaves the blocking file untouched.
        QCOMPARE(readAll(blocker), QByteArray("x"));
    }

    // Callers that don't wait for each other run one after the other, in order, and the first
    // save makes exactly one key.
    void overlappingCallsLoseNothing()
    {
        test::TestFolders folders;
        auto slow = std::make_shared<FakeProvider::State>();
        // The delay makes every key lookup suspend, so the calls below overlap unless the store
        // runs them one after another.
        slow->delay = 20ms;
        Providers providers;
        providers.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, slow));
        SecureStore store(folders.support(), std::move(providers));
        // None of these tasks is awaited before the next starts. Waiting only on the last one must
        // be enough: by then the read must see the first write, and the remove must have undone
        // the second write.
        QCoro::Task<> first = store.write(QStringLiteral("youtube.refresh"), QStringLiteral("refresh-value-1"));
        QCoro::Task<> second = store.write(QStringLiteral("twitch_api.refresh"), QStringLiteral("refresh-value-2"));
        QCoro::Task<std::optional<QString>> read = store.read(QStringLiteral("youtube.refresh"));
        QCoro::Task<> removed = store.remove(QStringLiteral("twitch_api.refresh"));
        QCoro::Task<> third = store.write(QStringLiteral("facebook_api.token"), QStringLiteral("facebook-value-3"));
        QCoro::waitFor(third);
        QCOMPARE(QCoro::waitFor(read), QStringLiteral("refresh-value-1"));
        // Two writes arrived before any key existed, yet only one key was created.
        QCOMPARE(slow->creations, 1);

        Providers again;
        // A new fake on the same state hands the reopened store the key the first store created.
        again.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, slow));
        SecureStore reopened(folders.support(), std::move(again));
        QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")), QStringLiteral("refresh-value-1"));
        QCOMPARE(readKey(reopened, QStringLiteral("twitch_api.refresh")), std::nullopt);
        QCOMPARE(readKey(reopened, QStringLiteral("facebook_api.token")), QStringLiteral("facebook-value-3"));
    }

    void storeGoneWhileWaiting()
    {
        test::TestFolders folders;
        auto slow = std::make_shared<FakeProvider::State>();
        slow->delay = 20ms;
        Providers providers;
        providers.push_back(std::make_unique<FakeProvider>(KeyHolder::keyring, slow));
        // The store is destroyed while the first write waits out its 20 ms lookup; 60 ms later
        // neither queued write has made a file.
        auto store = std::make_unique<SecureStore>(folders.support(), std::move(providers));
        QCoro::Task<> pending = store->write(QStringLiteral("a.b"), QStringLiteral("written-too-late"));
        QCoro::Task<> queued = store->write(QStringLiteral("a.c"), QStringLiteral("queued-too-late"));
        store.reset();
        QCoro::waitFor(QCoro::sleepFor(60ms));
        QVERIFY(!QFile::exists(QDir(folders.support()).filePath(QStringLiteral("secrets.bin"))));
    }

    // Both writing and, in a freshly reset log, reading a value make the log mask it.
    void valuesAreMaskedInTheLog()
    {
        test::TestFolders folders;
        {
            SecureStore store(folders.support(), keyFileOnly(folders.support()));
            writeKey(store, QStringLiteral("custom-1.key"), QStringLiteral("live_written_value"));
            QCOMPARE(Log::scrub(QStringLiteral("key live_written_value")), QStringLiteral("key <redacted>"));
        }
        Log::resetForTests(nullptr, true);
        SecureStore store(folders.support(), keyFileOnly(folders.support()));
        QCOMPARE(readKey(store, QStringLiteral("custom-1.key")), QStringLiteral("live_written_value"));
        QCOMPARE(Log::scrub(QStringLiteral("key live_written_value")), QStringLiteral("key <redacted>"));
    }

    void defaultStoreUsesTheSupportFolder()
    {
        test::TestFolders folders;
        // With no arguments the store puts its file in the support folder TestFolders sets up, and
        // a default KeyFileProvider uses secrets.key beside it.
        SecureStore store;
        QCOMPARE(QFileInfo(store.filePath()).absolutePath(), QFileInfo(folders.support()).absoluteFilePath());
        QCOMPARE(KeyFileProvider().path(), QDir(folders.support()).filePath(QStringLiteral("secrets.key")));
    }

    // The keyring through QtKeychain, against a stand-in KWallet on a private bus of the test.
    void keyringHoldsTheKey()
    {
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
        // Byte 5 of the secrets file names the keyring as the key holder.
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))).at(5), char(KeyHolder::keyring));
        SecureStore reopened(folder, keyringThenKeyFile(folder, 5s));
        QCOMPARE(readKey(reopened, QStringLiteral("youtube.refresh")), QStringLiteral("refresh-with-keyring-key"));
        QVERIFY(_bus->lines().contains(QStringLiteral("readPassword com.skelbrook.Beamup/secrets-key")));
    }

    void withoutKeyringTheKeyFileServes_data()
    {
        QTest::addColumn<QStringList>("wallet");
        QTest::addColumn<QString>("reason");
        // The expected warning text gives why the keyring was passed over.
        QTest::newRow("no keyring") << QStringList() << "keyring: no keyring available";
        // Last: the unanswered call holds QtKeychain's queue until the stand-in goes away.
        QTest::newRow("keyring never opens") << QStringList{"--never-open"} << "keyring: the keyring did not answer in time";
    }
    void withoutKeyringTheKeyFileServes()
    {
        QFETCH(QStringList, wallet);
        QFETCH(QString, reason);
        QVERIFY(_useKeyringBus());
        // Stops any wallet left by an earlier row, so the "no keyring" row runs with no service at
        // all.
        _bus->stopService();
        if (!wallet.isEmpty())
            QVERIFY(_bus->startService(QStringLiteral(FAKE_KWALLET), wallet));
        test::TestFolders folders;
        const QString folder = folders.support();
        // A short time limit lets the never-opening wallet fall through to the key file quickly.
        SecureStore store(folder, keyringThenKeyFile(folder, 500ms));
        const qint64 mark = Log::total();
        writeKey(store, QStringLiteral("a.b"), QStringLiteral("value-under-key-file"));
        const QStringList lines = secureLog(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("WARN  [secure] the secrets key is kept in the key file (") + reason), qPrintable(lines[0]));
        // Byte 5 now names the key file as the key holder.
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("secrets.bin"))).at(5), char(KeyHolder::keyFile));
        QCOMPARE(readKey(store, QStringLiteral("a.b")), QStringLiteral("value-under-key-file"));
        // Stopping the wallet ends the unanswered call, freeing QtKeychain's queue for whatever
        // runs later.
        _bus->stopService();
    }

private:
    // Points this process's session bus, and the desktop QtKeychain detects, at a private bus
    // with a stand-in KWallet. Must run before anything here uses the session bus.
    bool _useKeyringBus()
    {
        // Environment changes only take effect before the first use of the session bus, so this
        // runs once per process.
        if (_bus)
            return true;
        // An empty address means the private bus did not start.
        _bus = std::make_unique<test::PrivateBus>(_busFolder.path());
        if (_bus->address().isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus->address().toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("KDE_SESSION_VERSION", "5");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(_busFolder.path()).filePath(QStringLiteral("config"))));
        // QtKeychain picks its backend once, on first use: let it find the stand-in wallet.
        if (!_bus->startService(QStringLiteral(FAKE_KWALLET)))
            return false;
        return QCoro::waitFor(KeyringKeyProvider(5s).key()).has_value();
    }

    QTemporaryDir _busFolder;
    std::unique_ptr<test::PrivateBus> _bus;
};

// The child process, called with "--child" first, skips the test runner, resets its log and runs
// runChild with the arguments after the flag.
int main(int argc, char **argv)
{
    // The application object provides the event loop that QCoro::waitFor runs, and the argument
    // list that runChild reads.
    QCoreApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0) {
        Log::resetForTests(nullptr, true);
        return runChild(app.arguments().mid(2));
    }
    TestSecureStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_secure_store.moc"
