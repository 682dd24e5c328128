#include "models/destination_preset.h"

#include <QTest>

using namespace beamup;

namespace {
QStringList kinds(const QList<DestinationPreset> &presets)
{
    QStringList list;
    for (const DestinationPreset &preset : presets)
        list << preset.kind;
    return list;
}
} // namespace

class TestDestinationPreset : public QObject {
    Q_OBJECT

private slots:
    void order()
    {
        QCOMPARE(kinds(DestinationPreset::all()),
                 (QStringList{"facebook", "twitch", "kick", "tiktok", "instagram", "custom"}));
        QCOMPARE(DestinationPreset::other().name, QStringLiteral("Other"));
    }

    void offered_data()
    {
        QTest::addColumn<bool>("facebookAutomatic");
        QTest::addColumn<bool>("twitchAutomatic");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("both connected") << true << true << QStringList{"kick", "instagram", "custom"};
        QTest::newRow("neither") << false << false << QStringList{"facebook", "twitch", "kick", "instagram", "custom"};
        QTest::newRow("facebook only") << true << false << QStringList{"twitch", "kick", "instagram", "custom"};
        QTest::newRow("twitch only") << false << true << QStringList{"facebook", "kick", "instagram", "custom"};
    }
    void offered()
    {
        QFETCH(bool, facebookAutomatic);
        QFETCH(bool, twitchAutomatic);
        QTEST(kinds(DestinationPreset::offered(facebookAutomatic, twitchAutomatic)), "kinds");
    }

    void byKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("preset");
        QTest::newRow("tiktok, never offered") << "tiktok" << "tiktok";
        QTest::newRow("instagram") << "instagram" << "instagram";
        QTest::newRow("facebook") << "facebook" << "facebook";
        QTest::newRow("youtube") << "youtube" << "custom";
        QTest::newRow("empty") << "" << "custom";
        QTest::newRow("custom") << "custom" << "custom";
        QTest::newRow("case matters") << "Kick" << "custom";
    }
    void byKind()
    {
        QFETCH(QString, kind);
        QTEST(DestinationPreset::byKind(kind).kind, "preset");
    }

    void rules_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("freshKey");
        QTest::addColumn<bool>("upright");
        QTest::addColumn<bool>("pressHint");
        QTest::addColumn<bool>("openOnLive");
        QTest::addColumn<QString>("serverEnd");
        QTest::newRow("facebook") << "facebook" << false << false << true << true << ":443/rtmp/";
        QTest::newRow("twitch") << "twitch" << false << false << false << false << ":443/app/";
        QTest::newRow("kick") << "kick" << false << false << false << false << "";
        QTest::newRow("tiktok") << "tiktok" << true << true << true << false << "";
        QTest::newRow("instagram") << "instagram" << true << true << true << false << "";
        QTest::newRow("other") << "custom" << false << false << false << false << "";
    }
    void rules()
    {
        QFETCH(QString, kind);
        QFETCH(QString, serverEnd);
        const DestinationPreset &preset = DestinationPreset::byKind(kind);
        QTEST(preset.freshKey, "freshKey");
        QTEST(preset.upright, "upright");
        QTEST(preset.pressHint.has_value(), "pressHint");
        QTEST(preset.openOnLive.has_value(), "openOnLive");
        QCOMPARE(preset.server.has_value(), !serverEnd.isEmpty());
        if (preset.server)
            QVERIFY2(preset.server->startsWith("rtmps://") && preset.server->endsWith(serverEnd), qPrintable(*preset.server));
        // Pages go to the browser: web addresses only.
        for (const auto &page : {preset.setupPage, preset.openOnLive}) {
            if (page)
                QCOMPARE(page->scheme(), QStringLiteral("https"));
        }
        QCOMPARE(preset.setupPage.has_value(), kind != "custom");
        QVERIFY(!preset.steps.isEmpty());
    }

    void pagePaths()
    {
        QCOMPARE(DestinationPreset::facebook().setupPage->path(), QStringLiteral("/live/producer"));
        QCOMPARE(DestinationPreset::facebook().openOnLive, DestinationPreset::facebook().setupPage);
        QCOMPARE(DestinationPreset::twitch().setupPage->path(), QStringLiteral("/settings/stream"));
        QCOMPARE(DestinationPreset::kick().setupPage->path(), QStringLiteral("/dashboard/settings/stream"));
        QCOMPARE(DestinationPreset::tiktok().setupPage->path(), QStringLiteral("/producer"));
        QCOMPARE(DestinationPreset::instagram().setupPage->path(), QStringLiteral("/"));
        QVERIFY(DestinationPreset::instagram().steps.at(1).contains(DestinationPreset::instagram().setupPage->host().remove("www.")));
    }
};

QTEST_GUILESS_MAIN(TestDestinationPreset)
#include "test_destination_preset.moc"
