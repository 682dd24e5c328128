// Adding a network camera through the dialog's form over the real controller: the camera is
// saved only with its password kept, and a form whose controller has gone adds nothing.
#include "controller_fixture.h"

#include "core/log.h"
#include "ui/camera/add_network_camera.h"

#include "file_size_limit.h"
#include "test_secure_store.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

using Text = std::optional<QString>;

NetworkCamera yard()
{
    NetworkCamera camera;
    camera.id = QStringLiteral("a1b2c3d4e5f6");
    camera.name = QStringLiteral("Yard");
    camera.host = QStringLiteral("127.0.0.1");
    camera.port = 8554;
    camera.path = QStringLiteral("live");
    camera.user = QStringLiteral("admin");
    camera.mac = QStringLiteral("aa-bb-cc-dd-ee-ff");
    return camera;
}

} // namespace

class TestCameraSave : public QObject {
    Q_OBJECT

private slots:
    // A camera added through the dialog's form is saved only with its password kept: when the
    // secure store can't keep the password (or forget the one of a camera saved before), or the
    // settings can't keep the camera, the form shows the store's sentence, nothing is saved,
    // nothing is chosen and no password is left behind. A new camera without a password needs
    // nothing of the secure store. With the controller gone, no camera is checked or added.
    void addedOnlyWithItsPassword_data()
    {
        QTest::addColumn<QString>("store"); // "works", "no key", "blocked", "no settings", "controller gone"
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("direct"); // the camera given to the controller: "yard" (saved before), "porch"; "" through the form
        QTest::addColumn<QString>("error"); // how the form's sentence begins; "" when added

        QTest::newRow("saved") << "works" << "pw-0123456789" << "" << "";
        QTest::newRow("saved without a password") << "works" << "" << "" << "";
        QTest::newRow("without a password, the secure store blocked") << "blocked" << "" << "" << "";
        QTest::newRow("the password can't be kept")
            << "no key" << "pw-0123456789" << "" << "Beamup can't save your stream keys and sign-ins";
        QTest::newRow("a password, the secure store blocked")
            << "blocked" << "pw-0123456789" << "" << "Beamup can't open your saved stream keys and sign-ins";
        QTest::newRow("an earlier password can't be forgotten")
            << "blocked" << "" << "yard" << "Beamup can't open your saved stream keys and sign-ins";
        const QString noFolder = QStringLiteral(
            "Beamup can't save your settings or destinations, because their folder is missing and can't be made: ");
        QTest::newRow("the settings can't keep the camera, through the form")
            << "no settings" << "pw-0123456789" << "" << noFolder;
        QTest::newRow("the settings can't keep the camera") << "no settings" << "pw-0123456789" << "porch" << noFolder;
        QTest::newRow("controller gone") << "controller gone" << "pw-0123456789" << "" << AppController::kCameraNotAdded;
    }
    void addedOnlyWithItsPassword()
    {
        QFETCH(QString, store);
        QFETCH(QString, password);
        QFETCH(QString, direct);
        QFETCH(QString, error);

        ControllerFixture f;
        if (store == "no settings") {
            // A folder below a file can't be written, whoever runs the test.
            const QString blocker = f.folder.filePath(QStringLiteral("a-file"));
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            f.settings = QCoro::waitFor(SettingsStore::open(QDir(blocker).filePath(QStringLiteral("support"))));
        }
        QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
        if (store == "no key") {
            f.secure = makeSecureStore(f.folder.path(), false);
        } else if (store == "blocked") {
            QCoro::waitFor(f.secure->write(QStringLiteral("netcam.other"), QStringLiteral("kept-0123456789")));
            f.secure.reset();
            QVERIFY(QFile::remove(f.folder.filePath(QStringLiteral("secrets.key"))));
            f.secure = makeSecureStore(f.folder.path());
        }
        AppController &c = f.ready();
        const std::optional<CaptureDevice> before = c.camera();
        AddNetworkCamera form(AddNetworkCamera::Services::of(c, f.clock));
        const QList<CameraBrand> &brands = CameraBrand::all();
        for (int i = 0; i < brands.size(); ++i) {
            if (brands.at(i).id == QStringLiteral("other"))
                form.setBrand(i);
        }
        form.setRtspAddress(QStringLiteral("rtsp://127.0.0.1:8554/live"));
        form.setUser(QStringLiteral("admin"));
        form.setPassword(password);
        form.setName(QStringLiteral("Porch"));
        QSignalSpy added(&form, &AddNetworkCamera::added);
        if (store == "controller gone") {
            f.controller.reset();
            ControllerFixture::settle();
        }
        const qint64 mark = Log::total();
        NetworkCamera porch = yard();
        porch.id = QStringLiteral("0f1e2d3c4b5a");
        porch.name = QStringLiteral("Porch");
        QString failed;
        if (!direct.isEmpty()) {
            const Result<void> result = ControllerFixture::wait(
                c.addNetworkCamera(direct == u"yard" ? yard() : porch, password.isEmpty() ? Text() : Text(password)));
            failed = result ? QString() : result.error().message;
        } else {
            ControllerFixture::wait(form.testAndAddFlow());
            failed = form.error();
        }
        ControllerFixture::settle();

        if (error.isEmpty()) {
            QCOMPARE(failed, QString());
            QCOMPARE(added.size(), 1);
            QCOMPARE(names(c.cameras()), (QStringList{"Yard", "Porch"}));
            QCOMPARE(c.camera()->name, QStringLiteral("Porch"));
            const NetworkCamera saved = f.settings->networkCameras().last();
            QCOMPARE(QCoro::waitFor(f.secure->read(saved.passwordKey())),
                     password.isEmpty() || store == "blocked" ? Text() : Text(password));
            return;
        }
        QVERIFY2(failed.startsWith(error), qPrintable(failed));
        QVERIFY(!form.busy());
        QCOMPARE(added.size(), 0);
        QCOMPARE(f.settings->networkCameras(), QList<NetworkCamera>{yard()});
        QVERIFY(!Log::since(mark).join(u'\n').contains(QStringLiteral("added Wi-Fi camera")));
        // The password kept for a camera that could not be saved went with it.
        if (direct == u"porch")
            QCOMPARE(QCoro::waitFor(f.secure->read(porch.passwordKey())), Text());
        if (f.controller) {
            QCOMPARE(names(c.cameras()), QStringList{"Yard"});
            QCOMPARE(c.camera(), before);
        }
    }

    // A camera saved whose choice the settings can't keep (the disk fills between the two) is
    // not reported chosen: the error says why, the camera stays saved, and the camera chosen
    // before stays chosen, now and after a restart.
    void savedButNotChosen()
    {
        ControllerFixture f;
        QCoro::waitFor(f.settings->setNetworkCameras({yard()}));
        // Writes begin as the test's clock moves.
        f.settings = QCoro::waitFor(SettingsStore::open(f.folder.path(), f.clock));
        AppController &c = f.ready();
        const std::optional<CaptureDevice> before = c.camera();
        QVERIFY(before);
        NetworkCamera porch = yard();
        porch.id = QStringLiteral("0f1e2d3c4b5a");
        porch.name = QStringLiteral("Porch");

        QCoro::Task<Result<void>> adding = c.addNetworkCamera(porch, Text(QStringLiteral("pw-0123456789")));
        const QString file = f.settings->filePath();
        const auto read = [&file] {
            QFile settings(file);
            return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
        };
        // The list is written; the choice waits for the settings' clock.
        QVERIFY(f.clock.runUntil([&] { return read().contains(porch.id.toUtf8()); }));
        Result<void> added;
        {
            test::FileSizeLimit full(0);
            QVERIFY(full.isActive());
            QVERIFY(f.clock.runUntil([&] { return adding.isReady(); }));
            added = QCoro::waitFor(std::move(adding));
        }
        QVERIFY(!added);
        QCOMPARE(added.error().message, QStringLiteral("Beamup can't save your settings or destinations, because the disk "
                                                       "is full: ")
                                            + f.folder.path());
        ControllerFixture::settle();
        QCOMPARE(c.camera(), before);
        QCOMPARE(names(c.cameras()), (QStringList{"Yard", "Porch"}));
        const std::unique_ptr<SettingsStore> restarted = QCoro::waitFor(SettingsStore::open(f.folder.path()));
        QCOMPARE(restarted->networkCameras().size(), 2);
        QCOMPARE(restarted->cameraId(), f.settings->cameraId());
        QVERIFY(!read().contains(QByteArrayLiteral("beamup:net:0f1e2d3c4b5a")));
    }
};

QTEST_GUILESS_MAIN(TestCameraSave)
#include "test_camera_save.moc"
