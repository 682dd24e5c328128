#include "services/platforms/json_fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;

} // namespace

Q_DECLARE_METATYPE(Text)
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
        QTest::newRow("zero") << QJsonValue(0) << 0s;
        QTest::newRow("below zero") << QJsonValue(-5) << -5s;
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
};

QTEST_GUILESS_MAIN(TestJsonFields)
#include "test_json_fields.moc"
