#include "controller_views_rig.h"

#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/preview_feed.h"
#include "test_folders.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

class TestPreviewView : public QObject {
    Q_OBJECT

private slots:
    // A new picture of the preview redraws the picture alone; the view follows whichever preview
    // is current.
    void previewFrames()
    {
        test::TestFolders folders;
        FfmpegLocator::useForTests("ffmpeg");
        ControllerFixture f;
        f.ready();
        PreviewView view(*f.controller);
        PreviewFeed feed;
        QSignalSpy pictures(feed.frames(), &PreviewFrames::imageChanged);
        feed.fromCamera(CaptureDevice::testPicture(), CameraProbe::testPicture().modes.first(), 15);
        QTRY_VERIFY_WITH_TIMEOUT(feed.info().has_value(), 10000);

        Notified notified(&view);
        QSignalSpy followed(&view, &PreviewView::previewFrameChanged);
        f.engine.shownPreview = feed.info();
        emit f.engine.previewChanged();
        QCOMPARE(notified.names(), (QStringList{"hasPreview", "previewWidth", "previewHeight"}));
        QCOMPARE(followed.count(), 1);
        QVERIFY(view.hasPreview());
        QCOMPARE(view.previewWidth(), 640);
        QCOMPARE(view.previewHeight(), 360);

        notified.clear();
        QSignalSpy frames(&view, &PreviewView::previewFrameChanged);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
        // No property of the screens changes with a picture.
        QCOMPARE(notified.names(), QStringList{});
        QCOMPARE(view.previewFrame(), feed.frames()->image());
        QCOMPARE(view.previewFrame().size(), QSize(640, 360));

        // The preview ends: no picture, and the feed's later pictures no longer reach the view.
        f.engine.shownPreview.reset();
        emit f.engine.previewChanged();
        QVERIFY(!view.hasPreview());
        QVERIFY(view.previewFrame().isNull());
        frames.clear();
        pictures.clear();
        QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 2, 10000);
        QCOMPARE(frames.count(), 0);

        QCoro::waitFor(feed.stop());
        FfmpegLocator::resetForTests();
    }
};

QTEST_GUILESS_MAIN(TestPreviewView)
#include "test_preview_view.moc"
