/*
 * Tests CustomRtmpConnector, a destination set up by pasting a stream key, made from an id, a
 * preset kind, a secure store and a clock. save() trims the fields, may split a whole address
 * pasted as the key, checks server and key and writes them under keys starting with the id;
 * restore() rebuilds the state from those keys, beginBroadcast() makes one push target of them and
 * disconnect() removes them. Each Fixture has its own store folder and a fake clock, and
 * restored() makes a second connector on the same store to stand for the next start.
 */
#include "services/platforms/custom_rtmp_connector.h"

#include "core/log.h"
#include "services/store/secure_store.h"

#include "fake_clock.h"
#include "test_secure_store.h"
#include "file_size_limit.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;

// A secure store in a folder of its own and a clock; tests make their destinations on them.
struct Fixture {
    // The clock starts at 21:00 local time unless a test passes another start; storeWorks false
    // gives a store that keeps nothing. Resetting the log here keeps earlier tests' lines out of
    // Log::dump.
    explicit Fixture(bool storeWorks = true, QDateTime start = QDateTime(QDate(2026, 5, 4), QTime(21, 0)))
        : clock(std::move(start))
        , store(test::makeSecureStore(folder.path(), storeWorks))
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
    }

    std::unique_ptr<CustomRtmpConnector> make(const QString &kind, const QString &id = QStringLiteral("rtmp_1"))
    {
        // The preset for the kind supplies the name, any fixed server and the fresh-key flag that
        // the rows below rely on.
        return std::make_unique<CustomRtmpConnector>(id, DestinationPreset::byKind(kind), *store, clock);
    }
    // A destination of this kind made afresh from what the store holds, as at the next start.
    std::unique_ptr<CustomRtmpConnector> restored(const QString &kind, const QString &id = QStringLiteral("rtmp_1"))
    {
        // A second object on the same store and id, so what it finds is only what the first one
        // wrote.
        auto connector = make(kind, id);
        QCoro::waitFor(connector->restore());
        return connector;
    }
    Text stored(const QString &key) { return QCoro::waitFor(store->read(key)); }
    // The store as the next start opens it; destinations made before keep the old one.
    void reopen() { store = test::makeSecureStore(folder.path()); }
    void put(const QString &key, const QString &value) { QCoro::waitFor(store->write(key, value)); }

    QTemporaryDir folder;
    test::FakeClock clock;
    std::unique_ptr<SecureStore> store;
};

// Sets the process's time zone for one test, and back to the one the test runs in afterwards.
struct TimeZone {
    // The old value is read before TZ is set, so the destructor can put it back when the test
    // ends.
    explicit TimeZone(const QByteArray &zone) : _before(qgetenv("TZ")) { qputenv("TZ", zone); }
    ~TimeZone() { qputenv("TZ", _before); }
    void moveTo(const QByteArray &zone) { qputenv("TZ", zone); }

private:
    QByteArray _before;
};

// An error with a sentence for the user and nothing more.
AppError userError(const QString &message)
{
    return AppError{message, std::nullopt, false};
}

// The sentences save() refuses with; tests compare them against the whole error, so a change to
// the wording shows here.
const QString kServerError = QStringLiteral("That server address doesn't look right. It should start with rtmp:// or rtmps://");
const QString kKeyMissing = QStringLiteral("Paste the stream key as well.");
const QString kKeySpace = QStringLiteral(
    "That stream key has a space in it, which usually means something extra got copied. Try copying just the key again.");

} // namespace

class TestCustomRtmpConnector : public QObject {
    Q_OBJECT

private slots:
    // What a paste into the three fields becomes: the saved address, key and name, or the
    // sentence that refuses it.
    void saveSplitsAndChecks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Text>("label");
        QTest::addColumn<Text>("server");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("savedKey");
        QTest::addColumn<Text>("savedLabel");

        const Text none;
        const QString ok;
        // Blanks and line ends are trimmed from all three fields: the key becomes
        // "sk_us-west_abc123", the label "Kick main", and the server loses its leading blank and
        // trailing line end.
        QTest::newRow("key and server with blanks and line ends")
            << "kick" << " \tsk_us-west_abc123\r\n" << Text("  Kick main ") << Text(" rtmps://ingest.example:443/app/\n")
            << ok << "rtmps://ingest.example:443/app/" << "sk_us-west_abc123" << Text("Kick main");
        // A preset with a fixed server ignores the server field; the saved address is the preset's
        // own.
        QTest::newRow("fixed server of the preset") << "facebook" << "FB-123-0-Ab" << none << Text("rtmp://ignored.example/x")
                                                    << ok << *DestinationPreset::facebook().server << "FB-123-0-Ab" << none;
        QTest::newRow("whole address in the key field replaces a fixed server")
            << "facebook" << "rtmps://edge.example:443/rtmp/FB-9-0-Cd" << none << none << ok
            << "rtmps://edge.example:443/rtmp/" << "FB-9-0-Cd" << none;
        // The scheme is saved in small letters while the key keeps its capitals.
        QTest::newRow("whole address in capitals") << "kick" << "RTMPS://edge.example/app/KEY42" << none << none << ok
                                                   << "rtmps://edge.example/app/" << "KEY42" << none;
        // The slash inside the query after '?' is not the one split at: the split falls before
        // "FB-7", so the query stays with the key.
        QTest::newRow("whole address with a query holding a slash")
            << "facebook" << "rtmps://edge.example:443/rtmp/FB-7?s_bl=1&a=x/y" << none << none << ok
            << "rtmps://edge.example:443/rtmp/" << "FB-7?s_bl=1&a=x/y" << none;
        QTest::newRow("last slash at position 8 is no split") << "custom" << "rtmp://a/b" << none
                                                              << Text("rtmp://ingest.example/live") << ok
                                                              << "rtmp://ingest.example/live" << "rtmp://a/b" << none;
        // A label that trims to nothing is saved as none, and the display name falls back to the
        // preset's name.
        QTest::newRow("label of blanks is none") << "custom" << "abc" << Text("   ") << Text("rtmp://ingest.example/live")
                                                 << ok << "rtmp://ingest.example/live" << "abc" << none;

        // An empty host, a scheme alone, another scheme, no scheme or a blank inside all give the
        // same server sentence.
        QTest::newRow("server with empty host") << "custom" << "abc" << none << Text("rtmp:///x") << kServerError
                                                << "" << "" << none;
        QTest::newRow("scheme alone") << "kick" << "abc" << none << Text(" rtmp:// ") << kServerError << "" << ""
                                      << none;
        QTest::newRow("secure scheme alone, in capitals") << "custom" << "abc" << none << Text("RTMPS://")
                                                          << kServerError << "" << "" << none;
        QTest::newRow("server over http") << "custom" << "abc" << none << Text("http://ingest.example/live")
                                          << kServerError << "" << "" << none;
        QTest::newRow("server without scheme") << "custom" << "abc" << none << Text("ingest.example/live")
                                               << kServerError << "" << "" << none;
        QTest::newRow("server with a blank inside") << "custom" << "abc" << none << Text("rtmp://ingest.example/li ve")
                                                    << kServerError << "" << "" << none;
        // With neither a server nor a key for a preset without a fixed server, the server sentence
        // wins, so the server is checked before the key.
        QTest::newRow("no server at all, key missing too") << "kick" << "" << none << none << kServerError << "" << ""
                                                           << none;
        QTest::newRow("empty key") << "custom" << "  \n" << none << Text("rtmp://ingest.example/live") << kKeyMissing
                                   << "" << "" << none;
        // Nothing follows the last slash, so the split leaves an empty key.
        QTest::newRow("address without key in the key field")
            << "kick" << "rtmps://edge.example/app/" << none << none << kKeyMissing << "" << "" << none;
        // The key is trimmed first, so only a blank left inside, here "ab c", or a line end within
        // the key brings this sentence.
        QTest::newRow("blank inside the key") << "custom" << " ab c " << none << Text("rtmp://ingest.example/live")
                                              << kKeySpace << "" << "" << none;
        QTest::newRow("line end inside the key") << "custom" << "ab\ncd" << none << Text("rtmp://ingest.example/live")
                                                 << kKeySpace << "" << "" << none;
        // A key of exactly kMaxLength characters is accepted and one more is refused; longServer
        // is a prefix plus kMaxLength characters, so it is over the limit.
        const QString longest(CustomRtmpConnector::kMaxLength, u'k');
        const QString longServer = QStringLiteral("rtmp://ingest.example/") + QString(CustomRtmpConnector::kMaxLength, u's');
        QTest::newRow("key of the longest length") << "custom" << longest << none << Text("rtmp://ingest.example/live")
                                                   << ok << "rtmp://ingest.example/live" << longest << none;
        QTest::newRow("key longer than any service's") << "custom" << longest + u'k' << none
                                                       << Text("rtmp://ingest.example/live")
                                                       << CustomRtmpConnector::kKeyTooLong << "" << "" << none;
        QTest::newRow("a 200,000-character paste") << "kick" << QString(200'000, u'x') << none
                                                   << Text("rtmps://ingest.example/app/")
                                                   << CustomRtmpConnector::kKeyTooLong << "" << "" << none;
        QTest::newRow("server longer than any service's") << "custom" << "abc" << none << Text(longServer)
                                                          << CustomRtmpConnector::kServerTooLong << "" << "" << none;
        // The pasted address is split first, and its server part, longServer plus a slash, is what
        // is too long, so the server's sentence comes rather than the key's.
        QTest::newRow("whole address too long in the key field")
            << "kick" << longServer + QStringLiteral("/KEY42") << none << none << CustomRtmpConnector::kServerTooLong
            << "" << "" << none;
    }
    void saveSplitsAndChecks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(Text, label);
        QFETCH(Text, server);
        QFETCH(QString, error);
        QFETCH(QString, url);
        QFETCH(QString, savedKey);
        QFETCH(Text, savedLabel);

        Fixture f;
        auto connector = f.make(kind);
        // A label and a time of use stored beforehand, and five minutes on the clock, let each row
        // see whether a save overwrites the label, removes usedAt and stamps savedAt at 21:05, or
        // leaves everything as it was.
        QCoro::waitFor(f.store->write("rtmp_1.label", "old name"));
        QCoro::waitFor(f.store->write("rtmp_1.usedAt", "2026-05-04T20:00:00.000+02:00"));
        f.clock.advance(5min);

        const Result<void> result = QCoro::waitFor(connector->save(key, label, server));

        if (!error.isEmpty()) {
            QVERIFY(!result.has_value());
            // A refusal is a plain user sentence, changes no status, and neither writes the
            // address nor touches the old label.
            QCOMPARE(result.error(), userError(error));
            QCOMPARE(connector->status(), ConnectionStatus::disconnected);
            QCOMPARE(connector->url(), Text());
            QCOMPARE(f.stored("rtmp_1.url"), Text());
            QCOMPARE(f.stored("rtmp_1.label"), Text("old name"));
            return;
        }
        QVERIFY(result.has_value());
        QCOMPARE(connector->status(), ConnectionStatus::connected);
        QCOMPARE(connector->url(), Text(url));
        QCOMPARE(connector->label(), savedLabel);
        // The display name is the saved label when there is one, else the preset's name.
        QCOMPARE(connector->displayName(), savedLabel.value_or(DestinationPreset::byKind(kind).name));
        QCOMPARE(f.stored("rtmp_1.url"), Text(url));
        QCOMPARE(f.stored("rtmp_1.key"), Text(savedKey));
        QCOMPARE(f.stored("rtmp_1.label"), savedLabel);
        QCOMPARE(f.stored("rtmp_1.usedAt"), Text());
        // savedAt is written with milliseconds and its UTC offset, and the usedAt stored before is
        // gone.
        QCOMPARE(f.stored("rtmp_1.savedAt"), Text("2026-05-04T21:05:00.000+02:00"));
        QCOMPARE(connector->savedAt(), std::optional<QDateTime>(f.clock.now()));
    }

    // The push address a save would make, checked as the send queue reads it: one it can never
    // send to is refused with the queue's own sentence, which never shows the key, and nothing
    // is stored. The address's own checks come first and keep their sentences.
    void addressTheQueueCanNeverSend_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Text>("server");
        QTest::addColumn<QString>("error");

        const QString ok;
        // The queue's three refusals: a user name or password in the address, no application after
        // the host, and a port it can't use.
        const QString login = QStringLiteral("The server address has a user name or password in it, which Beamup can't "
                                             "send. Use the address the service gives, with the stream key in its own "
                                             "field.");
        const QString noApp = QStringLiteral("The server address needs the application's name after the host, as in "
                                             "rtmp://host/live.");
        const QString badPort = QStringLiteral("The server address's port must be a number from 1 to 65535.");
        const QString key = QStringLiteral("live_5551212_Zq9XkT");

        QTest::newRow("host and application") << "custom" << key << Text("rtmp://ingest.example/live") << ok;
        QTest::newRow("port, application and a slash") << "kick" << key << Text("rtmps://ingest.example:443/app/") << ok;
        QTest::newRow("application with an instance") << "custom" << key << Text("rtmp://ingest.example/app/inst") << ok;
        // A bracketed IPv6 host with a port is accepted, so the colons inside the brackets are not
        // taken for a port.
        QTest::newRow("IPv6 host with a port") << "custom" << key << Text("rtmp://[::1]:1935/live") << ok;

        QTest::newRow("user and password before the host")
            << "custom" << key << Text("rtmp://user:pw@ingest.example/live") << login;
        // Credentials in an address pasted into the key field are caught after the split, like
        // those in the server field.
        QTest::newRow("user and password in an address pasted as the key")
            << "kick" << "rtmps://user:pw@ingest.example/app/" + key << Text() << login;
        QTest::newRow("port and no application") << "custom" << key << Text("rtmp://ingest.example:1935") << noApp;
        QTest::newRow("host and a slash alone") << "custom" << key << Text("rtmps://ingest.example/") << noApp;
        QTest::newRow("IPv6 host and no application") << "custom" << key << Text("rtmp://[::1]:1935") << noApp;
        // Port 0 passes the address's own check but not the queue's; 70000 and a port that isn't a
        // number already fail the address's check, so they get its sentence.
        QTest::newRow("port zero") << "custom" << key << Text("rtmp://ingest.example:0/live") << badPort;
        QTest::newRow("port out of range: the address's own sentence")
            << "custom" << key << Text("rtmp://ingest.example:70000/live") << kServerError;
        QTest::newRow("port not a number: the address's own sentence")
            << "custom" << key << Text("rtmp://ingest.example:rtmp/live") << kServerError;
        QTest::newRow("no host: the address's own sentence") << "custom" << key << Text("rtmp://:1935/live") << kServerError;
        QTest::newRow("another scheme: the address's own sentence")
            << "custom" << key << Text("srt://ingest.example:1935/live") << kServerError;
        // A missing key is reported before the queue's check of a server without an application.
        QTest::newRow("key missing: its own sentence") << "custom" << " " << Text("rtmp://ingest.example:1935") << kKeyMissing;
    }
    void addressTheQueueCanNeverSend()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(Text, server);
        QFETCH(QString, error);
        Fixture f;
        auto connector = f.make(kind);
        // Log::since(mark) then holds only the lines written by this save.
        const qint64 mark = Log::total();

        const Result<void> result = QCoro::waitFor(connector->save(key, Text(), server));

        if (error.isEmpty()) {
            QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().toString()));
            QCOMPARE(connector->status(), ConnectionStatus::connected);
            return;
        }
        QVERIFY(!result.has_value());
        QCOMPARE(result.error(), userError(error));
        QCOMPARE(connector->status(), ConnectionStatus::disconnected);
        QCOMPARE(f.stored("rtmp_1.url"), Text());
        QCOMPARE(f.stored("rtmp_1.key"), Text());
        const QString log = Log::since(mark).join(u'\n');
        QVERIFY(log.contains(QStringLiteral(" not saved: ") + error));
        // The warning carries the refusal sentence, and the key's last six characters show that no
        // part of it appears.
        QVERIFY(!log.contains(QStringLiteral("Zq9XkT")));
    }

    // The services' own servers, which the user can't change, are ones the queue sends to.
    void presetServersCanBeSent()
    {
        int fixed = 0;
        for (const DestinationPreset &preset : DestinationPreset::all()) {
            // Presets whose server the user types have nothing to check here.
            if (!preset.server)
                continue;
            ++fixed;
            Fixture f;
            auto connector = f.make(preset.kind);
            const Result<void> result = QCoro::waitFor(connector->save(QStringLiteral("sk_live_4321"), Text(), Text()));
            QVERIFY2(result.has_value(), qPrintable(preset.kind + QStringLiteral(": ") + (result ? QString() : result.error().toString())));
            // A key alone is enough, and the saved address is the preset's server itself.
            QCOMPARE(connector->url(), preset.server);
        }
        // Keeps the test from passing with no fixed-server preset at all.
        QVERIFY(fixed > 0);
    }

    // A refused save leaves the saved destination as it was, in memory and in the store.
    void refusedSaveKeepsTheOldValues()
    {
        Fixture f;
        auto connector = f.make("kick");
        QVERIFY(QCoro::waitFor(connector->save("key-one-123", Text("Main"), Text("rtmps://a.example/app/"))).has_value());
        // The spy is set after the first save, so only the refused save's signals are counted.
        QSignalSpy changes(connector.get(), &PlatformConnector::statusChanged);

        const Result<void> refused = QCoro::waitFor(connector->save("key two", Text("Other"), Text("rtmps://b.example/app/")));

        // "key two" has a blank inside, so the second save is refused after the first one
        // succeeded.
        QCOMPARE(refused.error().message, kKeySpace);
        QCOMPARE(connector->url(), Text("rtmps://a.example/app/"));
        QCOMPARE(connector->label(), Text("Main"));
        QCOMPARE(connector->status(), ConnectionStatus::connected);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(f.stored("rtmp_1.key"), Text("key-one-123"));
        QCOMPARE(f.stored("rtmp_1.label"), Text("Main"));
    }

    // A save whose key the secure store could not keep fails with the store's sentence and leaves
    // the destination as it was, so nothing shows as set up that would be gone at the next start.
    void saveThatStoresNothingFails_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("savedBefore");
        // Both sentences that say the store can't save share this start; the disk-full one ends
        // with a blank, to which the test adds the folder path.
        const QString cannotSave = QStringLiteral("Beamup can't save your stream keys and sign-ins, because ");
        QTest::newRow("nowhere to keep the store's key")
            << "no key holder" << cannotSave + QStringLiteral("there is nowhere to keep the key that locks them.") << false;
        QTest::newRow("key file of the saved secrets gone")
            << "key file gone"
            << "Beamup can't open your saved stream keys and sign-ins, because the key that unlocks them is missing or "
               "damaged (key file)."
            << false;
        QTest::newRow("disk full, a key saved before")
            << "disk full" << cannotSave + QStringLiteral("the disk is full: ") << true;
    }
    void saveThatStoresNothingFails()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        QFETCH(bool, savedBefore);
        // Only the first row gets a store that keeps nothing; the others need a working store to
        // save a key first.
        Fixture f(situation != u"no key holder");
        if (error.endsWith(u' '))
            error += f.folder.path();
        // A key saved before the failure, so the row can see the old values survive it.
        if (savedBefore || situation == u"key file gone") {
            auto first = f.make("kick");
            QVERIFY(QCoro::waitFor(first->save("sk_live_before", Text("Main"), Text("rtmps://a.example/app/"))).has_value());
        }
        if (situation == u"key file gone") {
            // Removing the store's key file and opening the store again leaves a store that can't
            // unlock what it holds.
            QVERIFY(QFile::remove(f.folder.filePath("secrets.key")));
            f.reopen();
        }
        // With a key saved before, the old destination is restored under its own id; otherwise a
        // new one, rtmp_2, is saved for the first time.
        auto connector = savedBefore ? f.restored("kick") : f.make("kick", "rtmp_2");
        const ConnectionStatus before = connector->status();
        const qint64 mark = Log::total();
        QSignalSpy changes(connector.get(), &PlatformConnector::statusChanged);
        QSignalSpy ended(connector.get(), &CustomRtmpConnector::saveEnded);

        Result<void> result;
        {
            // A file size limit of 0 holds only inside this block, so the reads and restores below
            // work again.
            std::optional<test::FileSizeLimit> full;
            if (situation == u"disk full")
                full.emplace(0);
            result = QCoro::waitFor(connector->save("sk_live_after", Text("Other"), Text("rtmps://b.example/app/")));
        }

        QVERIFY(!result.has_value());
        QCOMPARE(result.error().message, error);
        QCOMPARE(connector->status(), before);
        QCOMPARE(changes.size(), 0);
        // saveEnded still comes exactly once and saving() ends false, even though the save failed.
        QCOMPARE(ended.size(), 1);
        QVERIFY(!connector->saving());
        QCOMPARE(connector->label(), savedBefore ? Text("Main") : Text());
        QCOMPARE(connector->url(), savedBefore ? Text("rtmps://a.example/app/") : Text());
        QVERIFY(!Log::dump().contains("sk_live_after"));
        // No line with "configured for" is written, so nothing is logged as set up.
        QVERIFY(Log::since(mark).filter("configured for").isEmpty());
        // One warning says which destination was refused, and why; the store adds none.
        const QStringList refused = Log::since(mark).filter(QRegularExpression("^\\S+ (WARN |ERROR) "));
        QCOMPARE(refused.size(), 1);
        // The destination is named by its id, then its label in quotes, or the preset's name when
        // it has none, then its kind in brackets.
        const QString named = connector->id() + (savedBefore ? R"( "Main" (kick))" : R"( "Kick" (kick))");
        QVERIFY2(refused.first().contains("WARN  [rtmp] " + named + " not saved: " + error), qPrintable(refused.first()));
        const QString id = connector->id();
        // The connector is destroyed and the store reopened as at the next start; the restored
        // destination shows the state from before the failed save.
        connector.reset();
        f.reopen();
        auto again = f.restored("kick", id);
        QCOMPARE(again->status(), savedBefore ? ConnectionStatus::connected : ConnectionStatus::disconnected);
        QCOMPARE(again->label(), savedBefore ? Text("Main") : Text());
    }

    void joinUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("url");

        // A slash is added between server and key only when the server doesn't end in one.
        QTest::newRow("server ends in a slash") << "rtmps://edge.example:443/app/" << "k1" << "rtmps://edge.example:443/app/k1";
        QTest::newRow("server without the final slash") << "rtmps://edge.example:443/app" << "k1"
                                                        << "rtmps://edge.example:443/app/k1";
        QTest::newRow("server without application") << "rtmp://edge.example" << "k1" << "rtmp://edge.example/k1";
    }
    void joinUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, key);
        QFETCH(QString, url);
        QCOMPARE(CustomRtmpConnector::joinUrl(server, key), url);
    }

    // The two-hour rule for services that issue a new key every stream.
    void needsFreshKey_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("minutesBeforeUse"); // -1: never used
        QTest::addColumn<qint64>("sinceSaveMs");
        QTest::addColumn<bool>("needed");

        // sinceSaveMs is the time from the save to the check, including any time before the use.
        QTest::newRow("1 h 59 min after saving") << "tiktok" << -1 << qint64(119 * 60'000) << false;
        // Exactly 120 minutes still counts as fresh, so only time past two hours asks for a new
        // key.
        QTest::newRow("exactly 2 h after saving") << "instagram" << -1 << qint64(120 * 60'000) << false;
        QTest::newRow("just past 2 h") << "tiktok" << -1 << qint64(120 * 60'000 + 1) << true;
        // Once used, a key of this kind is spent at once, long before two hours.
        QTest::newRow("used a minute after saving") << "tiktok" << 1 << qint64(2 * 60'000) << true;
        QTest::newRow("a key that lasts, long after saving") << "kick" << -1 << qint64(600 * 60'000) << false;
        // For a preset whose key lasts, neither time nor a use asks for a new key.
        QTest::newRow("a key that lasts, used") << "facebook" << 1 << qint64(2 * 60'000) << false;
    }
    void needsFreshKey()
    {
        QFETCH(QString, kind);
        QFETCH(int, minutesBeforeUse);
        QFETCH(qint64, sinceSaveMs);
        QFETCH(bool, needed);

        Fixture f;
        auto connector = f.make(kind);
        QVERIFY(QCoro::waitFor(connector->save("key-1234", std::nullopt, Text("rtmps://a.example/app/"))).has_value());
        qint64 elapsed = 0;
        // The clock moves to the use, the broadcast begins, then the clock moves the rest: for
        // "used a minute after saving" that is 60,000 ms, then 120,000 − 60,000 = 60,000 ms more.
        if (minutesBeforeUse >= 0) {
            elapsed = minutesBeforeUse * 60'000;
            f.clock.advance(std::chrono::milliseconds(elapsed));
            QVERIFY(QCoro::waitFor(connector->beginBroadcast({})).has_value());
        }
        f.clock.advance(std::chrono::milliseconds(sinceSaveMs - elapsed));

        QCOMPARE(connector->needsFreshKey(), needed);
        // A destination restored from the store gives the same answer, so the save time and any
        // use were stored.
        QCOMPARE(f.restored(kind)->needsFreshKey(), needed);
        // Only services that issue a new key keep track of its use.
        QCOMPARE(f.stored("rtmp_1.usedAt").has_value(), minutesBeforeUse >= 0 && DestinationPreset::byKind(kind).freshKey);
    }

    // A new key saved after a use makes the destination ready again.
    void savingAgainAfterUseClearsTheUse()
    {
        Fixture f;
        auto connector = f.make("instagram");
        QVERIFY(QCoro::waitFor(connector->save("key-1", Text("Insta"), Text("rtmps://a.example/rtmp/"))).has_value());
        QVERIFY(QCoro::waitFor(connector->beginBroadcast({})).has_value());
        QVERIFY(connector->needsFreshKey());
        // Three hours pass, so the new save must reset both the save time and the use to make the
        // key fresh.
        f.clock.advance(3h);

        QVERIFY(QCoro::waitFor(connector->save("key-2", connector->label(), Text("rtmps://a.example/rtmp/"))).has_value());

        QVERIFY(!connector->needsFreshKey());
        QCOMPARE(f.stored("rtmp_1.usedAt"), Text());
        QVERIFY(!f.restored("instagram")->needsFreshKey());
    }

    // A destination restored without a save time, or with an unreadable one, asks for a key.
    void freshKeyWithoutReadableSaveTime_data()
    {
        QTest::addColumn<Text>("savedAt");
        QTest::addColumn<bool>("needed");

        QTest::newRow("none") << Text() << true;
        QTest::newRow("unreadable") << Text("yesterday") << true;
        // A time without an offset is read as local time: 20:00 against the clock's 21:00 is one
        // hour, still fresh; 18:59 is two hours and one minute, spent.
        QTest::newRow("written without an offset") << Text("2026-05-04T20:00:00.000") << false;
        QTest::newRow("written without an offset, too old") << Text("2026-05-04T18:59:00") << true;
    }
    void freshKeyWithoutReadableSaveTime()
    {
        QFETCH(Text, savedAt);
        QFETCH(bool, needed);

        Fixture f;
        f.put("rtmp_1.url", "rtmps://a.example/app/");
        f.put("rtmp_1.key", "key-1234");
        if (savedAt)
            f.put("rtmp_1.savedAt", *savedAt);

        // Restored, not saved, so the stored savedAt is the only save time it has.
        auto connector = f.restored("tiktok");

        QCOMPARE(connector->status(), ConnectionStatus::connected);
        QCOMPARE(connector->needsFreshKey(), needed);
    }

    // Driving west into the next time zone: the saved time keeps its offset, so a key saved
    // 2 h 30 min ago isn't taken for one saved 1 h 30 min ago.
    void freshKeyAcrossTimeZones()
    {
        TimeZone zone("Europe/Berlin");
        // Starts at 21:00 at UTC+2.
        Fixture f(true, QDateTime(QDate(2026, 5, 4), QTime(21, 0), Qt::OffsetFromUTC, 2 * 3600));
        auto connector = f.make("tiktok");
        QVERIFY(QCoro::waitFor(connector->save("key-1234", std::nullopt, Text("rtmps://a.example/app/"))).has_value());

        // 150 minutes later it is 23:30 at UTC+2, shown as 22:30 once the clock is at UTC+1; from
        // 21:00 that wall clock suggests 1 h 30 min, but the offset saved with the time gives 2 h
        // 30 min.
        f.clock.advance(150min);
        zone.moveTo("Europe/London");
        f.clock.setWallClock(f.clock.now().toOffsetFromUtc(3600));
        QCOMPARE(f.clock.now().time(), QTime(22, 30));

        QVERIFY(connector->needsFreshKey());
        QVERIFY(f.restored("tiktok")->needsFreshKey());
    }

    // The night the clocks go back: a key saved at 02:30 summer time is 2 h 1 min old at
    // 03:31 winter time, though the wall clock moved only 1 h 1 min.
    void freshKeyAcrossTheEndOfSummerTime()
    {
        TimeZone zone("Europe/Berlin");
        // 00:30 UTC on that night is the first 02:30, still on summer time at UTC+2.
        const QDateTime firstHalfPastTwo = QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).toLocalTime();
        // Guards that the zone is in effect, since the rest of the test relies on 02:30 being
        // summer time.
        QCOMPARE(firstHalfPastTwo.time(), QTime(2, 30));
        Fixture f(true, firstHalfPastTwo);
        auto connector = f.make("instagram");
        QVERIFY(QCoro::waitFor(connector->save("key-1234", std::nullopt, Text("rtmps://a.example/app/"))).has_value());

        // 121 minutes later is 02:31 UTC, which is 03:31 at UTC+1; the elapsed 121 minutes are
        // past the two hours.
        f.clock.advance(121min);
        QCOMPARE(f.clock.now().time(), QTime(3, 31));

        QVERIFY(connector->needsFreshKey());
        QVERIFY(f.restored("instagram")->needsFreshKey());
    }

    // Start-up: what is found in the store decides the state; the address Twitch's ingest once
    // had is replaced in memory for a Twitch destination only.
    void restore_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Text>("url");
        QTest::addColumn<Text>("key");
        QTest::addColumn<Text>("label");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<Text>("restoredUrl");
        QTest::addColumn<Text>("accountLabel");
        QTest::addColumn<QString>("displayName");

        // The legacy address stays in the store and is swapped for the preset's server only in
        // memory, as the last check of restore() shows.
        const QString legacy = QString::fromLatin1(CustomRtmpConnector::kLegacyTwitchIngest);
        const auto connected = ConnectionStatus::connected;
        const auto disconnected = ConnectionStatus::disconnected;
        // Rows give the stored url, key and label, and the state, address, account label and name
        // that restore must show.
        QTest::newRow("legacy Twitch address under Twitch")
            << "twitch" << Text(legacy) << Text("live_1") << Text() << connected << DestinationPreset::twitch().server
            << Text("Stream key saved") << "Twitch";
        QTest::newRow("legacy Twitch address under another preset")
            << "custom" << Text(legacy) << Text("live_1") << Text("Mine") << connected << Text(legacy) << Text("Other")
            << "Mine";
        QTest::newRow("other address under Twitch") << "twitch" << Text("rtmp://live.twitch.tv/app") << Text("live_1")
                                                    << Text() << connected << Text("rtmp://live.twitch.tv/app")
                                                    << Text("Stream key saved") << "Twitch";
        QTest::newRow("fresh-key service") << "tiktok" << Text("rtmps://a.example/") << Text("k") << Text("Tok")
                                           << connected << Text("rtmps://a.example/")
                                           << Text("Asks for a new key each stream") << "Tok";
        // A key without an address, or an address without a key, leaves the destination
        // disconnected; only the address row still shows an account label.
        QTest::newRow("key without address") << "kick" << Text() << Text("k") << Text("Kick A") << disconnected << Text()
                                             << Text() << "Kick A";
        QTest::newRow("address without key") << "kick" << Text("rtmps://a.example/app/") << Text() << Text()
                                             << disconnected << Text("rtmps://a.example/app/") << Text("Stream key saved")
                                             << "Kick";
        QTest::newRow("nothing saved") << "kick" << Text() << Text() << Text() << disconnected << Text() << Text()
                                       << "Kick";
    }
    void restore()
    {
        QFETCH(QString, kind);
        QFETCH(Text, url);
        QFETCH(Text, key);
        QFETCH(Text, label);
        QFETCH(ConnectionStatus, status);
        QFETCH(Text, restoredUrl);
        QFETCH(Text, accountLabel);
        QFETCH(QString, displayName);

        Fixture f;
        // Only values given are written, so the others stay absent from the store.
        for (const auto &[name, value] : {std::pair{"rtmp_1.url", url}, {"rtmp_1.key", key}, {"rtmp_1.label", label}}) {
            if (value)
                f.put(name, *value);
        }
        auto connector = f.make(kind);
        QSignalSpy statusChanges(connector.get(), &PlatformConnector::statusChanged);
        QSignalSpy labelChanges(connector.get(), &PlatformConnector::accountLabelChanged);

        QCoro::waitFor(connector->restore());

        QCOMPARE(connector->status(), status);
        QCOMPARE(connector->url(), restoredUrl);
        QCOMPARE(connector->accountLabel(), accountLabel);
        QCOMPARE(connector->displayName(), displayName);
        // restore emits statusChanged only when it connects, and accountLabelChanged only when it
        // ends up with a label.
        QCOMPARE(statusChanges.size(), status == ConnectionStatus::connected ? 1 : 0);
        QCOMPARE(labelChanges.size(), accountLabel ? 1 : 0);
        // The store still holds the address as written, legacy or not.
        QCOMPARE(f.stored("rtmp_1.url"), url);
    }

    // Removing a destination forgets it everywhere, and it stays forgotten at the next start.
    void disconnectForgetsEverything()
    {
        Fixture f;
        auto connector = f.make("tiktok");
        QVERIFY(QCoro::waitFor(connector->save("key-1234", Text("Tok"), Text("rtmps://a.example/app/"))).has_value());
        QVERIFY(QCoro::waitFor(connector->beginBroadcast({})).has_value());
        // Replaced by a restored copy after a save and a use, so savedAt and usedAt are in the
        // store for disconnect() to remove.
        connector = f.restored("tiktok");
        QCOMPARE(connector->status(), ConnectionStatus::connected);
        QSignalSpy statusChanges(connector.get(), &PlatformConnector::statusChanged);

        QCoro::waitFor(connector->disconnect());

        QCOMPARE(connector->status(), ConnectionStatus::disconnected);
        QCOMPARE(statusChanges.size(), 1);
        QCOMPARE(connector->accountLabel(), Text());
        QCOMPARE(connector->displayName(), QStringLiteral("TikTok"));
        QCOMPARE(connector->savedAt(), std::optional<QDateTime>());
        // Each of the five keys kept under the id is removed.
        for (const char *suffix : {".url", ".key", ".label", ".savedAt", ".usedAt"})
            QCOMPARE(f.stored(QStringLiteral("rtmp_1") + suffix), Text());
        // A restore afterwards finds nothing, and beginBroadcast refuses with the preset's name,
        // as nothing is set up.
        QCOMPARE(f.restored("tiktok")->status(), ConnectionStatus::disconnected);
        QCOMPARE(QCoro::waitFor(connector->beginBroadcast({})).error(), userError("TikTok is not set up yet."));
    }

    // The one push target and the pages of each kind of service.
    void beginBroadcast_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Text>("label");
        QTest::addColumn<QString>("targetLabel");
        QTest::addColumn<bool>("upright");
        QTest::addColumn<QList<QUrl>>("openAfterStart");
        QTest::addColumn<Text>("waitingMessage");
        QTest::addColumn<std::optional<QUrl>>("link");

        const auto &facebook = DestinationPreset::facebook();
        const auto &instagram = DestinationPreset::instagram();
        const auto &tiktok = DestinationPreset::tiktok();
        QTest::newRow("facebook") << "facebook" << Text() << "Facebook" << false << QList<QUrl>{*facebook.openOnLive}
                                  << Text("Press \"Go live\" in the Facebook tab that opened") << facebook.openOnLive;
        QTest::newRow("instagram") << "instagram" << Text("Insta") << "Insta" << true << QList<QUrl>{}
                                   << Text("Press \"Go live\" on Instagram") << instagram.setupPage;
        QTest::newRow("tiktok") << "tiktok" << Text() << "TikTok" << true << QList<QUrl>{} << tiktok.pressHint
                                << tiktok.setupPage;
        QTest::newRow("kick") << "kick" << Text("Kick B") << "Kick B" << false << QList<QUrl>{} << Text()
                              << std::optional<QUrl>();
        QTest::newRow("twitch") << "twitch" << Text() << "Twitch" << false << QList<QUrl>{} << Text()
                                << std::optional<QUrl>();
        QTest::newRow("other") << "custom" << Text("Mine") << "Mine" << false << QList<QUrl>{} << Text()
                               << std::optional<QUrl>();
    }
    void beginBroadcast()
    {
        QFETCH(QString, kind);
        QFETCH(Text, label);
        QFETCH(QString, targetLabel);
        QFETCH(bool, upright);
        QFETCH(QList<QUrl>, openAfterStart);
        QFETCH(Text, waitingMessage);
        QFETCH(std::optional<QUrl>, link);

        Fixture f;
        auto connector = f.make(kind, "rtmp_77");
        // The key field holds the whole address and no server is given, so the target's address is
        // the split parts joined again.
        QVERIFY(QCoro::waitFor(connector->save("rtmps://edge.example:443/app/key-99", label, std::nullopt)).has_value());

        const Result<BroadcastStart> start =
            QCoro::waitFor(connector->beginBroadcast({.title = "Storm", .description = "", .privateTest = false}));

        QVERIFY(start.has_value());
        // One target per start; its label is the saved label, or the preset's name when none is
        // saved.
        QCOMPARE(start->targets.size(), 1);
        const StreamTarget &target = start->targets.first();
        QCOMPARE(target.platformId, QStringLiteral("rtmp_77"));
        QCOMPARE(target.label, targetLabel);
        QCOMPARE(target.url, QStringLiteral("rtmps://edge.example:443/app/key-99"));
        // In these rows upright is true for instagram and tiktok only, and only facebook's row has
        // a page to open after the start; kick, twitch and custom give no waiting message and no
        // link.
        QCOMPARE(target.upright, upright);
        QCOMPARE(start->notes, QStringList());
        QCOMPARE(start->openAfterStart, openAfterStart);
        QCOMPARE(start->waitingMessage, waitingMessage);
        QCOMPARE(start->link, link);
    }

    // What was stored can't go live: no key, or a key or server address longer than a save takes
    // now (saved before the limit), refused with the save's own sentence before FFmpeg is asked.
    void beginBroadcastRefused_data()
    {
        QTest::addColumn<Text>("server");
        QTest::addColumn<Text>("key");
        QTest::addColumn<QString>("error");
        const QString server = QStringLiteral("rtmps://a.example/app/");
        // The refusal names the destination by its stored label.
        QTest::newRow("no key") << Text(server) << Text() << "Storm cam is not set up yet.";
        // Keys and servers longer than kMaxLength, as a store can hold from before the limit, are
        // refused with the same sentences save() uses.
        QTest::newRow("a key of 4097 characters")
            << Text(server) << Text(QString(CustomRtmpConnector::kMaxLength + 1, u'k')) << CustomRtmpConnector::kKeyTooLong;
        QTest::newRow("a key of 200,000 characters")
            << Text(server) << Text(QString(200'000, u'k')) << CustomRtmpConnector::kKeyTooLong;
        QTest::newRow("a server address of 4097 characters")
            << Text(server + QString(CustomRtmpConnector::kMaxLength + 1 - server.size(), u's')) << Text("key-1234")
            << CustomRtmpConnector::kServerTooLong;
    }
    void beginBroadcastRefused()
    {
        QFETCH(Text, server);
        QFETCH(Text, key);
        QFETCH(QString, error);
        Fixture f;
        if (server)
            f.put("rtmp_1.url", *server);
        if (key)
            f.put("rtmp_1.key", *key);
        f.put("rtmp_1.label", "Storm cam");
        // Restored from values written straight to the store, so save()'s checks never ran and
        // beginBroadcast must refuse by itself.
        auto connector = f.restored("kick");

        const Result<BroadcastStart> start = QCoro::waitFor(connector->beginBroadcast({}));

        QVERIFY(!start);
        QCOMPARE(start.error(), userError(error));
    }

    // Stream-key destinations are set up by pasting, never by signing in.
    void connectAsksForAKey()
    {
        Fixture f;
        auto connector = f.make("kick");
        QSignalSpy statusChanges(connector.get(), &PlatformConnector::statusChanged);

        const Result<void> result = QCoro::waitFor(connector->connect());

        // The error carries a user sentence naming the preset and a second text stating that
        // save() is the way; nothing changes state.
        QCOMPARE(result.error(), (AppError{"Paste your Kick stream key to set this up.",
                                           "stream-key destinations use save(), not connect()", false}));
        QCOMPARE(statusChanges.size(), 0);
        QCOMPARE(connector->authPrompt().has_value(), false);
        // confirmLive reports success even though nothing was set up.
        QVERIFY(QCoro::waitFor(connector->confirmLive()).has_value());
    }

    // What the destination answers through the interface that every destination shares.
    void identity()
    {
        Fixture f;
        // The id is "rtmp_" followed by the count of microseconds given.
        const QString id = CustomRtmpConnector::newId(std::chrono::microseconds(1'777'000'000'123'456));
        QCOMPARE(id, QStringLiteral("rtmp_1777000000123456"));
        auto connector = f.make("instagram", id);
        const PlatformConnector &destination = *connector;

        QCOMPARE(destination.id(), id);
        QCOMPARE(destination.kind(), QStringLiteral("instagram"));
        QCOMPARE(destination.displayName(), QStringLiteral("Instagram"));
        QCOMPARE(destination.status(), ConnectionStatus::disconnected);
        QVERIFY(destination.isAvailable());
        // A stream-key destination offers no private test, chat or viewer count, and has no
        // attention message.
        QVERIFY(!destination.supportsPrivateTest());
        QVERIFY(!destination.hasChat());
        QVERIFY(!destination.hasViewers());
        QCOMPARE(destination.attentionMessage(), Text());
    }

    // The key and the push address made of it never reach the log, also when the address has no
    // application path and the key is short; the name and the server address stay readable, so
    // the log still tells destinations apart.
    void onlySecretsAreMasked_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        // With a short key the joined push address is masked whole, not just the two characters of
        // the key.
        QTest::newRow("short key") << "k7" << "rtmp://ingest.example/live"
                                   << "push to rtmp://ingest.example/live/k7 now" << "push to <redacted> now";
        QTest::newRow("long key alone") << "live_0123456789_abcdef" << "rtmps://ingest.example/app/"
                                        << "key live_0123456789_abcdef" << "key <redacted>";
        // The server address alone, without the key after it, is left as written.
        QTest::newRow("server address") << "live_0123456789_abcdef" << "rtmps://ingest.example/app/"
                                        << "server rtmps://ingest.example/app/" << "server rtmps://ingest.example/app/";
        QTest::newRow("name") << "live_0123456789_abcdef" << "rtmps://ingest.example/app/"
                              << "destination Storm Chasers Live dropped" << "destination Storm Chasers Live dropped";
    }
    void onlySecretsAreMasked()
    {
        QFETCH(QString, key);
        QFETCH(QString, server);
        QFETCH(QString, line);
        QFETCH(QString, shown);
        Fixture f;
        {
            // The first connector is destroyed at the end of this block and the log reset below,
            // so the second check shows a restored destination masks the line the same way.
            auto connector = f.make("custom");
            QVERIFY(QCoro::waitFor(connector->save(key, Text("Storm Chasers Live"), Text(server))).has_value());
            QCOMPARE(Log::scrub(line), shown);
        }
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        auto connector = f.restored("custom");
        QCOMPARE(connector->displayName(), QStringLiteral("Storm Chasers Live"));
        QCOMPARE(Log::scrub(line), shown);
    }
};

QTEST_GUILESS_MAIN(TestCustomRtmpConnector)
#include "test_custom_rtmp_connector.moc"
