#include "models/overlay_style.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using namespace beamup;

using OptText = std::optional<QString>;

namespace {

// The style a stored text reads as, with the default everywhere else.
OverlayStyle read(const QString &members)
{
    return OverlayStyle::decode(QLatin1Char('{') + members + QLatin1Char('}'));
}

} // namespace

class TestOverlayStyle : public QObject {
    Q_OBJECT

private slots:
    void defaults()
    {
        const OverlayStyle style;
        const OverlayTheme &storm = OverlayTheme::presets().front();
        QCOMPARE(storm.name, QStringLiteral("Storm"));
        QCOMPARE(OverlayStyle().withTheme(storm), style);
        QVERIFY(!style.enabled);
        QCOMPARE(OverlayTheme::presets().size(), 8);
        QCOMPARE(OverlayTheme::presets().at(5).name, QStringLiteral("Night"));
        QCOMPARE(fontAsset(OverlayFont::tall), QStringLiteral("assets/fonts/BebasNeue-Regular.ttf"));
        QCOMPARE(tickerFactor(TickerSpeed::medium), 0.17);
        QCOMPARE(enumLabel(SpeedUnit::kmh), QStringLiteral("km/h"));
        QCOMPARE(enumValues<AlertLevel>(), (QList{AlertLevel::warnings, AlertLevel::watches, AlertLevel::all}));
    }

    // Each row: the stored members, and what one field reads as.
    void reading_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        const auto row = [](const char *name, const char *members, const char *field, QVariant expected) {
            QTest::newRow(name) << QString::fromUtf8(members) << QString::fromLatin1(field) << expected;
        };
        row("scale above the limit", R"("textScale": 3)", "textScale", 1.5);
        row("opacity below the limit", R"("panelOpacity": -0.2)", "panelOpacity", 0.0);
        row("radius at the limit", R"("cornerRadius": 40)", "cornerRadius", 40.0);
        row("scale as a string", R"("logoScale": "big")", "logoScale", 1.0);
        row("a huge number", R"("logoScale": 1e300)", "logoScale", 2.0);
        row("a number too large for JSON", R"("logoScale": 1e400, "name": "x")", "name", "");
        row("colour as an integer", R"("panel": 4278190335)", "panel", 0xFF0000FFu);
        row("colour as a string", R"("panel": "0xFF0000FF")", "panel", 0xFF0E1A2Bu);
        row("colour with a fraction", R"("panel": 4278190335.5)", "panel", 0xFF0E1A2Bu);
        row("whole colour written with a fraction", R"("panel": 4278190335.0)", "panel", 0xFF0E1A2Bu);
        row("whole colour written with an exponent", R"("panel": 4.27819e9)", "panel", 0xFF0E1A2Bu);
        row("colour with a capital exponent", R"("alert": 1E3)", "alert", 0xFFE53935u);
        row("colour after a real, written whole", R"("panelOpacity": 0.5, "accent": 4278190335)", "accent", 0xFF0000FFu);
        row("colour after a nested real", R"("x": {"panel": 1.0}, "panel": 4278190335)", "panel", 0xFF0000FFu);
        row("colour after a key with a quote", "\"a\\\"b\": 2.0, \"text\": 4278190335", "text", 0xFF0000FFu);
        row("colour key written with an escape", "\"p\\u0061nel\": 4278190335.0", "panel", 0xFF0E1A2Bu);
        row("real written whole", R"("cornerRadius": 12)", "cornerRadius", 12.0);
        row("colour -1", R"("accent": -1)", "accent", 0xFFFFFFFFu);
        row("colour above 32 bits", R"("text": 4294967297)", "text", 0x00000001u);
        row("flag as a string", R"("enabled": "true")", "enabled", false);
        row("flag as a number", R"("enabled": 1)", "enabled", false);
        row("flag null", R"("showLogo": null)", "showLogo", true);
        row("flag set", R"("enabled": true)", "enabled", true);
        row("layout in the wrong case", R"("layout": "LowerThird")", "layout", "lowerThird");
        row("layout as a number", R"("layout": 0)", "layout", "lowerThird");
        row("font by name", R"("font": "tall")", "font", "tall");
        row("unknown corner", R"("logoCorner": "middle")", "logoCorner", "topLeft");
        row("logo path", R"("logoPath": "/home/a/overlay-logo-1.png")", "logoPath", "/home/a/overlay-logo-1.png");
        row("logo path as a number", R"("logoPath": 7)", "logoPath", "none");
        row("name as a number", R"("name": 12)", "name", "");
        row("unknown key", R"("colour": 5, "name": "Stormy")", "name", "Stormy");
    }
    void reading()
    {
        QFETCH(QString, members);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        const OverlayStyle style = read(members);
        const QJsonObject json = style.toJson();
        QVariant actual = json.value(field).toVariant();
        if (field == QLatin1String("logoPath"))
            actual = style.logoPath.value_or(QStringLiteral("none"));
        if (expected.typeId() == QMetaType::UInt)
            actual = QVariant(quint32(actual.toLongLong()));
        QCOMPARE(actual, expected);
    }

    void decodeDefault_data()
    {
        QTest::addColumn<OptText>("text");
        QTest::newRow("none") << OptText();
        QTest::newRow("empty") << OptText("");
        QTest::newRow("array") << OptText("[]");
        QTest::newRow("cut off") << OptText("{");
        QTest::newRow("number") << OptText("42");
        QTest::newRow("null") << OptText("null");
        QTest::newRow("string") << OptText(R"("enabled")");
    }
    void decodeDefault()
    {
        QFETCH(OptText, text);
        QCOMPARE(OverlayStyle::decode(text), OverlayStyle());
    }

    // Any style whose reals lie in their limits comes back field by field.
    void roundTrip()
    {
        QRandomGenerator random(26);
        const auto pick = [&](auto values) { return values.at(random.bounded(int(values.size()))); };
        const auto real = [&](double low, double high) { return low + random.generateDouble() * (high - low); };
        for (int i = 0; i < 200; ++i) {
            OverlayStyle s;
            s.enabled = random.bounded(2);
            s.layout = pick(enumValues<OverlayLayout>());
            s.font = pick(enumValues<OverlayFont>());
            s.themeName = QStringLiteral("Théme \"%1\"\n").arg(i);
            s.panel = random.generate();
            s.accent = random.generate();
            s.text = random.generate();
            s.alert = random.generate();
            s.panelOpacity = real(0, 1);
            s.cornerRadius = real(0, 40);
            s.textScale = real(0.7, 1.5);
            s.showLogo = random.bounded(2);
            if (random.bounded(2))
                s.logoPath = QStringLiteral("C:\\Users\\a\\overlay-logo-%1.png").arg(i);
            s.logoCorner = pick(enumValues<OverlayCorner>());
            s.logoScale = real(0.5, 2);
            s.showName = random.bounded(2);
            s.name = QStringLiteral("Chaser • %1 °").arg(i);
            s.showClock = random.bounded(2);
            s.clock24h = random.bounded(2);
            s.clockSeconds = random.bounded(2);
            s.showDate = random.bounded(2);
            s.showTimeZone = random.bounded(2);
            s.showTimer = random.bounded(2);
            s.location = pick(enumValues<LocationDetail>());
            s.customLocation = QStringLiteral("On I-35 😀");
            s.showSpeed = random.bounded(2);
            s.speedUnit = pick(enumValues<SpeedUnit>());
            s.showAlerts = random.bounded(2);
            s.alertLevel = pick(enumValues<AlertLevel>());
            s.nwsColors = random.bounded(2);
            s.tickerSpeed = pick(enumValues<TickerSpeed>());
            s.tickerMessage = QStringLiteral("Live from the road\t%1").arg(i);
            const QString text = s.encode();
            QCOMPARE(OverlayStyle::decode(text), s);
            QCOMPARE(OverlayStyle::fromJson(s.toJson()), s);
        }
    }

    void storedText()
    {
        const QString text = OverlayStyle().encode();
        const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
        QCOMPARE(json.size(), 32);
        QVERIFY(json.contains(QLatin1String("logoPath")));
        QVERIFY(json.value(QLatin1String("logoPath")).isNull());
        QVERIFY(text.startsWith(QLatin1String(R"({"enabled":false,"layout":"lowerThird",)")));
        QVERIFY(text.endsWith(QLatin1String(R"("tickerSpeed":"medium","tickerMessage":""})")));
        QCOMPARE(json.value(QLatin1String("panel")).toVariant(), QVariant(qlonglong(0xFF0E1A2B)));
    }

    void withTheme()
    {
        OverlayStyle s;
        s.panelOpacity = 0.4;
        s.cornerRadius = 3;
        s.name = QStringLiteral("Stormy");
        const OverlayStyle night = s.withTheme(OverlayTheme::presets().at(5));
        QCOMPARE(night.panel, 0xFF000000u);
        QCOMPARE(night.accent, 0xFFFFC400u);
        QCOMPARE(night.themeName, QStringLiteral("Night"));
        QCOMPARE(night.panelOpacity, 0.4);
        QCOMPARE(night.cornerRadius, 3.0);
        QCOMPARE(night.name, s.name);
    }

    void clamped()
    {
        OverlayStyle s;
        s.textScale = std::numeric_limits<double>::quiet_NaN();
        s.panelOpacity = 7;
        s.logoScale = -std::numeric_limits<double>::infinity();
        s.cornerRadius = 12;
        const OverlayStyle c = s.clamped();
        QCOMPARE(c.textScale, 1.0);
        QCOMPARE(c.panelOpacity, 1.0);
        QCOMPARE(c.logoScale, 1.0);
        QCOMPARE(c.cornerRadius, 12.0);
    }

    void needsLocation_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<LocationDetail>("location");
        QTest::addColumn<bool>("speed");
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<bool>("needs");
        QTest::newRow("off, everything shown") << false << LocationDetail::both << true << true << false;
        QTest::newRow("speed only") << true << LocationDetail::off << true << false << true;
        QTest::newRow("alerts only") << true << LocationDetail::off << false << true << true;
        QTest::newRow("town") << true << LocationDetail::town << false << false << true;
        QTest::newRow("coordinates") << true << LocationDetail::coordinates << false << false << true;
        QTest::newRow("both") << true << LocationDetail::both << false << false << true;
        QTest::newRow("own words") << true << LocationDetail::custom << false << false << false;
        QTest::newRow("no place") << true << LocationDetail::off << false << false << false;
    }
    void needsLocation()
    {
        QFETCH(bool, enabled);
        QFETCH(LocationDetail, location);
        QFETCH(bool, speed);
        QFETCH(bool, alerts);
        OverlayStyle s;
        s.enabled = enabled;
        s.location = location;
        s.showSpeed = speed;
        s.showAlerts = alerts;
        QTEST(s.needsLocation(), "needs");
    }
};

QTEST_GUILESS_MAIN(TestOverlayStyle)
#include "test_overlay_style.moc"
