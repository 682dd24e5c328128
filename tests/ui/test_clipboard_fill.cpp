// The clipboard watcher of the stream-key dialogs and what it takes for an address or a key, the
// masked key preview, and the save behind both dialogs against a real stream-key destination.

#include "core/log.h"
#include "platform/key_file_provider.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/store/secure_store.h"
#include "ui/destinations/clipboard_fill.h"
#include "ui/destinations/stream_key_form.h"

#include "fake_clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroSignal>
#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

using ClipKind = ClipboardFill::ClipKind;

namespace {

// Holds the secure store's first use until it is opened, so a save stays under way meanwhile.
class Gate : public QObject {
    Q_OBJECT

signals:
    // Emitting this releases every key() call that is waiting on the gate.
    void opened();
};

class GatedKey final : public SecretKeyProvider {
public:
    explicit GatedKey(Gate &gate) : _gate(&gate) {}
    [[nodiscard]] KeyHolder holder() const override { return KeyHolder::keyFile; }
    [[nodiscard]] QString name() const override { return QStringLiteral("key file"); }
    // Waits for the gate, then reports success with no key, so whatever the store does next
    // happens only after the test emits opened.
    [[nodiscard]] QCoro::Task<Result<std::optional<SecretKey>>> key() override
    {
        // qCoro on a signal resumes on its next emission, so an emission that happens before this
        // point is not remembered.
        co_await qCoro(_gate.data(), &Gate::opened);
        co_return std::optional<SecretKey>();
    }
    [[nodiscard]] QCoro::Task<Result<SecretKey>> createKey() override { co_return SecretKey::random(); }

private:
    // QPointer clears itself if the Gate is destroyed first.
    QPointer<Gate> _gate;
};

// A secure store in a folder of its own, its key held back by a gate when asked to.
struct Store {
    // A gated store uses GatedKey; otherwise a KeyFileProvider keeps the key in secrets.key inside
    // the temporary folder, so every Store starts empty.
    explicit Store(bool gated = false)
    {
        std::vector<std::unique_ptr<SecretKeyProvider>> providers;
        if (gated)
            providers.push_back(std::make_unique<GatedKey>(gate));
        else
            providers.push_back(std::make_unique<KeyFileProvider>(folder.filePath(QStringLiteral("secrets.key"))));
        store = std::make_unique<SecureStore>(folder.path(), std::move(providers));
    }

    // Every destination gets the id rtmp_1 and the preset for the given kind; the owning pointer
    // lets saveLeftBehind destroy it while a save runs.
    std::unique_ptr<CustomRtmpConnector> destination(const QString &kind)
    {
        return std::make_unique<CustomRtmpConnector>(QStringLiteral("rtmp_1"), DestinationPreset::byKind(kind), *store,
                                                     clock);
    }

    // folder, gate and clock are declared before store, so they are built before the constructor
    // body uses them and are destroyed only after store.
    QTemporaryDir folder;
    Gate gate;
    test::FakeClock clock;
    std::unique_ptr<SecureStore> store;
};

// Puts text on the system clipboard; a watcher sees it at its next poll.
void copy(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

// What a watcher handed over, in order, as "server:<text>" and "key:<text>".
struct Fills {
    explicit Fills(ClipboardFill &fill)
    {
        // The watcher is the context object of both connections, so they end when it is destroyed.
        QObject::connect(&fill, &ClipboardFill::server, &fill, [this](const QString &text) { seen << u"server:"_qs + text; });
        QObject::connect(&fill, &ClipboardFill::key, &fill, [this](const QString &text) { seen << u"key:"_qs + text; });
    }
    QStringList seen;
};

// Both keys have more than 12 characters, contain digits and no blank, so the watcher takes each
// for a key; they differ, so copying one after the other fills twice.
const QString kKey = QStringLiteral("live_8812345abcdef");
const QString kOtherKey = QStringLiteral("live_9900000zzzzzz");

} // namespace

class TestClipboardFill : public QObject {
    Q_OBJECT

private slots:
    // Sets up logging once for the whole test case, with the wall clock as its time source.
    void initTestCase() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }
    // Runs before every test function and every data row, so no text left from an earlier row
    // counts as already there.
    void init() { QGuiApplication::clipboard()->clear(); }

    void classifies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ClipKind>("kind");
        // Only rtmp and rtmps addresses count as a server, whatever the case of the scheme; web
        // pages and other protocols are neither.
        QTest::newRow("rtmps address") << "rtmps://live.example.com:443/app/" << ClipKind::server;
        QTest::newRow("rtmp address") << "rtmp://x/y" << ClipKind::server;
        QTest::newRow("scheme in capitals") << "RTMPS://a/b" << ClipKind::server;
        QTest::newRow("scheme in mixed case") << "Rtmp://a/b" << ClipKind::server;
        QTest::newRow("web page") << "https://example.com/live/producer1234" << ClipKind::none;
        QTest::newRow("other protocol") << "srt://example.com:9000x1" << ClipKind::none;
        // A key needs at least 12 code units and an ASCII digit: "abcdefghijk1" passes,
        // "abcdefghij1" with 11 fails, and 12 letters with no digit fail.
        QTest::newRow("14 with a digit") << "live_ab12_cdXY" << ClipKind::key;
        QTest::newRow("12 with a digit") << "abcdefghijk1" << ClipKind::key;
        QTest::newRow("11 with a digit") << "abcdefghij1" << ClipKind::none;
        QTest::newRow("12 letters, no digit") << "abcdefghijkl" << ClipKind::none;
        // An @ rules the text out even when it is long enough and has digits.
        QTest::newRow("digits and @") << "user1234@example.com" << ClipKind::none;
        // Any blank inside, including tab, no-break space, thin space and byte-order mark, rules
        // the text out.
        QTest::newRow("inner blank") << "live_1234 abcdefgh" << ClipKind::none;
        QTest::newRow("inner tab") << "live_1234\tabcdefgh" << ClipKind::none;
        QTest::newRow("inner no-break space") << QStringLiteral("live_1234\u00A0abcdefgh") << ClipKind::none;
        QTest::newRow("inner thin space") << QStringLiteral("live_1234\u2009abcdefgh") << ClipKind::none;
        QTest::newRow("inner byte-order mark") << QStringLiteral("live_1234\uFEFFabcdefgh") << ClipKind::none;
        // The ends are trimmed before judging, including line breaks, no-break space and the
        // ideographic space U+3000.
        QTest::newRow("blanks and breaks at the ends")
            << QStringLiteral(" \r\n\t\u00A0live_ab12_cdXY\u3000\n") << ClipKind::key;
        QTest::newRow("address with a blank after it") << "rtmp://a/b \n" << ClipKind::server;
        QTest::newRow("empty") << "" << ClipKind::none;
        QTest::newRow("only white space") << QStringLiteral(" \u00A0\n") << ClipKind::none;
        // The limit is 2048 code units counted after trimming: the row with two blanks at each end
        // has 2052 units as copied and still passes, while 2049 fails for a key and for an address
        // alike.
        QTest::newRow("2048 code units") << QString(2047, u'a') + u'7' << ClipKind::key;
        QTest::newRow("2049 code units") << QString(2048, u'a') + u'7' << ClipKind::none;
        QTest::newRow("2049 code units of address") << u"rtmp://a/"_qs + QString(2040, u'b') << ClipKind::none;
        QTest::newRow("2048 after trimming") << u"  "_qs + QString(2047, u'a') + u"7  "_qs << ClipKind::key;
        // Arabic-Indic digits do not count as the digit a key needs.
        QTest::newRow("digits only from another script") << QStringLiteral("abcdefghij\u0663\u0664") << ClipKind::none;
    }

    void classifies()
    {
        QFETCH(QString, text);
        QFETCH(ClipKind, kind);
        QCOMPARE(ClipboardFill::classifyClip(text), kind);
    }

    void peeks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        const QString bullet(QChar(0x2022));
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only blanks") << "   " << "";
        // A trimmed key shorter than 20 characters shows one bullet per character; from 20
        // characters on, only an ellipsis and the last four show, as in "…qrst".
        QTest::newRow("11") << "abcdefghijk" << bullet.repeated(11);
        QTest::newRow("12") << "abcdefghijkl" << bullet.repeated(12);
        QTest::newRow("19") << "abcdefghijklmnopqrs" << bullet.repeated(19);
        QTest::newRow("20") << "abcdefghijklmnopqrst" << QStringLiteral("\u2026qrst");
        QTest::newRow("long") << "live_123456789_abcdefghijklmn_WXYZ" << QStringLiteral("\u2026WXYZ");
        // 19 characters after trimming still give 19 bullets, so the blanks neither add bullets
        // nor move the key past the 20-character line.
        QTest::newRow("blanks at the ends don't count") << "  abcdefghijklmnopqrs \n" << bullet.repeated(19);
        QTest::newRow("blanks at the ends aren't shown") << " abcdefghijklmnopqrst  " << QStringLiteral("\u2026qrst");
    }

    void peeks()
    {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QCOMPARE(StreamKeyForm::peek(key), shown);
    }

    // Each row copies its texts one after another, each followed by one tick of the watch.
    void watches_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<QStringList>("filled");
        // Rows show the watcher's memory: the text present at start counts as seen, a text fills
        // only when it differs from the last one seen, a text that is neither still becomes the
        // last seen, and an emptied clipboard does not replace it.
        QTest::newRow("a key already there is not filled")
            << kKey << QStringList{kKey} << QStringList{};
        QTest::newRow("copied again after something else, it is")
            << kKey << QStringList{u"rtmp://a/app/"_qs, kKey}
            << QStringList{u"server:rtmp://a/app/"_qs, u"key:"_qs + kKey};
        QTest::newRow("the same text twice fills once")
            << "" << QStringList{kKey, kKey} << QStringList{u"key:"_qs + kKey};
        QTest::newRow("filled trimmed")
            << "" << QStringList{u"\n  "_qs + kKey + u" \u00A0"_qs} << QStringList{u"key:"_qs + kKey};
        QTest::newRow("a text that is neither is skipped and remembered")
            << "" << QStringList{kKey, u"see you at 8"_qs, kKey}
            << QStringList{u"key:"_qs + kKey, u"key:"_qs + kKey};
        QTest::newRow("an emptied clipboard changes nothing")
            << "" << QStringList{kKey, u""_qs, kKey} << QStringList{u"key:"_qs + kKey};
        QTest::newRow("a key with a blank inside is not filled")
            << "" << QStringList{u"live_1234 abcdefgh"_qs} << QStringList{};
    }

    void watches()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, copied);
        QFETCH(QStringList, filled);
        test::FakeClock clock;
        ClipboardFill fill(clock);
        Fills fills(fill);
        // Copying before start is what makes start take this text as already seen.
        copy(before);
        fill.start();
        for (const QString &text : copied) {
            copy(text);
            // Each copy is followed by one poll interval on the fake clock, so every copied text
            // gets its own tick.
            clock.advance(ClipboardFill::kPollInterval);
        }
        QCOMPARE(fills.seen, filled);
    }

    void pollsEvery600ms()
    {
        test::FakeClock clock;
        ClipboardFill fill(clock);
        Fills fills(fill);
        fill.start();
        // Starting arms one timer on the fake clock.
        QCOMPARE(clock.activeTimers(), 1);
        copy(kKey);
        // Nothing at 599 ms and a fill at 600 ms: the first read comes a full interval after
        // start, not at start.
        clock.advance(599ms);
        QCOMPARE(fills.seen, QStringList{});
        clock.advance(1ms);
        QCOMPARE(fills.seen, QStringList{u"key:"_qs + kKey});
        copy(kOtherKey);
        // A different key on the next tick fills again, making two entries.
        clock.advance(600ms);
        QCOMPARE(fills.seen.size(), 2);
    }

    void disposedFillsNothing_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("after start") << true;
        QTest::newRow("before start") << false;
    }

    void disposedFillsNothing()
    {
        QFETCH(bool, started);
        test::FakeClock clock;
        ClipboardFill fill(clock);
        Fills fills(fill);
        if (started)
            fill.start();
        // Dispose is final: the later start arms nothing and a direct poll reads nothing, whether
        // or not the watcher was ever started.
        fill.dispose();
        fill.start();
        copy(kKey);
        clock.advance(1200ms);
        fill.poll();
        QCOMPARE(fills.seen, QStringList{});
        QVERIFY(fill.isDisposed());
        QVERIFY(!fill.isRunning());
        // No timer is left on the clock after dispose, even for a watcher that was running.
        QCOMPARE(clock.activeTimers(), 0);
    }

    // A handler that closes the dialog disposes the watcher from within its own tick.
    void disposedByItsOwnFill()
    {
        test::FakeClock clock;
        ClipboardFill fill(clock);
        Fills fills(fill);
        // Connected after Fills, so the key is recorded before this handler disposes the watcher
        // inside the same emission.
        QObject::connect(&fill, &ClipboardFill::key, &fill, [&fill] { fill.dispose(); });
        fill.start();
        copy(kKey);
        clock.advance(600ms);
        copy(kOtherKey);
        // The other key is never filled because the watcher was disposed during its first fill;
        // busy back at false shows that tick still ended normally.
        clock.advance(1200ms);
        QCOMPARE(fills.seen, QStringList{u"key:"_qs + kKey});
        QVERIFY(!fill.busy());
    }

    // A tick that comes while a read is still being handed over is skipped.
    void busySkipsATick()
    {
        test::FakeClock clock;
        ClipboardFill fill(clock);
        Fills fills(fill);
        bool busyInside = false;
        // The handler runs inside poll's emission, so busy is true there and the nested poll is
        // skipped; the outer poll that follows reads the other key because it differs from the
        // last one seen.
        QObject::connect(&fill, &ClipboardFill::key, &fill, [&](const QString &text) {
            busyInside = fill.busy();
            if (text == kKey) {
                copy(kOtherKey);
                fill.poll();
            }
        });
        fill.start();
        copy(kKey);
        fill.poll();
        QVERIFY(busyInside);
        QVERIFY(!fill.busy());
        QCOMPARE(fills.seen, QStringList{u"key:"_qs + kKey});
        fill.poll();
        QCOMPARE(fills.seen, (QStringList{u"key:"_qs + kKey, u"key:"_qs + kOtherKey}));
    }

    void formSaves_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("savedUrl");
        // The same sentence answers a missing server and one with the wrong scheme.
        const QString badServer = u"That server address doesn't look right. It should start with rtmp:// or rtmps://"_qs;
        QTest::newRow("other, all given")
            << "custom" << kKey << "My site" << "rtmp://127.0.0.1/live/" << "" << "rtmp://127.0.0.1/live/";
        // Twitch has a fixed server, so the server field is ignored and the preset's server is
        // saved even though the field holds no address.
        QTest::newRow("fixed server: the server field is not used")
            << "twitch" << kKey << "" << "not an address" << "" << *DestinationPreset::twitch().server;
        // With a whole address pasted as the Facebook key, the saved URL is the address up to the
        // key.
        QTest::newRow("fixed server: a whole address in the key")
            << "facebook" << u"rtmps://127.0.0.1:443/rtmp/"_qs + kKey << "" << "" << "" << "rtmps://127.0.0.1:443/rtmp/";
        // With nothing given, Kick, which has no fixed server, fails on the server first, while
        // Facebook, which has one, asks for the key.
        QTest::newRow("nothing given, no fixed server") << "kick" << "" << "" << "" << badServer << "";
        QTest::newRow("nothing given, fixed server") << "facebook" << "" << "" << "" << "Paste the stream key as well." << "";
        QTest::newRow("web address as server")
            << "custom" << kKey << "" << "https://example.com/" << badServer << "";
        QTest::newRow("a login in the server address")
            << "custom" << kKey << "" << "rtmp://user:pw@127.0.0.1/live/"
            << "The server address has a user name or password in it, which Beamup can't send. Use the address the "
               "service gives, with the stream key in its own field."
            << "";
        QTest::newRow("server address without an application")
            << "kick" << kKey << "" << "rtmps://127.0.0.1:443"
            << "The server address needs the application's name after the host, as in rtmp://host/live." << "";
        QTest::newRow("blank in the key")
            << "tiktok" << "live_1234 abcdefgh" << "" << "rtmp://127.0.0.1/live/"
            << "That stream key has a space in it, which usually means something extra got copied. Try copying just "
               "the key again."
            << "";
    }

    void formSaves()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QString, label);
        QFETCH(QString, server);
        QFETCH(QString, error);
        QFETCH(QString, savedUrl);
        Store store;
        // An ungated store, so the save is able to finish.
        const auto destination = store.destination(kind);
        StreamKeyForm form;
        form.setConnector(destination.get());
        QSignalSpy saved(&form, &StreamKeyForm::saved);
        QSignalSpy failed(&form, &StreamKeyForm::failed);

        form.save(key, label, server);
        // The save finishes asynchronously; this waits until exactly one of saved or failed has
        // arrived.
        QTRY_COMPARE(saved.size() + failed.size(), 1);

        if (error.isEmpty()) {
            QCOMPARE(saved.size(), 1);
            // After success the form still reports saving; only a failure was seen to clear it
            // here.
            QVERIFY(form.saving());
            QCOMPARE(destination->url(), savedUrl);
            QCOMPARE(form.label(), label);
            QCOMPARE(form.error(), QString());
        } else {
            QCOMPARE(failed.first().first().toString(), error);
            QCOMPARE(form.error(), error);
            QVERIFY(!form.saving());
            // A failed save leaves the destination with no URL.
            QCOMPARE(destination->url(), std::nullopt);
        }
    }

    // A failed save's sentence stays until the next save starts.
    void nextSaveClearsTheError()
    {
        Store store;
        const auto destination = store.destination(u"custom"_qs);
        StreamKeyForm form;
        form.setConnector(destination.get());
        QSignalSpy saved(&form, &StreamKeyForm::saved);
        // The ftp address fails without waiting: the error is checked on the very next line.
        form.save(kKey, {}, u"ftp://x/"_qs);
        QVERIFY(!form.error().isEmpty());
        // The spy is made after the first failure, so it counts only what the second save changes,
        // starting with clearing the old sentence.
        QSignalSpy errorChanged(&form, &StreamKeyForm::errorChanged);
        form.save(kKey, {}, u"rtmp://127.0.0.1/live/"_qs);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(form.error(), QString());
        QVERIFY(errorChanged.size() >= 1);
    }

    void formDescribesThePreset_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("defaultServer");
        QTest::addColumn<bool>("setupPage");
        // Only Facebook and Twitch have a default server; every preset except Other has a setup
        // page.
        QTest::newRow("facebook") << "facebook" << "Facebook" << true << true;
        QTest::newRow("twitch") << "twitch" << "Twitch" << true << true;
        QTest::newRow("kick") << "kick" << "Kick" << false << true;
        QTest::newRow("tiktok") << "tiktok" << "TikTok" << false << true;
        QTest::newRow("instagram") << "instagram" << "Instagram" << false << true;
        QTest::newRow("other") << "custom" << "Other" << false << false;
    }

    void formDescribesThePreset()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(bool, defaultServer);
        QFETCH(bool, setupPage);
        Store store;
        const auto destination = store.destination(kind);
        StreamKeyForm form;
        form.setConnector(destination.get());
        QCOMPARE(form.kind(), kind);
        QCOMPARE(form.name(), name);
        // For a new destination the display name equals the preset name and the label is empty.
        QCOMPARE(form.displayName(), name);
        QCOMPARE(form.label(), QString());
        QCOMPARE(form.steps(), DestinationPreset::byKind(kind).steps);
        QCOMPARE(form.hasDefaultServer(), defaultServer);
        QCOMPARE(form.hasSetupPage(), setupPage);
        QCOMPARE(form.setupPage().isEmpty(), !setupPage);
    }

    // The dialog closed, the destination went away or the form itself did, while a save ran:
    // nothing answers and nothing breaks.
    void saveLeftBehind_data()
    {
        QTest::addColumn<QString>("gone");
        QTest::newRow("destination destroyed") << "destination";
        QTest::newRow("dialog closed") << "dialog";
        QTest::newRow("form destroyed") << "form";
    }

    void saveLeftBehind()
    {
        QFETCH(QString, gone);
        // A gated store: the save stays under way until the gate is opened.
        Store store(true);
        auto destination = store.destination(u"custom"_qs);
        auto form = std::make_unique<StreamKeyForm>();
        form->setConnector(destination.get());
        QSignalSpy saved(form.get(), &StreamKeyForm::saved);
        QSignalSpy failed(form.get(), &StreamKeyForm::failed);

        form->save(kKey, u"Mine"_qs, u"rtmp://127.0.0.1/live/"_qs);
        // Saving right after the call shows the save is held at the gate.
        QVERIFY(form->saving());
        if (gone == u"destination") {
            destination.reset();
            // Once its destination is destroyed, the form no longer points at it and reports no
            // name.
            QCOMPARE(form->connector(), nullptr);
            QCOMPARE(form->name(), QString());
        } else if (gone == u"dialog") {
            form->abandon();
        } else {
            form.reset();
        }
        // The key is released only after the loss; processEvents and qWait(0) let the resumed save
        // run to its end.
        emit store.gate.opened();
        QCoreApplication::processEvents();
        QTest::qWait(0);

        // No row gets an answer; where the destination survives, the dialog and form rows show the
        // save still completes and stores the address.
        QCOMPARE(saved.size(), 0);
        QCOMPARE(failed.size(), 0);
        if (form)
            QVERIFY(!form->saving());
        if (destination)
            QCOMPARE(destination->url(), u"rtmp://127.0.0.1/live/"_qs);
    }
};

// QTEST_MAIN creates a GUI application object, which QGuiApplication::clipboard needs.
QTEST_MAIN(TestClipboardFill)
#include "test_clipboard_fill.moc"
