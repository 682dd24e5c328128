// Bonding as the screens see it: the switch, the line on this PC's links, the upload rate and the
// rows of the bonded links, per state of the bonding state, each telling only what changed.
#include "services/bonding/bonding.h"
#include "ui/bonding/bond_link_model.h"
#include "ui/bonding/bonding_view.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;

namespace {

// The rows of the model as "<name>|<up or down>|<rate>|<kind>".
QStringList rows(const BondLinkModel &model)
{
    // Joins the four roles of each row so a whole model state compares as one string list.
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex at = model.index(row);
        shown << QStringList{at.data(BondLinkModel::NameRole).toString(),
                             at.data(BondLinkModel::UpRole).toBool() ? "up" : "down",
                             at.data(BondLinkModel::RateRole).toString(), at.data(BondLinkModel::KindRole).toString()}
                     .join('|');
    }
    return shown;
}

} // namespace

class TestBondingViews : public QObject {
    Q_OBJECT

private slots:
    void readiness_data()
    {
        // Readiness text is empty unless bonding is both supported and enabled and the links are
        // known; only two or more links make ready true.
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<std::optional<QStringList>>("networks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ready");

        const std::optional<QStringList> two = QStringList{"Wi-Fi", "Phone (USB)"};
        QTest::newRow("not configured") << false << true << two << "" << false;
        QTest::newRow("switched off") << true << false << two << "" << false;
        QTest::newRow("links not known yet") << true << true << std::optional<QStringList>() << "" << false;
        QTest::newRow("no link") << true << true << std::optional(QStringList{}) << "No internet connection." << false;
        QTest::newRow("one link") << true << true << std::optional(QStringList{"Wi-Fi"})
                                  << "Using Wi-Fi only. To add your phone, plug it in by USB and turn on USB tethering."
                                  << false;
        QTest::newRow("two links") << true << true << two << "Bonded: Wi-Fi + Phone (USB)" << true;
    }

    void readiness()
    {
        QFETCH(bool, supported);
        QFETCH(bool, enabled);
        QFETCH(std::optional<QStringList>, networks);
        QFETCH(QString, text);
        QFETCH(bool, ready);

        Bonding bonding;
        bonding.setSupported(supported);
        bonding.setEnabled(enabled);
        if (networks)
            bonding.onNetworks(*networks);
        // The switch callback is not used here, so it does nothing.
        BondingView view(bonding, [](bool) {});
        QCOMPARE(view.supported(), supported);
        QCOMPARE(view.active(), supported && enabled);
        QCOMPARE(view.readiness(), text);
        QCOMPARE(view.ready(), ready);
    }

    // The switch goes to the controller; the view follows the state, telling only what moved.
    void switchAndReadinessFollowTheState()
    {
        Bonding bonding;
        bonding.setSupported(true);
        QList<bool> switched;
        BondingView view(bonding, [&](bool on) { switched << on; });
        QSignalSpy active(&view, &BondingView::activeChanged);
        QSignalSpy readiness(&view, &BondingView::readinessChanged);

        // The view only passes the switch on; Bonding is untouched, so active stays true and no
        // activeChanged fires.
        view.setEnabled(false);
        QCOMPARE(switched, QList<bool>{false});
        QVERIFY2(view.active(), "the controller decides");

        bonding.onNetworks({"Wi-Fi"});
        QCOMPARE(readiness.count(), 1);
        // The same links give the same text, so readinessChanged does not fire again.
        bonding.onNetworks({"Wi-Fi"});
        QCOMPARE(readiness.count(), 1);
        // Switching off flips active and empties the readiness text, each signalled once.
        bonding.setEnabled(false);
        QCOMPARE(active.count(), 1);
        QCOMPARE(readiness.count(), 2);
        QCOMPARE(view.readiness(), QString());
        // While switched off the text stays empty, so a new list emits nothing; switching on then
        // uses the latest list.
        bonding.onNetworks({"Wi-Fi", "Ethernet"});
        QCOMPARE(readiness.count(), 2);
        bonding.setEnabled(true);
        QCOMPARE(view.readiness(), "Bonded: Wi-Fi + Ethernet");
        QVERIFY(view.ready());
        QCOMPARE(readiness.count(), 3);
    }

    void broadcastValues()
    {
        Bonding bonding;
        BondingView view(bonding, [](bool) {});
        QSignalSpy upload(&view, &BondingView::uploadChanged);
        QSignalSpy notBonding(&view, &BondingView::notBondingChanged);
        QSignalSpy separate(&view, &BondingView::separateUploadsChanged);
        QSignalSpy listed(&view, &BondingView::linksListedChanged);
        QCOMPARE(view.upload(), QString());
        QVERIFY(!view.linksListed());

        bonding.setUploadKbps(8320);
        // 8320 kbps is 8.32 Mbps, shown with one decimal as 8.3.
        QCOMPARE(view.upload(), "8.3 Mbps");
        bonding.setNotBonding(true);
        QVERIFY(view.notBonding());
        bonding.setSeparateUploads(true);
        QVERIFY(view.separateUploads());
        bonding.onLinks({});
        QVERIFY2(view.linksListed(), "a bonded broadcast with no link yet");
        QCOMPARE(view.links()->count(), 0);
        // Links were already listed, so a non-empty list does not change linksListed.
        bonding.onLinks({{"Wi-Fi", true, 4000}});
        QCOMPARE(listed.count(), 1);

        bonding.ended();
        QCOMPARE(view.upload(), QString());
        QVERIFY(!view.notBonding());
        QVERIFY(!view.linksListed());
        QCOMPARE(view.links()->count(), 0);
        // Each value signals once when set and once when cleared; separateUploads only once,
        // because ended() leaves it as it was.
        QCOMPARE(upload.count(), 2);
        QCOMPARE(notBonding.count(), 2);
        QCOMPARE(separate.count(), 1);
        QCOMPARE(listed.count(), 2);
    }

    void rowNames_data()
    {
        // Shown names capitalise "cellular"; numbered second links keep the kind of their first;
        // any unknown name falls to the ethernet kind.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("kind");
        QTest::newRow("Wi-Fi") << "Wi-Fi" << "Wi-Fi" << "wifi";
        QTest::newRow("second Wi-Fi") << "Wi-Fi 2" << "Wi-Fi 2" << "wifi";
        QTest::newRow("cellular") << "cellular" << "Cellular" << "cellular";
        QTest::newRow("second cellular") << "cellular 2" << "Cellular 2" << "cellular";
        QTest::newRow("phone by USB") << "Phone (USB)" << "Phone (USB)" << "phone";
        QTest::newRow("phone by Bluetooth") << "Phone (Bluetooth)" << "Phone (Bluetooth)" << "phone";
        QTest::newRow("Ethernet") << "Ethernet" << "Ethernet" << "ethernet";
        QTest::newRow("anything else") << "Satellite" << "Satellite" << "ethernet";
    }

    void rowNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QString, kind);
        QCOMPARE(BondLinkModel::shownName(name), shown);
        QCOMPARE(BondLinkModel::kindOf(name), kind);
    }

    // A rate change redraws its row alone; a new link is added after the others; the end of the
    // broadcast empties the rows.
    void rowsChangeInPlace()
    {
        Bonding bonding;
        BondingView view(bonding, [](bool) {});
        BondLinkModel &model = *view.links();
        // The tester checks that every model signal matches the rows the model reports, and fails
        // the test otherwise.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // Both first rows arrive in one rowsInserted.
        bonding.onLinks({{"Wi-Fi", true, 4000}, {"cellular", true, 2500}});
        QCOMPARE(rows(model), (QStringList{"Wi-Fi|up|4.0 Mbps|wifi", "Cellular|up|2.5 Mbps|cellular"}));
        QCOMPARE(inserted.count(), 1);

        bonding.onLinks({{"Wi-Fi", true, 4000}, {"cellular", true, 999}});
        QCOMPARE(rows(model), (QStringList{"Wi-Fi|up|4.0 Mbps|wifi", "Cellular|up|999 kbps|cellular"}));
        QCOMPARE(changed.count(), 1);
        // The first signal argument is the top-left index, so only row 1, the cellular rate, was
        // redrawn.
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);

        // Wi-Fi is missing, so row 0 turns down with 0 kbps and is redrawn; cellular is unchanged
        // and sends nothing; the phone is appended with an insert, not a reset.
        bonding.onLinks({{"Phone (USB)", true, 1200}, {"cellular", true, 999}});
        QCOMPARE(rows(model), (QStringList{"Wi-Fi|down|0 kbps|wifi", "Cellular|up|999 kbps|cellular",
                                           "Phone (USB)|up|1.2 Mbps|phone"}));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(reset.count(), 0);

        // The end of the broadcast empties the rows with one model reset, and the next links start
        // from an empty model.
        bonding.ended();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.count(), 1);
        bonding.onLinks({{"Ethernet", true, 10}});
        QCOMPARE(rows(model), QStringList{"Ethernet|up|10 kbps|ethernet"});
    }
};

QTEST_GUILESS_MAIN(TestBondingViews)
#include "test_bonding_views.moc"
