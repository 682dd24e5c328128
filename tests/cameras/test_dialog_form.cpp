// The add-camera dialog's logic with scripted services: the maker and its default user, the
// search and the single-answer pick, the three ways a camera is built (the maker's path, a pasted
// address, the camera's ONVIF answer), the check and the save, and a dialog closed while it waits.
#include "ui/camera/add_network_camera.h"

#include "services/ffmpeg/network_input.h"

#include "scripted_camera_services.h"
#include "task_await.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using test::ScriptedCameraServices;

namespace {

int brandAt(const QString &id)
{
    const QList<CameraBrand> &all = CameraBrand::all();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).id == id)
            return i;
    }
    return -1;
}

FoundCamera found(const QString &address, const QString &name, const QString &brand, bool onvif = true)
{
    return {.address = address,
            .name = name,
            .brand = CameraBrand::byId(brand),
            .xaddr = onvif ? std::optional(QUrl(QStringLiteral("http://%1/onvif/device_service").arg(address)))
                           : std::nullopt};
}

CameraProbe picture(bool audio, int width = 1920, int height = 1080)
{
    CameraProbe probe;
    if (width > 0)
        probe.modes = {CameraMode{.codec = QStringLiteral("h264"), .pixelFormat = {}, .width = width, .height = height}};
    probe.hasAudio = audio;
    return probe;
}

CameraProbe failure(const QString &problem)
{
    return {.modes = {}, .noVideo = true, .hasAudio = false, .problem = problem};
}

// A form over scripted services, with the search it starts at opening already answered.
struct Form {
    ScriptedCameraServices services;
    std::unique_ptr<AddNetworkCamera> form;

    explicit Form(QList<FoundCamera> cameras = {})
    {
        services.found = std::move(cameras);
        form = std::make_unique<AddNetworkCamera>(services.services());
        test::await(form->lookFlow());
    }

    void fill(const QString &brand, const QString &address, const QString &user, const QString &password,
              const QString &name = {})
    {
        form->setBrand(brandAt(brand));
        form->setAddress(address);
        form->setRtspAddress(address);
        form->setUser(user);
        form->setPassword(password);
        form->setName(name);
    }

    void check() { test::await(form->testAndAddFlow()); }
};

} // namespace

class TestDialogForm : public QObject {
    Q_OBJECT

private slots:
    // A user name the maker filled in follows the maker; one the user typed stays. A change of
    // maker turns the lighter picture off.
    void makerAndDefaultUser_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("typed"); // "-" leaves the maker's default
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("user");

        QTest::newRow("Reolink's admin gives way to Tapo's none") << "reolink" << "-" << "tapo" << "";
        QTest::newRow("Tapo's none gives way to Hikvision's admin") << "tapo" << "-" << "hikvision" << "admin";
        QTest::newRow("admin typed under Reolink counts as its default") << "reolink" << "admin" << "eufy" << "";
        QTest::newRow("a typed user stays") << "reolink" << "bob" << "hikvision" << "bob";
        QTest::newRow("a cleared field takes the default") << "tapo" << "" << "amcrest" << "admin";
    }
    void makerAndDefaultUser()
    {
        QFETCH(QString, from);
        QFETCH(QString, typed);
        QFETCH(QString, to);
        QFETCH(QString, user);

        Form f;
        QCOMPARE(f.form->brand().id, QStringLiteral("tapo"));
        QCOMPARE(f.form->user(), QString());
        f.form->setBrand(brandAt(from));
        if (typed != QStringLiteral("-"))
            f.form->setUser(typed);
        f.form->setLighter(true);
        f.form->setBrand(brandAt(to));
        QCOMPARE(f.form->brand().id, to);
        QCOMPARE(f.form->user(), user);
        QVERIFY(!f.form->lighter());
        QCOMPARE(f.form->steps(), CameraBrand::byId(to).steps);
    }

    // "Check and add" without ONVIF: the camera built from the fields, or the sentence that says
    // what is missing (and no check at all).
    void typedCamera_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("lighter");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("savedName");

        QTest::newRow("eufy by hand") << "eufy" << "10.0.0.5" << "" << "x" << "" << false << ""
                                      << "rtsp://:x@10.0.0.5:554/live0" << "eufy camera";
        QTest::newRow("Reolink, lighter picture")
            << "reolink" << "10.0.0.6" << "admin" << "pw" << "Gate" << true << ""
            << "rtsp://admin:pw@10.0.0.6:554/h264Preview_01_sub" << "Gate";
        QTest::newRow("Reolink, main picture") << "reolink" << "10.0.0.6" << "admin" << "pw" << "" << false << ""
                                               << "rtsp://admin:pw@10.0.0.6:554/h264Preview_01_main"
                                               << "Reolink camera";
        QTest::newRow("trimmed, except the password")
            << "tapo" << " 10.0.0.5 " << " cam " << " p w " << "  Back porch " << false << ""
            << "rtsp://cam:%20p%20w%20@10.0.0.5:554/stream1" << "Back porch";
        QTest::newRow("another camera: the login inside the pasted address")
            << "other" << " rtsp://u:p%40q@10.0.0.9:8554/a/b?c=1 " << "" << "" << "" << false << ""
            << "rtsp://u:p%40q@10.0.0.9:8554/a/b?c=1" << "Wi-Fi camera";
        QTest::newRow("another camera: the typed login wins")
            << "other" << "rtsp://u:p@10.0.0.9/a" << " bob " << "secret" << "" << false << ""
            << "rtsp://bob:secret@10.0.0.9:554/a" << "Wi-Fi camera";
        QTest::newRow("no address") << "tapo" << "" << "cam" << "pw" << "" << false << AddNetworkCamera::kNoAddress
                                    << "" << "";
        QTest::newRow("blank address") << "hikvision" << "   " << "admin" << "pw" << "" << false
                                       << AddNetworkCamera::kNoAddress << "" << "";
        QTest::newRow("no password") << "tapo" << "10.0.0.5" << "cam" << "" << "" << false
                                     << AddNetworkCamera::kNoPassword << "" << "";
        QTest::newRow("another camera: no rtsp address")
            << "other" << "10.0.0.9" << "" << "" << "" << false << AddNetworkCamera::kNoRtspAddress << "" << "";
        QTest::newRow("another camera: a TLS address, which a saved camera can't keep")
            << "other" << "rtsps://10.0.0.9/a" << "" << "" << "" << false << AddNetworkCamera::kNoRtspAddress << ""
            << "";
    }
    void typedCamera()
    {
        QFETCH(QString, brand);
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, name);
        QFETCH(bool, lighter);
        QFETCH(QString, error);
        QFETCH(QString, url);
        QFETCH(QString, savedName);

        Form f;
        f.services.probe = picture(false);
        f.fill(brand, address, user, password, name);
        f.form->setLighter(lighter);
        QCOMPARE(f.form->asksRtspAddress(), brand == QStringLiteral("other"));
        QCOMPARE(f.form->offersLighter(), !!CameraBrand::byId(brand).subPath);
        QCOMPARE(f.form->showsFoundList(), brand != QStringLiteral("eufy"));
        f.check();

        QCOMPARE(f.form->error(), error);
        QVERIFY(!f.form->busy());
        if (!error.isEmpty()) {
            QCOMPARE(f.services.calls, QStringList{"find"});
            return;
        }
        QCOMPARE(f.services.calls, (QStringList{"find", "test " + url, "add " + url}));
        const NetworkCamera saved = f.services.added.first();
        QCOMPARE(saved.name, savedName);
        QCOMPARE(saved.brandId, brand);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(saved.id).hasMatch());
        QVERIFY(!saved.mac);
    }

    // The search's single answer fills an empty form; a maker that could not be guessed leaves
    // the chosen one.
    void singleAnswerIsPicked_data()
    {
        QTest::addColumn<QList<FoundCamera>>("cameras");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("name");

        const FoundCamera porch = found("10.0.0.50", "Porch C200", "tapo");
        QTest::newRow("one camera, empty field") << QList<FoundCamera>{porch} << "" << true << "reolink"
                                                 << "Porch C200";
        QTest::newRow("one camera, a blank typed") << QList<FoundCamera>{porch} << " " << false << "reolink" << "";
        QTest::newRow("two cameras") << QList<FoundCamera>{porch, found("10.0.0.51", "", "other")} << "" << false
                                     << "reolink" << "";
        QTest::newRow("unknown maker, no name")
            << QList<FoundCamera>{found("10.0.0.52", "", "other")} << "" << true << "reolink" << "kept";
    }
    void singleAnswerIsPicked()
    {
        QFETCH(QList<FoundCamera>, cameras);
        QFETCH(QString, typed);
        QFETCH(bool, picked);
        QFETCH(QString, brand);
        QFETCH(QString, name);

        ScriptedCameraServices services;
        services.found = cameras;
        services.holdSearch = true;
        AddNetworkCamera form(services.services());
        form.setBrand(brandAt(brand));
        form.setName(QStringLiteral("kept"));
        test::Started<void> search(form.lookFlow());
        QVERIFY(form.searching());
        QCOMPARE(form.found()->rowCount(), 0);
        form.setAddress(typed);
        services.releaseSearch();
        QTRY_VERIFY(search.done());

        QVERIFY(!form.searching());
        QCOMPARE(form.found()->rowCount(), cameras.size());
        QCOMPARE(form.picked().has_value(), picked);
        if (!picked) {
            QCOMPARE(form.address(), typed);
            return;
        }
        const FoundCamera &first = cameras.first();
        QCOMPARE(form.address(), first.address);
        QCOMPARE(form.brand().id, first.brand.id == QStringLiteral("other") ? brand : first.brand.id);
        QCOMPARE(form.name(), name);
        QVERIFY(form.viaOnvif());
        QCOMPARE(form.found()->data(form.found()->index(0), FoundCameraList::PickedRole), QVariant(true));
    }

    // A picked camera with a device service is asked over ONVIF while its address stands in the
    // field; the stream's host, port and path count, never a login written into it.
    void onvifCamera_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<std::optional<OnvifStreams>>("streams");
        QTest::addColumn<bool>("lighter");
        QTest::addColumn<QString>("edit"); // typed over the picked address; "" keeps it
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("savedName");

        const OnvifStreams both{.main = "rtsp://evil:x@10.0.0.50:8554/main?a=1", .sub = "rtsp://10.0.0.50/sub"};
        const QString device = "streams http://10.0.0.50/onvif/device_service cam pw";
        QTest::newRow("main stream, login from the form")
            << "tapo" << std::optional(both) << false << ""
            << QStringList{"find", device, "test rtsp://cam:pw@10.0.0.50:8554/main?a=1",
                           "add rtsp://cam:pw@10.0.0.50:8554/main?a=1"}
            << "" << "Wi-Fi camera";
        QTest::newRow("lighter picture") << "tapo" << std::optional(both) << true << ""
                                         << QStringList{"find", device, "test rtsp://cam:pw@10.0.0.50:554/sub",
                                                        "add rtsp://cam:pw@10.0.0.50:554/sub"}
                                         << "" << "Wi-Fi camera";
        QTest::newRow("lighter picture, no sub stream")
            << "other" << std::optional(OnvifStreams{.main = "rtsp://10.0.0.50/main", .sub = {}}) << true << ""
            << QStringList{"find", device, "test rtsp://cam:pw@10.0.0.50:554/main",
                           "add rtsp://cam:pw@10.0.0.50:554/main"}
            << "" << "Wi-Fi camera";
        QTest::newRow("no answer: Tapo's own path instead")
            << "tapo" << std::optional<OnvifStreams>() << false << ""
            << QStringList{"find", device, "test rtsp://cam:pw@10.0.0.50:554/stream1",
                           "add rtsp://cam:pw@10.0.0.50:554/stream1"}
            << "" << "TP-Link Tapo camera";
        QTest::newRow("no answer: another camera asks for its address")
            << "other" << std::optional<OnvifStreams>() << false << "" << QStringList{"find", device}
            << AddNetworkCamera::kNoOnvifStream << "";
        QTest::newRow("an unreadable stream address") << "other"
                                                      << std::optional(OnvifStreams{.main = "http://x/", .sub = {}})
                                                      << false << "" << QStringList{"find", device}
                                                      << AddNetworkCamera::kNoOnvifStream << "";
        QTest::newRow("address edited: no ONVIF") << "hikvision" << std::optional(both) << false << "10.0.0.60"
                                                  << QStringList{"find",
                                                                 "test rtsp://cam:pw@10.0.0.60:554/Streaming/Channels/101",
                                                                 "add rtsp://cam:pw@10.0.0.60:554/Streaming/Channels/101"}
                                                  << "" << "Hikvision or Annke camera";
    }
    void onvifCamera()
    {
        QFETCH(QString, brand);
        QFETCH(std::optional<OnvifStreams>, streams);
        QFETCH(bool, lighter);
        QFETCH(QString, edit);
        QFETCH(QStringList, calls);
        QFETCH(QString, error);
        QFETCH(QString, savedName);

        Form f({found("10.0.0.50", "", "other")});
        f.services.streams = streams;
        f.services.probe = picture(true);
        f.form->setBrand(brandAt(brand));
        QVERIFY(f.form->viaOnvif());
        QVERIFY(f.form->offersLighter());
        QVERIFY(!f.form->asksRtspAddress());
        f.form->setUser(QStringLiteral(" cam "));
        f.form->setPassword(QStringLiteral("pw"));
        f.form->setLighter(lighter);
        if (!edit.isEmpty()) {
            f.form->setAddress(edit);
            QVERIFY(!f.form->viaOnvif());
        }
        f.check();

        QCOMPARE(f.services.calls, calls);
        QCOMPARE(f.form->error(), error);
        QVERIFY(!f.form->busy());
        if (!error.isEmpty()) {
            // The found camera is let go, so the whole address can be pasted.
            QVERIFY(!f.form->picked());
            QVERIFY(f.form->asksRtspAddress());
            QCOMPARE(f.form->found()->data(f.form->found()->index(0), FoundCameraList::PickedRole), QVariant(false));
            return;
        }
        QCOMPARE(f.services.added.first().name, savedName);
        QCOMPARE(f.services.added.first().brandId, brand);
    }

    // The check's answer: a failure shows the engine's sentence and keeps the form; a picture
    // saves the camera with its sound and closes with the confirmation. A save that failed shows
    // its sentence and keeps the form, never a confirmation.
    void checkOutcome_data()
    {
        QTest::addColumn<CameraProbe>("probe");
        QTest::addColumn<QString>("saveError"); // "" when the save works
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");

        const QString notKept = QStringLiteral("Beamup can't save your stream keys and sign-ins, because its key can't be kept.");
        QTest::newRow("picture and sound") << picture(true) << "" << "" << "Added Back porch: 1920x1080, with sound.";
        QTest::newRow("picture, no sound") << picture(false, 640, 360) << "" << "" << "Added Back porch: 640x360, no sound.";
        QTest::newRow("a picture of unknown size") << picture(false, 0) << "" << "" << "Added Back porch, no sound.";
        QTest::newRow("no picture") << failure(NetworkInput::kNoPicture) << "" << NetworkInput::kNoPicture << "";
        QTest::newRow("unreachable") << failure(NetworkInput::kUnreachable) << "" << NetworkInput::kUnreachable << "";
        QTest::newRow("the password can't be kept") << picture(true) << notKept << notKept << "";
    }
    void checkOutcome()
    {
        QFETCH(CameraProbe, probe);
        QFETCH(QString, saveError);
        QFETCH(QString, error);
        QFETCH(QString, message);

        Form f;
        f.services.probe = probe;
        if (!saveError.isEmpty())
            f.services.saved = Err::of(saveError);
        f.services.holdCheck = true;
        f.fill(QStringLiteral("tapo"), QStringLiteral("10.0.0.5"), QStringLiteral("cam"), QStringLiteral("pw"),
               QStringLiteral("Back porch"));
        QSignalSpy added(f.form.get(), &AddNetworkCamera::added);
        test::Started<void> check(f.form->testAndAddFlow());
        QVERIFY(f.form->busy());
        // Another press while one check runs starts nothing.
        f.form->testAndAdd();
        f.services.releaseCheck();
        QTRY_VERIFY(check.done());

        QCOMPARE(f.services.tested.size(), 1);
        QVERIFY(!f.form->busy());
        QCOMPARE(f.form->error(), error);
        if (!error.isEmpty()) {
            QCOMPARE(f.services.added.size(), 0);
            QCOMPARE(f.services.calls.filter(QStringLiteral("add ")).size(), saveError.isEmpty() ? 0 : 1);
            QCOMPARE(added.size(), 0);
            QCOMPARE(f.form->address(), QStringLiteral("10.0.0.5"));
            QCOMPARE(f.form->password(), QStringLiteral("pw"));
            return;
        }
        QCOMPARE(f.services.added.size(), 1);
        QCOMPARE(f.services.added.first().hasAudio, probe.hasAudio);
        QCOMPARE(f.services.addedPasswords.first(), std::optional<QString>("pw"));
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().first().toString(), message);
    }

    // A dialog closed during a search or a check: the answers that come later change nothing.
    void closedWhileWaiting()
    {
        ScriptedCameraServices services;
        services.holdSearch = true;
        services.holdCheck = true;
        services.found = {found("10.0.0.50", "Porch", "tapo")};
        auto form = std::make_unique<AddNetworkCamera>(services.services());
        test::Started<void> search(form->lookFlow());
        form->setAddress(QStringLiteral("10.0.0.9"));
        form->setPassword(QStringLiteral("pw"));
        test::Started<void> check(form->testAndAddFlow());
        form.reset();
        services.releaseSearch();
        services.releaseCheck();
        QTRY_VERIFY(search.done() && check.done());
        QCOMPARE(services.added.size(), 0);
    }

    void newIds()
    {
        const QString a = AddNetworkCamera::newId();
        const QString b = AddNetworkCamera::newId();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(a).hasMatch());
        QVERIFY(a != b);
    }
};

QTEST_GUILESS_MAIN(TestDialogForm)
#include "test_dialog_form.moc"
