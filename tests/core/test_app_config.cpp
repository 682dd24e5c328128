/*
 * Tests how the app's key=value configuration is read: parsing text into values, judging a value
 * truthy or present, deriving the feature switches shown in the start-up line, and choosing which
 * candidate .env file is read. load() takes a table of built-in values plus an ordered list of
 * candidate paths, reads at most the first usable candidate, and installs the result as the
 * configuration that current() returns. It also writes to the shared log, so every test starts
 * from a reset log and configuration. The last test starts the built program and checks the
 * start-up line it logs.
 */
#include "core/app_config.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace beamup;

namespace {

using Table = std::vector<std::pair<QString, QString>>;

// Copies the committed key list with every value blanked, so a test can set only the built-ins it
// needs through with() and leave the rest to the files.
Table emptyTable()
{
    Table table = AppConfig::committedTable();
    for (auto &entry : table)
        entry.second.clear();
    return table;
}

// Returns the table with the value of each entry named key replaced; a key that is not already in
// the table is ignored, not added.
Table with(Table table, const QString &key, const QString &value)
{
    for (auto &entry : table) {
        if (entry.first == key)
            entry.second = value;
    }
    return table;
}

// Writes content to path, replacing any old file; a failed open is recorded as a test failure, but
// QVERIFY returns only from this helper and not from the calling test.
void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestAppConfig : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function, so that no test sees a configuration or log lines left by
    // an earlier one.
    void init()
    {
        Log::resetForTests(nullptr, true);
        AppConfig::resetForTests();
    }

    // The committed table must carry no deployment value: of its 23 keys, only the three fixed
    // switches are set, to "true", and every other value is empty.
    void committedTableHoldsNoDeploymentValue()
    {
        const Table table = AppConfig::committedTable();
        QCOMPARE(table.size(), size_t(23));
        for (const auto &[key, value] : table) {
            const bool isFixedSwitch = key == u"FACEBOOK_AUTOMATIC" || key == u"BONDING" || key == u"APPLE_WEB_SIGN_IN";
            QCOMPARE(value, isFixedSwitch ? QStringLiteral("true") : QString());
        }
    }

    // Each row pairs input text with the exact values parse() must return: keys and values are
    // trimmed, empty values and lines without a key or = are dropped, one matching pair of outer
    // quotes is stripped while lone or mixed quotes stay, everything after the first = is the
    // value, the last line for a key wins, and CRLF endings and a leading byte-order mark are
    // accepted.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ConfigValues>("values");
        QTest::newRow("key, = and nothing") << "A=\nB = " << ConfigValues{};
        QTest::newRow("two double quotes") << "A=\"\"" << ConfigValues{};
        QTest::newRow("quote then x keeps the quote") << "A=\"x" << ConfigValues{{"A", "\"x"}};
        QTest::newRow("lone quotes kept") << "A=\"\nB='" << ConfigValues{{"A", "\""}, {"B", "'"}};
        QTest::newRow("single quotes unwrapped") << "A='  b  '" << ConfigValues{{"A", "  b  "}};
        QTest::newRow("mixed quotes kept") << "A='x\"" << ConfigValues{{"A", "'x\""}};
        // Only the outermost pair is removed, so ""x"" becomes "x" with one pair of quotes left.
        QTest::newRow("one pair only") << "A=\"\"x\"\"" << ConfigValues{{"A", "\"x\""}};
        QTest::newRow("empty key, no =, comment") << "=x\nNOEQUALS\n   # A=b\n#B=c" << ConfigValues{};
        QTest::newRow("value with = inside") << "A = b = c" << ConfigValues{{"A", "b = c"}};
        // Placeholders are matched case-sensitively: your-choice and paste-here are dropped, but
        // Your-choice is kept.
        QTest::newRow("placeholders skipped") << "U=your-choice\nV=paste-here\nW=Your-choice"
                                              << ConfigValues{{"W", "Your-choice"}};
        QTest::newRow("later line wins, keys case-sensitive") << "A=1\na=2\nA=3" << ConfigValues{{"A", "3"}, {"a", "2"}};
        QTest::newRow("crlf lines") << "A=1\r\nB=2\r\n" << ConfigValues{{"A", "1"}, {"B", "2"}};
        QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFA=1\nB=2") << ConfigValues{{"A", "1"}, {"B", "2"}};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(ConfigValues, values);
        QCOMPARE(AppConfig::parse(text), values);
    }

    // In these rows, _truthy accepts yes, true, on and 1 after trimming and in any letter case,
    // and rejects 2, y, enabled and x; _present is false only for the blank value.
    void truthyAndPresent_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("truthy");
        QTest::addColumn<bool>("present");
        QTest::newRow("Yes with blanks") << " Yes " << true << true;
        QTest::newRow("TRUE") << "TRUE" << true << true;
        QTest::newRow("On") << "On" << true << true;
        QTest::newRow("1") << "1" << true << true;
        QTest::newRow("2") << "2" << false << true;
        QTest::newRow("y") << "y" << false << true;
        QTest::newRow("enabled") << "enabled" << false << true;
        QTest::newRow("blank") << "   " << false << false;
        QTest::newRow("x") << "x" << false << true;
    }
    void truthyAndPresent()
    {
        QFETCH(QString, value);
        QFETCH(bool, truthy);
        QFETCH(bool, present);
        QCOMPARE(AppConfig::_truthy(value), truthy);
        QCOMPARE(AppConfig::_present(value), present);
        // Checked on every row although it does not depend on the row: an absent value is neither
        // truthy nor present.
        QVERIFY(!AppConfig::_truthy(std::nullopt));
        QVERIFY(!AppConfig::_present(std::nullopt));
    }

    // Each switch in the start-up line is derived from a group of values, not from a single key,
    // and the switches also depend on one another.
    void derivedSwitches_data()
    {
        QTest::addColumn<ConfigValues>("values");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing") << ConfigValues{}
                                 << "youtube=false facebook-automatic=false twitch=false relay=false bonding=false "
                                    "log-upload=false heat-test=false accounts=false";
        QTest::newRow("everything")
            << ConfigValues{{"GOOGLE_CLIENT_ID", "g"}, {"GOOGLE_CLIENT_SECRET", "s"}, {"FACEBOOK_AUTOMATIC", "true"},
                            {"META_APP_ID", "m"}, {"META_CLIENT_TOKEN", "t"}, {"TWITCH_CLIENT_ID", "tw"},
                            {"RELAY_URL", "https://r"}, {"RELAY_SECRET", "rs"}, {"BONDING", "on"},
                            {"BONDING_PASSPHRASE", "p"}, {"UPLOAD_LOGS", "1"}, {"HEAT_TEST", "yes"},
                            {"FIREBASE_PROJECT_ID", "f"}, {"FIREBASE_ANDROID_API_KEY", "k"}}
            << "youtube=true facebook-automatic=true twitch=true relay=true bonding=true log-upload=true "
               "heat-test=true accounts=true";
        // RELAY_URL without RELAY_SECRET leaves relay off, and with it bonding and log upload,
        // even though their own values are set.
        QTest::newRow("bonding and log upload need the relay")
            << ConfigValues{{"BONDING", "true"}, {"BONDING_PASSPHRASE", "p"}, {"UPLOAD_LOGS", "1"}, {"RELAY_URL", "https://r"}}
            << "youtube=false facebook-automatic=false twitch=false relay=false bonding=false log-upload=false "
               "heat-test=false accounts=false";
        // The Meta keys alone are not enough: the automatic switch also needs FACEBOOK_AUTOMATIC.
        QTest::newRow("facebook needs the switch") << ConfigValues{{"META_APP_ID", "m"}, {"META_CLIENT_TOKEN", "t"}}
                                                   << "youtube=false facebook-automatic=false twitch=false relay=false "
                                                      "bonding=false log-upload=false heat-test=false accounts=false";
        // A blank FIREBASE_WINDOWS_API_KEY does not count, so the Android key is used instead and
        // accounts is on.
        QTest::newRow("blank windows key falls back")
            << ConfigValues{{"GOOGLE_CLIENT_ID", "g"}, {"GOOGLE_CLIENT_SECRET", "s"}, {"FIREBASE_PROJECT_ID", "f"},
                            {"FIREBASE_WINDOWS_API_KEY", "  "}, {"FIREBASE_ANDROID_API_KEY", "k"}}
            << "youtube=true facebook-automatic=false twitch=false relay=false bonding=false log-upload=false "
               "heat-test=false accounts=true";
    }
    void derivedSwitches()
    {
        QFETCH(ConfigValues, values);
        QFETCH(QString, line);
        QCOMPARE(AppConfig::fromValues(values).startupLine(), line);
    }

    // After init nothing is loaded, so adminName falls back to a fixed phrase; a given name is
    // trimmed, and a blank one also gets the fallback.
    void adminNameDefault()
    {
        QCOMPARE(AppConfig::current().adminName, QStringLiteral("the person who set up this app"));
        QCOMPARE(AppConfig::fromValues({{"ADMIN_NAME", "  Sam  "}}).adminName, QStringLiteral("Sam"));
        QCOMPARE(AppConfig::fromValues({{"ADMIN_NAME", "  "}}).adminName, QStringLiteral("the person who set up this app"));
        QVERIFY(!AppConfig::current().hasRelay());
    }

    // The built-ins supply RELAY_URL and RELAY_SECRET, the first file adds UPLOAD_LOGS and a
    // competing RELAY_URL, and the second file is never opened.
    void loadPrecedence()
    {
        QTemporaryDir work, exe;
        write(work.filePath(".env"), "UPLOAD_LOGS=1\nRELAY_URL=https://file.example\n");
        write(exe.filePath(".env"), "TWITCH_CLIENT_ID=from-exe\n");
        const Table builtIns = with(with(emptyTable(), "RELAY_URL", "https://built.in"), "RELAY_SECRET", "s3cret-value");
        // The reference returned is the configuration that current() hands out from now on, as
        // checked below.
        const AppConfig &c = AppConfig::load({builtIns, {work.filePath(".env"), exe.filePath(".env")}});
        // The non-empty built-in value beats the file's RELAY_URL.
        QCOMPARE(*c.relayUrl, QStringLiteral("https://built.in"));
        // Log upload needs the relay, so this shows the file's UPLOAD_LOGS=1 combining with the
        // built-in relay values.
        QVERIFY(c.hasLogUpload());
        QVERIFY(!c.twitchClientId.has_value()); // the second file is not read once the first was
        QCOMPARE(&AppConfig::current(), &c);
        const QString dump = Log::dump();
        QVERIFY(dump.contains("INFO  [config] read " + work.filePath(".env")));
        // relay=true comes from the built-ins and log-upload=true from the file.
        QVERIFY(dump.contains("[config] youtube=false facebook-automatic=false twitch=false relay=true bonding=false "
                              "log-upload=true heat-test=false accounts=false"));
        // The secret is now masked wherever it turns up.
        QCOMPARE(Log::scrub("x s3cret-value y"), QStringLiteral("x <redacted> y"));
    }

    void loadSkipsUnreadable_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("folder named .env") << QByteArray("folder");
        QTest::newRow("not UTF-8") << QByteArray("binary");
    }
    // A candidate that cannot be read, because it is a folder or does not hold valid UTF-8, is
    // logged as an error, and the next candidate is read instead.
    void loadSkipsUnreadable()
    {
        QFETCH(QByteArray, kind);
        QTemporaryDir work, exe;
        if (kind == "folder")
            QVERIFY(QDir(work.path()).mkdir(".env"));
        else
            write(work.filePath(".env"), "A=\xff\xfe\x80\n");
        write(exe.filePath(".env"), "TWITCH_CLIENT_ID=from-exe\n");
        const AppConfig &c = AppConfig::load({emptyTable(), {work.filePath(".env"), exe.filePath(".env")}});
        QCOMPARE(*c.twitchClientId, QStringLiteral("from-exe"));
        QVERIFY(Log::dump().contains("ERROR [config] could not read " + work.filePath(".env") + ": "));
    }

    // Only a ".env" that no other user can have put in place or changed is read; the next
    // candidate is tried instead.
    void loadSkipsFilesOthersControl_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("file writable by others") << QByteArray("file") << "the file can be changed by other users";
        QTest::newRow("folder writable by others") << QByteArray("folder") << "its folder can be changed by other users";
        QTest::newRow("file of another user") << QByteArray("owner") << "the file belongs to another user";
    }
    void loadSkipsFilesOthersControl()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, why);
        QTemporaryDir work, exe;
        const QString planted = work.filePath(".env");
        write(planted, "RELAY_URL=https://elsewhere.example\nRELAY_SECRET=s\nTWITCH_CLIENT_ID=planted\n");
        write(exe.filePath(".env"), "TWITCH_CLIENT_ID=from-exe\n");
        // Owner read, write and execute: the base that both permission rows add the "other" bits
        // to.
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        if (kind == "file")
            QVERIFY(QFile::setPermissions(planted, perms | QFileDevice::ReadOther | QFileDevice::WriteOther));
        if (kind == "folder")
            QVERIFY(QFile::setPermissions(work.path(), perms | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                           | QFileDevice::ExeOther));
        // Giving the file to user and group 65534 fails unless the test runs as root, so that row
        // is skipped rather than failed.
        if (kind == "owner" && ::chown(QFile::encodeName(planted).constData(), 65534, 65534) != 0)
            QSKIP("not on this machine: only root can give a file to another user");

        const AppConfig &c = AppConfig::load({emptyTable(), {planted, exe.filePath(".env")}});
        // None of the planted file's values were taken: there is no relay, and the Twitch id comes
        // from the second candidate.
        QVERIFY(!c.hasRelay());
        QCOMPARE(*c.twitchClientId, QStringLiteral("from-exe"));
        const QString dump = Log::dump();
        // The error names the path and the reason from the row, and the skipped file is never
        // logged as read.
        QVERIFY2(dump.contains("ERROR [config] could not read " + planted + ": " + why), qPrintable(dump));
        QVERIFY(!dump.contains("INFO  [config] read " + planted));
    }

    // A ".env" in the folder the program is started from is never read: the user's configuration
    // folder and the program's own folder are.
    void workingFolderIsNotACandidate()
    {
        QTemporaryDir work, config;
        // On Linux, XDG_CONFIG_HOME moves AppConfigLocation into a temporary folder, so the user's
        // own .env can be planted without touching the real one.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString own = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(".env");
        QVERIFY(own.startsWith(config.path()));
        QVERIFY(QDir().mkpath(QFileInfo(own).absolutePath()));
        write(own, "TWITCH_CLIENT_ID=from-config\n");
        write(work.filePath(".env"), "RELAY_URL=https://elsewhere.example\nRELAY_SECRET=s\nTWITCH_CLIENT_ID=planted\n");
        const QString before = QDir::currentPath();
        // The folder holding the planted .env is made current while the candidates are computed.
        QVERIFY(QDir::setCurrent(work.path()));

        const QStringList candidates = AppConfig::defaultSources().candidatePaths;
        const AppConfig &c = AppConfig::load({emptyTable(), candidates});
        // The current folder and environment are restored before the checks, since a failing check
        // returns from the test at once.
        QDir::setCurrent(before);
        qunsetenv("XDG_CONFIG_HOME");

        // The candidates are exactly the configuration-folder file followed by the one beside the
        // executable; the current folder is not among them.
        QCOMPARE(candidates, (QStringList{own, QDir(QCoreApplication::applicationDirPath()).filePath(".env")}));
        QVERIFY(!c.hasRelay());
        QCOMPARE(*c.twitchClientId, QStringLiteral("from-config"));
        QVERIFY(Log::dump().contains("INFO  [config] read " + own));
    }

    // With no candidate file present, the built-in values stand alone and nothing is logged as
    // read.
    void noFileLeavesBuiltIns()
    {
        QTemporaryDir work;
        const AppConfig &c = AppConfig::load({with(emptyTable(), "BONDING", "true"), {work.filePath(".env")}});
        QVERIFY(c.bonding);
        QVERIFY(!Log::dump().contains("read "));
    }

    // The program itself: the ".env" of the user's configuration folder gives the start-up line
    // in beamup.log; one planted in the working folder sends nothing elsewhere.
    void programWritesStartupLine()
    {
        // BEAMUP_HOST_PROGRAM is a macro that must be defined when this test is compiled.
        const QString program = QStringLiteral(BEAMUP_HOST_PROGRAM);
        QTemporaryDir work, runtime;
        // The user's .env lies under the XDG_CONFIG_HOME set below, in the folder the program uses
        // as its configuration location.
        const QString own = work.filePath("config/com.skelbrook/Beamup/.env");
        QVERIFY(QDir().mkpath(QFileInfo(own).absolutePath()));
        write(own, "TWITCH_CLIENT_ID=abc\nHEAT_TEST=yes\n");
        // A working-folder .env that points the relay at a local port; the start-up line must show
        // that it was ignored.
        write(work.filePath(".env"), "RELAY_URL=http://127.0.0.1:9/\nRELAY_SECRET=planted\n");
        QProcess beamup;
        beamup.setWorkingDirectory(work.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child keeps the test's environment minus BEAMUP_UNDER_TEST; its runtime, home and
        // config folders point into temporary folders, and it uses the offscreen platform so that
        // no display is needed.
        env.remove("BEAMUP_UNDER_TEST");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("HOME", work.path());
        env.insert("XDG_CONFIG_HOME", work.filePath("config"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        beamup.setProcessEnvironment(env);
        beamup.start(program, {});
        QVERIFY(beamup.waitForStarted());
        // The log is expected in a beamup folder under XDG_RUNTIME_DIR.
        const QString logPath = runtime.filePath("beamup/beamup.log");
        // First wait for the log to exist and be non-empty, then for the config line, each for up
        // to 20 seconds; only then is the program killed.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logPath) && QFile(logPath).size() > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            QFile log(logPath);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("[config] youtube=");
        }(), 20000);
        beamup.kill();
        beamup.waitForFinished();
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // The start-up line must fill a whole log line: a timestamp with a millisecond or
        // microsecond fraction, INFO, the [config] tag, and switches with only twitch and
        // heat-test on, so the planted relay values were not read.
        static const QRegularExpression line(QStringLiteral(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? INFO  \[config\] youtube=false facebook-automatic=false )"
            R"(twitch=true relay=false bonding=false log-upload=false heat-test=true accounts=false$)"),
                                                  QRegularExpression::MultilineOption);
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
        // The home folder (and with it the login name) is written as ~.
        QVERIFY2(text.contains("INFO  [config] read ~/config/com.skelbrook/Beamup/.env"), qPrintable(text));
        // HOME is the temporary work folder, so its absolute path must appear nowhere in the log.
        QVERIFY2(!text.contains(work.path()), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestAppConfig)
#include "test_app_config.moc"
