// The logo's glow as it is drawn: strongest over the square, half as strong at its grown edge,
// fading out within its blur, and reaching farther the stronger it is.
#include "ui/welcome/logo_glow.h"

#include <QTest>

using namespace beamup;

namespace {

const QSize kBox(264, 264);

LogoGlow::Shape shape(qreal spread, qreal blur)
{
    return {.size = 136, .radius = 30, .spread = spread, .blur = blur, .color = QColor(0xe8, 0x2c, 0x2c)};
}

// How strong the glow is `away` pixels right of the square's side, on the middle line.
double strengthAt(const QImage &picture, qreal away)
{
    const int x = static_cast<int>(std::lround(kBox.width() / 2.0 + 136 / 2.0 + away));
    return qAlpha(picture.pixel(x, kBox.height() / 2)) / 255.0;
}

} // namespace

class TestLogoGlow : public QObject {
    Q_OBJECT

private slots:
    void strength_data()
    {
        QTest::addColumn<qreal>("spread");
        QTest::addColumn<qreal>("blur");
        QTest::addColumn<qreal>("away");
        QTest::addColumn<double>("least");
        QTest::addColumn<double>("most");
        QTest::newRow("weakest, over the square") << 2.0 << 30.0 << -40.0 << 0.97 << 1.0;
        QTest::newRow("weakest, at the grown edge") << 2.0 << 30.0 << 2.0 << 0.42 << 0.58;
        QTest::newRow("weakest, past its blur") << 2.0 << 30.0 << 2.0 + 45.0 << 0.0 << 0.03;
        QTest::newRow("strongest, at the grown edge") << 6.0 << 52.0 << 6.0 << 0.42 << 0.58;
        QTest::newRow("strongest, a blur away") << 6.0 << 52.0 << 6.0 + 26.0 << 0.08 << 0.25;
    }

    void strength()
    {
        QFETCH(qreal, spread);
        QFETCH(qreal, blur);
        QFETCH(qreal, away);
        QFETCH(double, least);
        QFETCH(double, most);
        const double found = strengthAt(LogoGlow::draw(kBox, shape(spread, blur)), away);
        QVERIFY2(found >= least && found <= most, qPrintable(QString::number(found)));
    }

    void strongerReachesFarther()
    {
        const QImage weakest = LogoGlow::draw(kBox, shape(2, 30));
        const QImage strongest = LogoGlow::draw(kBox, shape(6, 52));
        QVERIFY(strengthAt(strongest, 30) > strengthAt(weakest, 30) + 0.05);
    }

    void colour()
    {
        const QImage picture = LogoGlow::draw(kBox, shape(4, 41));
        const QColor centre = QColor::fromRgba(qUnpremultiply(picture.pixel(kBox.width() / 2, kBox.height() / 2)));
        QCOMPARE(centre.red(), 0xe8);
        QCOMPARE(centre.green(), 0x2c);
        QCOMPARE(centre.blue(), 0x2c);
    }
};

QTEST_GUILESS_MAIN(TestLogoGlow)

#include "test_logo_glow.moc"
