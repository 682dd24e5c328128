// Searches for cameras in network namespaces made by the test: "app", where the search runs, and
// "cam", where the cameras answer, joined by a veth pair; "lone", with nothing but its loopback.
// No probe ever leaves these namespaces.
#include "services/cameras/camera_discovery.h"

#include "core/log.h"
#include "discovery_responder_peer.h"
#include "fake_clock.h"
#include "network_namespaces.h"

#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace beamup;
using namespace std::chrono_literals;
using test::DiscoveryProbe;
using test::DiscoveryResponderPeer;
using test::InNamespace;

namespace {

const QString kApp = QStringLiteral("app");
const QString kCam = QStringLiteral("cam");
const QString kLone = QStringLiteral("lone");

QString device(const QString &host) { return QStringLiteral("http://%1/onvif/device_service").arg(host); }

QString named(const QString &name)
{
    return QStringLiteral("onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/") + name;
}

// A camera that answers every probe alike.
DiscoveryResponderPeer::Answers always(const QString &xaddrs, const QString &scopes)
{
    return [=](const DiscoveryProbe &probe, int) {
        return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(probe.messageId, xaddrs, scopes)};
    };
}

} // namespace

class TestDiscoveryNamespaces : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::NetworkNamespaces> _namespaces;
    QString _missing;
    QString _loneMissing;

    // Runs one search in `where`, moving the clock through its two waits once every responder has
    // had the probes expected so far (one per socket, then as many again).
    void _search(test::FakeClock &clock, const QString &where, const QList<DiscoveryResponderPeer *> &responders,
                 int sockets, QList<FoundCamera> &found)
    {
        // The guard lasts for the whole method, so the search's sockets are opened in `where` and
        // the waits below run there too.
        InNamespace inside(_namespaces->name(where));
        // A failed QVERIFY returns from this helper only, so each caller checks
        // QTest::currentTestFailed() before it reads `found`.
        QVERIFY(inside.entered());
        bool done = false;
        // The result comes back through this callback; `done` is what the final QTRY_VERIFY waits
        // on.
        QCoro::connect(CameraDiscovery::find(clock), QCoreApplication::instance(), [&](QList<FoundCamera> cameras) {
            found = std::move(cameras);
            done = true;
        });
        // With two sockets, each responder must have 2 probes before the first advance and 4
        // before the second, so the clock never runs ahead of a probe that is still on its way.
        for (int round = 1; round <= 2; ++round) {
            for (DiscoveryResponderPeer *responder : responders)
                QTRY_COMPARE(responder->probes().size(), round * sockets);
            // qWait runs the event loop in real time; the fake clock stands still meanwhile, so
            // the answers are read before the wait can end.
            QTest::qWait(100); // the answers reach the search's sockets
            // Two advances of kHalfWait cover both waits, after which the callback is expected to
            // have run.
            clock.advance(CameraDiscovery::kHalfWait);
        }
        QTRY_VERIFY(done);
    }

private slots:
    void initTestCase()
    {
        Log::resetForTests(nullptr, true);
        // The setup steps are chained with && so the first failure stops the rest, and ns.reason()
        // then describes it.
        _namespaces = std::make_unique<test::NetworkNamespaces>();
        auto &ns = *_namespaces;
        // The search's PC has a route for multicast, as a PC with a default route does.
        if (!(ns.add(kApp) && ns.add(kCam) && ns.link(kApp, "10.77.5.7/24", kCam, "10.77.5.50/24")
              && ns.ip(kCam, {"addr", "add", "10.77.5.51/24", "dev", "eth0"})
              && ns.ip(kCam, {"addr", "add", "10.77.5.52/24", "dev", "eth0"})
              && ns.ip(kApp, {"route", "add", "224.0.0.0/4", "dev", "eth0"})))
            _missing = ns.reason();
        if (!_missing.isEmpty()
            || !(ns.add(kLone) && ns.ip(kLone, {"link", "set", "lo", "multicast", "on"})
                 && ns.ip(kLone, {"route", "add", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"})))
            _loneMissing = _missing.isEmpty() ? ns.reason() : _missing;
    }
    // Destroying the object here happens after every test has run.
    void cleanupTestCase() { _namespaces.reset(); }

    // Three cameras: both sockets probe twice with one MessageID, each camera is listed once with
    // its first answer, and the labels sort by character code.
    void findsEachCameraOnce()
    {
        // A missing namespace fails the test instead of skipping it, with the reason from
        // initTestCase.
        if (!_missing.isEmpty())
            QFAIL(qPrintable("no network namespaces: " + _missing));
        test::FakeClock clock;
        // Each camera renames itself in its answers to the repeated probe.
        const auto renaming = [](const QString &xaddrs, const QString &name) -> DiscoveryResponderPeer::Answers {
            return [=](const DiscoveryProbe &probe, int index) {
                return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(
                    probe.messageId, xaddrs, named(index < 2 ? name : QStringLiteral("Renamed")))};
            };
        };
        // Each camera gets its own address in "cam", one of the three added in initTestCase.
        DiscoveryResponderPeer zeta(renaming(device("10.77.5.50"), "Zeta_Cam"));
        // The IPv6 device address comes after the IPv4 one, which the label ignores.
        DiscoveryResponderPeer attic(renaming(device("10.77.5.51") + " http://[fe80::51]/onvif", "attic"));
        // No XAddrs and no scopes: the label is the sender address alone and xaddr stays empty.
        DiscoveryResponderPeer bare(always(QString(), QString()));
        {
            // The responders bind while inside "cam"; their sockets stay there after the guard
            // leaves.
            InNamespace cam(_namespaces->name(kCam));
            QVERIFY(cam.entered());
            QVERIFY(zeta.start("eth0", QHostAddress("10.77.5.50")));
            QVERIFY(attic.start("eth0", QHostAddress("10.77.5.51")));
            QVERIFY(bare.start("eth0", QHostAddress("10.77.5.52")));
        }
        // Log::since(mark) then returns only the lines written by the search.
        const qint64 mark = Log::total();

        QList<FoundCamera> found;
        _search(clock, kApp, {&zeta, &attic, &bare}, 2, found);
        if (QTest::currentTestFailed())
            return;

        QStringList labels;
        for (const FoundCamera &camera : found)
            labels.append(camera.label());
        QCOMPARE(labels, QStringList({"10.77.5.52", "Zeta Cam (10.77.5.50)", "attic (10.77.5.51)"}));
        QCOMPARE(found[1].xaddr.value_or(QUrl()), QUrl(device("10.77.5.50")));
        // found[0] is the bare camera, which named no device service.
        QVERIFY(!found[0].xaddr);

        for (const DiscoveryResponderPeer *responder : {&zeta, &attic, &bare}) {
            QSet<QString> ids;
            QSet<quint16> ports;
            for (const DiscoveryProbe &probe : responder->probes()) {
                QVERIFY2(probe.fault.isEmpty(), qPrintable(probe.fault));
                QCOMPARE(probe.sender, QHostAddress("10.77.5.7"));
                ids.insert(probe.messageId);
                ports.insert(probe.senderPort);
            }
            QCOMPARE(ids.size(), 1);
            QCOMPARE(ports.size(), 2); // the wildcard socket and the one on 10.77.5.7
        }
        // One search uses one MessageID for every camera it probes.
        QCOMPARE(zeta.probes().first().messageId, attic.probes().first().messageId);
        const QStringList log = Log::since(mark);
        // The search writes a single [netcam] line, its summary count.
        QCOMPARE(log.filter("[netcam]").size(), 1);
        QVERIFY(log.last().endsWith("INFO  [netcam] discovery found 3"));
    }

    // What cameras and other senders may put on the wire.
    void answers_data()
    {
        // The rows cover the camera's answer kinds; kind selects which answer the responder sends.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("warning"); // empty: none

        // Hello and Bye name other devices; only the ProbeMatches may produce a camera.
        QTest::newRow("Hello and Bye before the answer") << "announcements" << QStringList{"Porch (10.77.5.50)"} << "";
        QTest::newRow("a 64 KB answer") << "large" << QStringList{"Porch (10.77.5.50)"} << "";
        QTest::newRow("IPv6 device address only") << "ipv6" << QStringList{"Porch (10.77.5.50)"} << "";
        // The label uses the device's host, not the sender, and the mismatch is logged as one
        // warning.
        QTest::newRow("device on another host than the sender")
            << "elsewhere" << QStringList{"Porch (10.77.5.60)"} << "discovery answer from 10.77.5.50 names the device at 10.77.5.60";
        // An undecodable name scope drops the whole answer, so no camera is found.
        QTest::newRow("scopes that don't decode") << "undecodable" << QStringList{} << "";
        // The answer is held until the search has ended, so nothing is found.
        QTest::newRow("answer after the search") << "late" << QStringList{} << "";
    }
    void answers()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, labels);
        QFETCH(QString, warning);
        if (!_missing.isEmpty())
            QFAIL(qPrintable("no network namespaces: " + _missing));

        test::FakeClock clock;
        // "late" falls through to the plain answer; only its timing differs.
        DiscoveryResponderPeer camera([kind](const DiscoveryProbe &probe, int) {
            const QString id = probe.messageId;
            const QString porch = named("Porch");
            if (kind == u"announcements")
                return QList<QByteArray>{DiscoveryResponderPeer::announcement("Hello", device("10.77.5.99"), named("Hello")),
                                         DiscoveryResponderPeer::announcement("Bye", device("10.77.5.98"), named("Bye")),
                                         DiscoveryResponderPeer::probeMatches(id, device("10.77.5.50"), porch)};
            if (kind == u"large")
                return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(id, device("10.77.5.50"), porch, 65000)};
            if (kind == u"ipv6")
                return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(id, "http://[fe80::50]/onvif", porch)};
            if (kind == u"elsewhere")
                return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(id, device("10.77.5.60"), porch)};
            if (kind == u"undecodable")
                return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(id, device("10.77.5.50"), named("%zz"))};
            return QList<QByteArray>{DiscoveryResponderPeer::probeMatches(id, device("10.77.5.50"), porch)};
        });
        // Only the "late" row holds its answers; the others answer at once.
        camera.hold(kind == u"late");
        {
            InNamespace cam(_namespaces->name(kCam));
            QVERIFY(cam.entered());
            QVERIFY(camera.start("eth0", QHostAddress("10.77.5.50")));
        }
        const qint64 mark = Log::total();

        QList<FoundCamera> found;
        _search(clock, kApp, {&camera}, 2, found);
        if (QTest::currentTestFailed())
            return;
        if (kind == u"late") {
            // The held answers go out now, to sockets that are closed; nothing may come of them.
            camera.release();
            // 4 answers: one for each of the four probes, two sockets times two rounds.
            QTRY_COMPARE(camera.sent(), 4);
            // Real time for the late datagrams to arrive before the checks below.
            QTest::qWait(100);
        }

        QStringList got;
        for (const FoundCamera &c : found)
            got.append(c.label());
        QCOMPARE(got, labels);
        const QStringList warnings = Log::since(mark).filter("WARN  [netcam]");
        // An empty warning column means none is expected; otherwise exactly one, ending with that
        // text.
        QCOMPARE(warnings.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY2(warnings.first().endsWith(warning), qPrintable(warnings.first()));
    }

    // Without a route for multicast the wildcard socket can't send; the search logs it and goes on
    // with the PC's own address.
    void wildcardWithoutRoute()
    {
        if (!_missing.isEmpty())
            QFAIL(qPrintable("no network namespaces: " + _missing));
        QVERIFY(_namespaces->ip(kApp, {"route", "del", "224.0.0.0/4"}));
        // The route is restored even when a check fails, so later tests still have it.
        const auto restore = qScopeGuard([this] { _namespaces->ip(kApp, {"route", "add", "224.0.0.0/4", "dev", "eth0"}); });

        test::FakeClock clock;
        DiscoveryResponderPeer camera(always(device("10.77.5.50"), named("Porch")));
        {
            InNamespace cam(_namespaces->name(kCam));
            QVERIFY(cam.entered());
            QVERIFY(camera.start("eth0"));
        }
        const qint64 mark = Log::total();

        QList<FoundCamera> found;
        // One socket sends, so each round expects one probe.
        _search(clock, kApp, {&camera}, 1, found);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().label(), QString("Porch (10.77.5.50)"));
        // The warning names the wildcard address; the search still finds the camera through the
        // other socket.
        const QStringList warnings = Log::since(mark).filter("WARN  [netcam] discovery on 0.0.0.0: ");
        QCOMPARE(warnings.size(), 1);
    }

    // A PC with no usable IPv4 address still probes, through the wildcard socket alone.
    void wildcardOnly()
    {
        if (!_loneMissing.isEmpty())
            QFAIL(qPrintable("no network namespace with a multicast loopback: " + _loneMissing));
        test::FakeClock clock;
        // The device service is on loopback with a port; the label keeps the host and drops the
        // port.
        DiscoveryResponderPeer camera(always(device("127.0.0.1:8080"), named("Desk")));
        {
            InNamespace lone(_namespaces->name(kLone));
            QVERIFY(lone.entered());
            QVERIFY(camera.start("lo"));
        }

        QList<FoundCamera> found;
        // Only the wildcard socket exists here, so each round expects one probe.
        _search(clock, kLone, {&camera}, 1, found);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().label(), QString("Desk (127.0.0.1)"));
        // Both rounds come from the same port, that is, from one socket.
        QCOMPARE(camera.probes().first().senderPort, camera.probes().last().senderPort);
    }
};

// A GUI-less application still runs the event loop that the sockets and the QTRY waits need.
QTEST_GUILESS_MAIN(TestDiscoveryNamespaces)
#include "test_discovery_namespaces.moc"
