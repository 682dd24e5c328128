// The main window at start: centred on the visible area of the display under the pointer, or of
// the primary display when the pointer is on none.
#include "platform/window_placement.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using namespace beamup;
using Placed = WindowPlacement::Display;

Q_DECLARE_METATYPE(QList<beamup::WindowPlacement::Display>)

namespace {

// A 1920 × 1080 primary display with a 40-pixel panel at the bottom, and a 2560 × 1440 display to
// its right with a 30-pixel panel at the top.
const Placed kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true};
const Placed kRight{{1920, 0, 2560, 1440}, {1920, 30, 2560, 1410}, false};
// A display above and left of the primary one, at negative coordinates.
const Placed kAbove{{-1280, -1024, 1280, 1024}, {-1280, -1024, 1280, 1024}, false};

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    void centred_data()
    {
        QTest::addColumn<QList<Placed>>("displays");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("expected");

        const QSize size = WindowPlacement::kSize;
        QTest::newRow("pointer on the primary") << QList{kLeft, kRight} << QPoint(100, 100)
                                                << QRect(QPoint(650, 70), size);
        QTest::newRow("pointer on the secondary") << QList{kLeft, kRight} << QPoint(3000, 700)
                                                  << QRect(QPoint(2890, 285), size);
        QTest::newRow("secondary listed first") << QList{kRight, kLeft} << QPoint(3000, 700)
                                                << QRect(QPoint(2890, 285), size);
        QTest::newRow("pointer outside every display") << QList{kRight, kLeft} << QPoint(9000, 9000)
                                                       << QRect(QPoint(650, 70), size);
        QTest::newRow("pointer on a display at negative coordinates")
            << QList{kLeft, kAbove} << QPoint(-10, -10) << QRect(QPoint(-950, -962), size);
        QTest::newRow("pointer on the edge between two displays")
            << QList{kLeft, kRight} << QPoint(1920, 0) << QRect(QPoint(2890, 285), size);
        QTest::newRow("display smaller than the window")
            << QList{Placed{{0, 0, 600, 800}, {0, 0, 600, 800}, true}} << QPoint(1, 1)
            << QRect(QPoint(-10, -50), size);
        QTest::newRow("no display marked primary") << QList{kRight} << QPoint(-5, -5)
                                                   << QRect(QPoint(2890, 285), size);
        QTest::newRow("no display at all") << QList<Placed>{} << QPoint(0, 0) << QRect(QPoint(0, 0), size);
    }

    void centred()
    {
        QFETCH(QList<Placed>, displays);
        QFETCH(QPoint, pointer);
        QFETCH(QRect, expected);
        QCOMPARE(WindowPlacement::centred(WindowPlacement::kSize, displays, pointer), expected);
    }

    // A window that was left full screen comes back at its size, titled, with its minimum size.
    void setUpShowsTheWindowAtItsSize()
    {
        QWindow window;
        window.resize(1280, 720);
        window.setWindowState(Qt::WindowFullScreen);
        WindowPlacement::setUp(window);
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowState(), Qt::WindowNoState);
        QCOMPARE(window.size(), QSize(620, 900));
        QCOMPARE(window.minimumSize(), QSize(480, 640));
        QCOMPARE(window.title(), QStringLiteral("Beamup"));
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "test_window_placement.moc"
