/*
 * Checks ConnectorStore, which reads, writes and removes keys in a SecureStore on behalf of a
 * connector object, including after one of the two has been destroyed. Each test builds a Fixture
 * holding two values in a store in its own temporary folder, may destroy the connector or the
 * store with take(), runs one operation and checks its result and, for writes and removals, what a
 * store opened afresh on the same folder finds. The rows show that reads with either side gone
 * give no list at all, and that writes and removals with the connector gone change nothing yet
 * still report success.
 */
#include "services/platforms/connector_store.h"

#include "services/store/secure_store.h"

#include "test_secure_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace beamup;
using namespace Qt::StringLiterals;

namespace {

using Text = std::optional<QString>;
using Texts = QList<Text>;

// What to take away before the operation runs.
enum class Gone { nothing, connector, store };

// A store with "token" = "t-1" and "channel" = "Storm Channel", and a connector whose values
// these are.
struct Fixture {
    explicit Fixture(bool works = true)
        : store(test::makeSecureStore(folder.path(), works))
        , connector(std::make_unique<QObject>())
        , saved(*store, *connector)
    {
        // A store that keeps nothing is left empty, since writing to it would fail these checks.
        if (works) {
            QVERIFY(QCoro::waitFor(store->write(QStringLiteral("token"), QStringLiteral("t-1"))));
            QVERIFY(QCoro::waitFor(store->write(QStringLiteral("channel"), QStringLiteral("Storm Channel"))));
        }
    }
    void take(Gone gone)
    {
        if (gone == Gone::connector)
            connector.reset();
        else if (gone == Gone::store)
            store.reset();
    }
    // What the store holds now, read again from its file.
    Texts storedNow(const QStringList &keys)
    {
        // A store made afresh on the same folder reads the file, so values only the old instance
        // held in memory don't count.
        store = test::makeSecureStore(folder.path());
        Texts values;
        for (const QString &key : keys)
            values.append(QCoro::waitFor(store->read(key)));
        return values;
    }

    QTemporaryDir folder;
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<QObject> connector;
    ConnectorStore saved;
};

// "stream" is never written by the fixture, so it shows how a key never stored reads back.
const QStringList kKeys{QStringLiteral("token"), QStringLiteral("channel"), QStringLiteral("stream")};

} // namespace

Q_DECLARE_METATYPE(Gone)
Q_DECLARE_METATYPE(Texts)
Q_DECLARE_METATYPE(std::optional<Texts>)
Q_DECLARE_METATYPE(ConnectorStore::Values)

class TestConnectorStore : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<Gone>("gone");
        QTest::addColumn<std::optional<Texts>>("values");

        QTest::newRow("each key in order, none for one never stored")
            << Gone::nothing << std::optional<Texts>(Texts{u"t-1"_s, u"Storm Channel"_s, std::nullopt});
        // An empty optional, unlike a list of nones, means nothing could be read at all.
        QTest::newRow("connector gone") << Gone::connector << std::optional<Texts>();
        QTest::newRow("store gone") << Gone::store << std::optional<Texts>();
    }
    void read()
    {
        QFETCH(Gone, gone);
        QFETCH(std::optional<Texts>, values);

        Fixture f;
        f.take(gone);
        QCOMPARE(QCoro::waitFor(f.saved.read(kKeys)), values);
    }

    void put_data()
    {
        QTest::addColumn<bool>("works");
        QTest::addColumn<Gone>("gone");
        QTest::addColumn<ConnectorStore::Values>("values");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<Texts>("after");

        // A key given no value is removed rather than written.
        const ConnectorStore::Values change{{u"token"_s, u"t-2"_s}, {u"channel"_s, std::nullopt}, {u"stream"_s, u"s-9"_s}};
        QTest::newRow("writes a value, removes a key without one")
            << true << Gone::nothing << change << true << Texts{u"t-2"_s, std::nullopt, u"s-9"_s};
        QTest::newRow("nothing to change") << true << Gone::nothing << ConnectorStore::Values{} << true
                                           << Texts{u"t-1"_s, u"Storm Channel"_s, std::nullopt};
        QTest::newRow("connector gone: nothing changes, and that is no error")
            << true << Gone::connector << change << true << Texts{u"t-1"_s, u"Storm Channel"_s, std::nullopt};
        // This store never held the first two values, so all three read back as none, and put
        // reports failure.
        QTest::newRow("a store that keeps nothing fails")
            << false << Gone::nothing << change << false << Texts{std::nullopt, std::nullopt, std::nullopt};
    }
    void put()
    {
        QFETCH(bool, works);
        QFETCH(Gone, gone);
        QFETCH(ConnectorStore::Values, values);
        QFETCH(bool, kept);
        QFETCH(Texts, after);

        Fixture f(works);
        f.take(gone);
        QCOMPARE(QCoro::waitFor(f.saved.put(values)).has_value(), kept);
        QCOMPARE(f.storedNow(kKeys), after);
    }

    void putWithoutStore()
    {
        Fixture f;
        f.take(Gone::store);
        // With the store gone, put still reports success.
        QVERIFY(QCoro::waitFor(f.saved.put({{u"token"_s, u"t-2"_s}})));
    }

    void forget_data()
    {
        QTest::addColumn<Gone>("gone");
        QTest::addColumn<Texts>("after");

        QTest::newRow("every key") << Gone::nothing << Texts{std::nullopt, std::nullopt, std::nullopt};
        QTest::newRow("connector gone: kept") << Gone::connector << Texts{u"t-1"_s, u"Storm Channel"_s, std::nullopt};
    }
    void forget()
    {
        QFETCH(Gone, gone);
        QFETCH(Texts, after);

        Fixture f;
        f.take(gone);
        QCoro::waitFor(f.saved.forget(kKeys));
        QCOMPARE(f.storedNow(kKeys), after);
    }
};

QTEST_GUILESS_MAIN(TestConnectorStore)
#include "test_connector_store.moc"
