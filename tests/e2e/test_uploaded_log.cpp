// What the log upload sends of a run that read its configuration from a ".env" below the home
// folder and followed a GPS receiver: the relay stand-in gets the lines, with the home folder
// written as "~" and no position in them.
#include "core/app_config.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/qt_serial_port_access.h"
#include "services/overlay/location_feed.h"
#include "services/overlay/pc_location_feed.h"
#include "services/overlay/serial_gps.h"
#include "services/relay/log_uploader.h"
#include "services/relay/relay_api.h"
#include "services/store/settings_store.h"

#include "fake_location_platform.h"
#include "gps_receiver_pty.h"
#include "relay_peer.h"
#include "task_await.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace beamup;
using namespace Qt::StringLiterals;

namespace {

// The engine's status stream, which this run never moves.
class StatusSource : public QObject {
    Q_OBJECT

signals:
    void status(const LiveStatus &status);
};

} // namespace

class TestUploadedLog : public QObject {
    Q_OBJECT

private slots:
    // The receiver in Norman, Oklahoma: 35.2226 N, 97.4395 W, in each of the forms a position
    // could take in a line.
    void noHomeAndNoPosition_data()
    {
        QTest::addColumn<QString>("envBelow"); // where the ".env" lies below the home folder
        QTest::newRow("in the home folder") << "";
        QTest::newRow("in a folder of it") << ".config/Beamup";
    }
    void noHomeAndNoPosition()
    {
        QFETCH(QString, envBelow);
        Log::resetForTests(nullptr, true);
        QTemporaryDir root;
        // A home folder named after its user, as they are.
        const QString home = QDir(root.path()).filePath(u"home/ana.silva"_s);
        const QString envFolder = QDir(home).filePath(envBelow);
        QVERIFY(QDir().mkpath(envFolder));
        const QByteArray homeBefore = qgetenv("HOME");
        qputenv("HOME", home.toUtf8());
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", homeBefore);
            AppConfig::resetForTests();
        });

        test::RelayPeer relay;
        const QString envPath = QDir(envFolder).filePath(u".env"_s);
        QFile env(envPath);
        QVERIFY(env.open(QIODevice::WriteOnly));
        env.write("RELAY_URL=" + relay.baseUrl().toUtf8() + "\nRELAY_SECRET=" + relay.options().secret.toUtf8()
                  + "\nUPLOAD_LOGS=true\n");
        env.close();
        AppConfig::load({.builtIns = {}, .candidatePaths = {envPath}});
        QVERIFY(AppConfig::current().hasLogUpload());

        std::unique_ptr<SettingsStore> settings = test::await(SettingsStore::open(QDir(home).filePath(u"support"_s)));
        test::GpsReceiverPty receiver(4800);
        QVERIFY(receiver.isOpen());
        receiver.setSentence(u"GPRMC,221500,A,3513.356,N,09726.370,W,030.0,084.4,160526,003.1,E"_s);
        SerialGps gps(std::make_shared<QtSerialPortAccess>(QList<SerialPortInfo>{receiver.info()}));
        PcLocationFeed feed(*settings, std::make_unique<DeviceLocationFeed>(std::make_shared<test::FakeLocationPlatform>()),
                            PcLocationFeed::Receivers::of(gps));
        QCOMPARE(test::await(feed.ensureReady()), std::nullopt);
        const std::unique_ptr<PositionStream> positions = feed.watch();
        QSignalSpy fixes(positions.get(), &PositionStream::position);
        QTRY_VERIFY_WITH_TIMEOUT(fixes.size() >= 3, 10000);
        test::await(positions->cancel());

        const std::unique_ptr<HttpRelayApi> api = HttpRelayApi::fromConfig(AppConfig::current(), Clock::system());
        StatusSource engine;
        LogUploader uploader(&engine, &StatusSource::status, LogUploader::sendingTo(api.get(), settings->logDevice()),
                             LogUploader::kInterval, Clock::system());
        QVERIFY(test::await(uploader.flush()));

        QCOMPARE(relay.logs().size(), 1);
        const QString sent = QString::fromUtf8(relay.logs().first().second);
        // What the run did is in it.
        QVERIFY2(sent.contains(u"[config] read ~/"_s + (envBelow.isEmpty() ? QString() : envBelow + u'/') + u".env"_s),
                 qPrintable(sent));
        QVERIFY2(sent.contains(u"GPS receiver on"_s), qPrintable(sent));
        // Not where the user lives, nor their name, nor where they are.
        for (const QString &kept : {home, u"ana.silva"_s, u"35.22"_s, u"3513"_s, u"97.43"_s, u"-97.4"_s, u"09726"_s})
            QVERIFY2(!sent.contains(kept), qPrintable(kept + u" in:\n"_s + sent));
    }
};

QTEST_GUILESS_MAIN(TestUploadedLog)
#include "test_uploaded_log.moc"
