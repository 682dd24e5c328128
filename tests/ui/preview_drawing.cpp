// The preview picture drawn in real windows on a display of the test's own, by the scene graph's
// OpenGL renderer, or by its software renderer when BEAMUP_SCENE_GRAPH is "software" (a process
// draws with one of them only). Every check reads the window back and compares it with the
// picture that was sent, pixel for pixel: the picture fills its item exactly, so nothing is scaled.

#include "controller_views_rig.h"
#include "fake_views.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/preview_feed.h"
#include "test_folders.h"
#include "ui/camera/preview_picture.h"
#include "drawing_api.h"
#include "xvfb_display.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace beamup;
using namespace beamup::test;

namespace {

// A picture of random opaque pixels, different for every seed.
QImage noise(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    uchar *bytes = image.bits();
    for (qsizetype i = 0; i < image.sizeInBytes(); ++i)
        bytes[i] = i % 4 == 3 ? 0xff : uchar(random.bounded(256));
    return image;
}

// A window showing one preview picture at its top left corner, `size` large.
struct Stage {
    explicit Stage(PreviewView *source, QSize size)
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(700, 700);
        window->setColor(Qt::green);
        picture = new PreviewPicture(window->contentItem());
        picture->setSize(size);
        picture->setSource(source);
        window->show();
    }

    std::unique_ptr<QQuickWindow> window;
    PreviewPicture *picture = nullptr;
};

// What `window` shows inside `rect`, as RGBA.
QImage shown(QQuickWindow &window, const QRect &rect)
{
    return window.grabWindow().copy(rect).convertToFormat(QImage::Format_RGBA8888);
}

QImage shown(const Stage &stage)
{
    return shown(*stage.window, QRect(QPoint(), stage.picture->size().toSize()));
}

} // namespace

class TestPreviewDrawing : public QObject {
    Q_OBJECT

public:
    explicit TestPreviewDrawing(QSGRendererInterface::GraphicsApi api) : _api(api) {}

private:
    QSGRendererInterface::GraphicsApi _api;
    FakePreviewView _source;

    void send(const QImage &picture) { _source.setProperty("previewFrame", QVariant::fromValue(picture)); }

private slots:
    void init() { send(QImage()); }

    void drawsWithTheRendererAsked()
    {
        Stage stage(&_source, QSize(64, 36));
        QVERIFY(QTest::qWaitForWindowExposed(stage.window.get()));
        QCOMPARE(stage.window->rendererInterface()->graphicsApi(), _api);
    }

    // Each picture shows exactly as sent, whether it keeps the size of the one before or not.
    void drawsEachPicture_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::newRow("one size") << QList<QSize>{{640, 360}, {640, 360}, {640, 360}};
        QTest::newRow("two sizes in turn") << QList<QSize>{{640, 360}, {360, 640}, {640, 360}, {360, 640}};
        QTest::newRow("odd sizes") << QList<QSize>{{33, 17}, {33, 17}, {17, 33}};
    }
    void drawsEachPicture()
    {
        QFETCH(QList<QSize>, sizes);
        Stage stage(&_source, sizes.first());
        QVERIFY(QTest::qWaitForWindowExposed(stage.window.get()));
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const QImage picture = noise(sizes[i], quint32(i));
            send(picture);
            stage.picture->setSize(sizes[i]);
            QCOMPARE(shown(stage), picture);
        }
        // No picture any more: nothing drawn.
        send(QImage());
        QCOMPARE(shown(stage).pixelColor(1, 1), QColor(Qt::green));
    }

    // Pictures coming faster than the window draws: the newest shows, whole.
    void showsTheNewestOfFasterPictures()
    {
        const QSize size(320, 180);
        Stage stage(&_source, size);
        QVERIFY(QTest::qWaitForWindowExposed(stage.window.get()));
        QImage last;
        for (quint32 i = 0; i < 30; ++i)
            send(last = noise(size, i));
        QCOMPARE(shown(stage), last);

        // And while the window draws on its own: a picture every 2 ms for half a second.
        QElapsedTimer running;
        running.start();
        for (quint32 i = 100; running.elapsed() < 500; ++i) {
            send(last = noise(size, i));
            QTest::qWait(2);
        }
        QCOMPARE(shown(stage), last);
    }

    // The item moved to another window draws there (a texture of that window's own), and again in
    // the first one once it comes back after the other window has gone.
    void followsTheItemToAnotherWindow()
    {
        const QSize size(64, 36);
        Stage first(&_source, size);
        QVERIFY(QTest::qWaitForWindowExposed(first.window.get()));
        const QImage one = noise(size, 1);
        send(one);
        QCOMPARE(shown(first), one);

        auto second = std::make_unique<QQuickWindow>();
        second->resize(200, 200);
        second->setColor(Qt::green);
        second->show();
        QVERIFY(QTest::qWaitForWindowExposed(second.get()));
        first.picture->setParentItem(second->contentItem());
        QCOMPARE(shown(*second, QRect(QPoint(), size)), one);
        QCOMPARE(shown(first).pixelColor(1, 1), QColor(Qt::green));
        const QImage two = noise(size, 2);
        send(two);
        QCOMPARE(shown(*second, QRect(QPoint(), size)), two);

        first.picture->setParentItem(first.window->contentItem());
        second.reset();
        QCOMPARE(shown(first), two);
        const QImage three = noise(size, 3);
        send(three);
        QCOMPARE(shown(first), three);
    }

    // The program's own chain, from the preview process through the feed and the preview's view:
    // what the window shows is always the newest picture the feed gave, whole, and the feed reads
    // its frames into a few pictures of its own over and over.
    void feedPicturesReachTheScreenWhole()
    {
        TestFolders folders;
        FfmpegLocator::useForTests("ffmpeg");
        ControllerFixture f;
        f.ready();
        PreviewView view(*f.controller);
        PreviewFeed feed;
        QByteArray newest;
        QSet<qint64> pictures;
        int count = 0;
        connect(feed.frames(), &PreviewFrames::imageChanged, this, [&] {
            const QImage image = feed.frames()->image();
            if (image.isNull())
                return;
            ++count;
            newest = QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
            // The key's upper half names the picture; it stays while the memory is reused.
            pictures << (image.cacheKey() >> 32);
        });
        feed.fromCamera(CaptureDevice::testPicture(), CameraProbe::testPicture().modes.first(), 15);
        QTRY_VERIFY_WITH_TIMEOUT(feed.info().has_value(), 10000);
        f.engine.shownPreview = feed.info();
        emit f.engine.previewChanged();

        Stage stage(&view, QSize(640, 360));
        QVERIFY(QTest::qWaitForWindowExposed(stage.window.get()));
        // A dozen looks at least, and until the feed has given ten pictures (later on a loaded machine).
        QElapsedTimer running;
        running.start();
        for (int grabs = 0; grabs < 12 || (count < 10 && running.elapsed() < 20000); ++grabs) {
            QTest::qWait(120);
            const QImage image = shown(stage);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()), newest);
        }
        QVERIFY2(count >= 10, qPrintable(QString::number(count)));
        // The one shown, the one being read, and the two shown before, kept for their memory.
        QVERIFY2(pictures.size() <= 4, qPrintable(QString::number(pictures.size())));

        QCoro::waitFor(feed.stop());
        FfmpegLocator::resetForTests();
    }
};

int main(int argc, char **argv)
{
    const XvfbDisplay display;
    if (!display.useForThisProcess()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    const QSGRendererInterface::GraphicsApi api = useDrawingApi();
    QGuiApplication app(argc, argv);
    TestPreviewDrawing test(api);
    return QTest::qExec(&test, argc, argv);
}

#include "preview_drawing.moc"
