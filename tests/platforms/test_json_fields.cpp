#include "services/platforms/json_fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;
using Whole = std::optional<qint64>;

} // namespace

Q_DECLARE_METATYPE(Text)
Q_DECLARE_METATYPE(Whole)
Q_DECLARE_METATYPE(std::chrono::seconds)

class TestJsonFields : public QObject {
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<Text>("text");
        QTest::addColumn<Text>("nonEmptyText");
        const QJsonValue absent = QJsonObject().value(QStringLiteral("missing"));
        QTest::newRow("absent") << absent << Text() << Text();
        QTest::newRow("null") << QJsonValue() << Text() << Text();
        QTest::newRow("empty text") << QJsonValue(QString()) << Text(QString()) << Text();
        QTest::newRow("blank text") << QJsonValue(QStringLiteral(" ")) << Text(QStringLiteral(" "))
                                    << Text(QStringLiteral(" "));
        QTest::newRow("text") << QJsonValue(QStringLiteral("Storm Channel")) << Text(QStringLiteral("Storm Channel"))
                              << Text(QStringLiteral("Storm Channel"));
        QTest::newRow("number") << QJsonValue(42) << Text() << Text();
        QTest::newRow("true") << QJsonValue(true) << Text() << Text();
        QTest::newRow("array of a text") << QJsonValue(QJsonArray{QStringLiteral("a")}) << Text() << Text();
        QTest::newRow("object") << QJsonValue(QJsonObject{{QStringLiteral("a"), QStringLiteral("b")}}) << Text()
                                << Text();
    }
    void texts()
    {
        QFETCH(QJsonValue, value);
        QFETCH(Text, text);
        QFETCH(Text, nonEmptyText);
        QCOMPARE(textOf(value), text);
        QCOMPARE(nonEmptyTextOf(value), nonEmptyText);
    }

    void seconds_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::chrono::seconds>("seconds");
        const QJsonValue absent = QJsonObject().value(QStringLiteral("missing"));
        QTest::newRow("absent") << absent << 7s;
        QTest::newRow("null") << QJsonValue() << 7s;
        QTest::newRow("whole number") << QJsonValue(1800) << 1800s;
        QTest::newRow("whole number written with a point") << QJsonValue(5.0) << 5s;
        QTest::newRow("a second") << QJsonValue(1) << 1s;
        QTest::newRow("a day") << QJsonValue(86400) << 86400s;
        QTest::newRow("zero") << QJsonValue(0) << 7s;
        QTest::newRow("below zero") << QJsonValue(-5) << 7s;
        QTest::newRow("a second over a day") << QJsonValue(86401) << 7s;
        QTest::newRow("9e18") << QJsonValue(9e18) << 7s;
        QTest::newRow("fraction") << QJsonValue(2.5) << 7s;
        QTest::newRow("beyond a whole number's range") << QJsonValue(1e30) << 7s;
        QTest::newRow("number as text") << QJsonValue(QStringLiteral("30")) << 7s;
        QTest::newRow("true") << QJsonValue(true) << 7s;
    }
    void seconds()
    {
        QFETCH(QJsonValue, value);
        QFETCH(std::chrono::seconds, seconds);
        QCOMPARE(secondsOf(value, 7s), seconds);
    }

    // Numbers in the range 0 to 100.
    void whole_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<Whole>("refusingFractions");
        QTest::addColumn<Whole>("cuttingFractions");
        QTest::newRow("absent") << QJsonObject().value(QStringLiteral("missing")) << Whole() << Whole();
        QTest::newRow("least") << QJsonValue(0) << Whole(0) << Whole(0);
        QTest::newRow("most") << QJsonValue(100) << Whole(100) << Whole(100);
        QTest::newRow("below") << QJsonValue(-1) << Whole() << Whole();
        QTest::newRow("above") << QJsonValue(101) << Whole() << Whole();
        QTest::newRow("a fraction") << QJsonValue(42.9) << Whole() << Whole(42);
        QTest::newRow("a fraction just below") << QJsonValue(-0.5) << Whole() << Whole(0);
        QTest::newRow("a fraction just above") << QJsonValue(100.5) << Whole() << Whole(100);
        QTest::newRow("not a number") << QJsonValue(qQNaN()) << Whole() << Whole();
        QTest::newRow("infinite") << QJsonValue(qInf()) << Whole() << Whole();
        QTest::newRow("2^63") << QJsonValue(0x1p63) << Whole() << Whole();
        QTest::newRow("a text") << QJsonValue(QStringLiteral("5")) << Whole() << Whole();
        QTest::newRow("true") << QJsonValue(true) << Whole() << Whole();
    }
    void whole()
    {
        QFETCH(QJsonValue, value);
        QFETCH(Whole, refusingFractions);
        QFETCH(Whole, cuttingFractions);
        QCOMPARE(wholeOf(value, 0, 100), refusingFractions);
        QCOMPARE(wholeOf(value, 0, 100, Fraction::cut), cuttingFractions);
    }

    void viewers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<Whole>("viewers");
        QTest::newRow("none") << QJsonValue(0) << Whole(0);
        QTest::newRow("many") << QJsonValue(123456) << Whole(123456);
        QTest::newRow("2^53") << QJsonValue(0x1p53) << Whole(qint64(1) << 53);
        QTest::newRow("beyond 2^53") << QJsonValue(0x1p54) << Whole();
        QTest::newRow("9e18") << QJsonValue(9e18) << Whole();
        QTest::newRow("1e19") << QJsonValue(1e19) << Whole();
        QTest::newRow("below zero") << QJsonValue(-1) << Whole();
        QTest::newRow("a fraction") << QJsonValue(3.5) << Whole();
        QTest::newRow("a text") << QJsonValue(QStringLiteral("12")) << Whole();
    }
    void viewers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(Whole, viewers);
        QCOMPARE(viewersOf(value), viewers);
    }
};

QTEST_GUILESS_MAIN(TestJsonFields)
#include "test_json_fields.moc"
