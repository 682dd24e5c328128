#include "controller_views_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

using Text = std::optional<QString>;

class TestDestinationsView : public QObject {
    Q_OBJECT

private slots:
    // Each destination's row follows its own state.
    void destinations_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QVariantMap>("expected");

        const auto tile = [](const QString &status, const QString &account, const QString &attention, bool enabled) {
            return QVariantMap{{"id", "tv"},
                               {"kind", "youtube"},
                               {"displayName", "YouTube"},
                               {"status", status},
                               {"accountLabel", account},
                               {"attentionMessage", attention},
                               {"isCustom", false},
                               {"enabled", enabled},
                               {"pressHint", ""}};
        };
        const auto custom = [](const QString &kind, const QString &name, const QString &status, const QString &account,
                               bool enabled, const QString &pressHint) {
            return QVariantMap{{"kind", kind},
                               {"displayName", name},
                               {"status", status},
                               {"accountLabel", account},
                               {"attentionMessage", ""},
                               {"isCustom", true},
                               {"enabled", enabled},
                               {"pressHint", pressHint}};
        };
        QTest::newRow("not signed in") << "disconnected" << tile("disconnected", "", "", false);
        QTest::newRow("signing in") << "connecting" << tile("connecting", "", "", false);
        QTest::newRow("signed in, switched on") << "connected" << tile("connected", "Storm Chaser TV", "", true);
        QTest::newRow("signed in without an account name") << "connected, no name" << tile("connected", "", "", false);
        QTest::newRow("refused, with a warning")
            << "needsReconnect" << tile("needsReconnect", "", "Sign in again before the stream.", true);
        QTest::newRow("stream key, nothing to press")
            << "kick" << custom("kick", "Kick", "connected", "Stream key saved", true, "");
        QTest::newRow("stream key, a button to press on the service")
            << "instagram"
            << custom("instagram", "Instagram", "connected", "Asks for a new key each stream", true, "Instagram");
        QTest::newRow("stream key not set up")
            << "other unsaved" << custom("custom", "Other", "disconnected", "", true, "");
    }
    void destinations()
    {
        QFETCH(QString, which);
        QFETCH(QVariantMap, expected);

        Tiles t;
        QString id = QStringLiteral("tv");
        if (which == "connecting")
            t.tile.set(ConnectionStatus::connecting);
        if (which == "connected") {
            t.tile.set(ConnectionStatus::connected, QStringLiteral("Storm Chaser TV"));
            ControllerFixture::wait(t.f.controller->toggleDestination("tv", true));
        }
        if (which == "connected, no name")
            t.tile.set(ConnectionStatus::connected);
        if (which == "needsReconnect") {
            t.tile.set(ConnectionStatus::needsReconnect, std::nullopt,
                       QStringLiteral("Sign in again before the stream."));
            ControllerFixture::wait(t.f.controller->toggleDestination("tv", true));
        }
        if (which == "kick")
            id = t.addCustom(DestinationPreset::kick(), true)->id();
        if (which == "instagram")
            id = t.addCustom(DestinationPreset::instagram(), true)->id();
        if (which == "other unsaved")
            id = t.addCustom(DestinationPreset::other(), false)->id();
        expected.insert("id", id);

        QCOMPARE(t.destination(id), expected);
    }

    // A change a destination reports by itself, without the controller, reaches the screens as a
    // change of its own row, in place.
    void destinationChangesOnItsOwn_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");

        QTest::newRow("sign-in begins") << "connecting" << "status" << QVariant("connecting");
        QTest::newRow("account named") << "account" << "accountLabel" << QVariant("Storm Chaser TV");
        QTest::newRow("warning") << "attention" << "attentionMessage" << QVariant("Your token expires soon.");
        QTest::newRow("stream-key destination added later, then its key saved") << "key saved" << "status"
                                                                                << QVariant("connected");
    }
    void destinationChangesOnItsOwn()
    {
        QFETCH(QString, change);
        QFETCH(QString, field);
        QFETCH(QVariant, value);

        Tiles t;
        QString id = QStringLiteral("tv");
        CustomRtmpConnector *added = change == "key saved" ? t.addCustom(DestinationPreset::other(), false) : nullptr;
        RowModel *rows = t.views->destinations.destinations();
        QSignalSpy changedRows(rows, &RowModel::dataChanged);
        QSignalSpy resets(rows, &RowModel::modelReset);
        QSignalSpy inserted(rows, &RowModel::rowsInserted);
        QSignalSpy removed(rows, &RowModel::rowsRemoved);

        if (change == "connecting")
            t.tile.set(ConnectionStatus::connecting);
        if (change == "account")
            t.tile.set(ConnectionStatus::connected, QStringLiteral("Storm Chaser TV"));
        if (change == "attention")
            t.tile.set(ConnectionStatus::connected, std::nullopt, QStringLiteral("Your token expires soon."));
        if (added) {
            id = added->id();
            QVERIFY(QCoro::waitFor(added->save(QStringLiteral("live_0123456789"), std::nullopt, kViewsServer)));
        }

        QCOMPARE(t.destination(id).value(field), value);
        QVERIFY(changedRows.count() >= 1);
        const int row = added ? 1 : 0;
        for (const QList<QVariant> &signal : changedRows) {
            QCOMPARE(signal.at(0).toModelIndex().row(), row);
            QCOMPARE(signal.at(1).toModelIndex().row(), row);
        }
        QCOMPARE(resets.count() + inserted.count() + removed.count(), 0);
    }

    // A destination added or removed adds or removes its row and tells of the count.
    void addedAndRemoved()
    {
        Tiles t;
        RowModel *rows = t.views->destinations.destinations();
        QSignalSpy counts(rows, &RowModel::countChanged);
        QCOMPARE(rows->count(), 1);

        CustomRtmpConnector *added = t.addCustom(DestinationPreset::kick(), true);
        QCOMPARE(rows->count(), 2);
        QCOMPARE(rows->data(rows->index(1), Qt::UserRole + 1), QVariant(added->id()));
        QCOMPARE(rows->roleNames().value(Qt::UserRole + 4), QByteArray("status"));

        ControllerFixture::wait(t.f.controller->removeDestination(added));
        ControllerFixture::settle();
        QCOMPARE(rows->count(), 1);
        QCOMPARE(counts.count(), 2);
    }

    void offeredPresets()
    {
        Tiles t;
        const DestinationsView &view = t.views->destinations;
        QCOMPARE(view.offeredPresets().size(), DestinationPreset::offered(false, false).size());
        QCOMPARE(view.offeredPresets().first(),
                 QVariant(QVariantMap{{"kind", "facebook"},
                                      {"name", "Facebook"},
                                      {"summary", DestinationPreset::facebook().summary}}));
    }

    // Why the user can't go live: null when nothing blocks, an empty text to block silently, or
    // the sentence.
    void blockedReason_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<Text>("reason");
        QTest::addColumn<bool>("canBeamup");

        QTest::newRow("loading") << "loading" << Text("") << false;
        QTest::newRow("no title") << "no title" << Text("Give your stream a title.") << false;
        QTest::newRow("ready") << "ready" << Text() << true;
        QTest::newRow("live") << "live" << Text("") << false;
    }
    void blockedReason()
    {
        QFETCH(QString, when);
        QFETCH(Text, reason);
        QFETCH(bool, canBeamup);

        Broadcast b;
        if (when == "no title") {
            b.f.readyToGo({&b.yt});
            ControllerFixture::wait(b.c().setTitle(" "));
        }
        if (when == "ready" || when == "live")
            b.f.readyToGo({&b.yt});
        if (when == "live")
            ControllerFixture::wait(b.c().beamUp());

        const DestinationsView &view = b.v().destinations;
        const QVariant shown = view.blockedReason();
        if (reason) {
            QCOMPARE(shown.typeId(), QMetaType::QString);
            QCOMPARE(shown.toString(), *reason);
        } else {
            QVERIFY(isNull(shown));
        }
        QCOMPARE(view.canBeamup(), canBeamup);
        QCOMPARE(b.v().home.loading(), when == "loading");
        if (when == "live")
            ControllerFixture::wait(b.c().stop());
    }

    // Destinations are named by id; an id that isn't shown does nothing.
    void operationsById_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("after");

        QTest::newRow("destination on") << "toggleDestination" << "fb" << "yt,fb";
        QTest::newRow("destination not shown") << "toggleDestination" << "nope" << "yt";
        QTest::newRow("disconnect") << "disconnectDestination" << "yt" << "disconnect yt";
        QTest::newRow("disconnect one not shown") << "disconnectDestination" << "nope" << "";
    }
    void operationsById()
    {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(QString, after);

        Broadcast b;
        b.f.readyToGo({&b.yt});
        DestinationsView &view = b.v().destinations;
        if (operation == "toggleDestination")
            view.toggleDestination(id, true);
        if (operation == "disconnectDestination")
            view.disconnectDestination(id);
        ControllerFixture::settle();

        const auto observed = [&]() -> QString {
            if (operation == "toggleDestination")
                return b.c().enabled().join(',');
            return b.f.journal.filter("disconnect").join(',');
        };
        QTRY_COMPARE(observed(), after);
    }
};

QTEST_GUILESS_MAIN(TestDestinationsView)
#include "test_destinations_view.moc"
