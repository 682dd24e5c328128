/*
 * Tests AppError and the Result helpers built on it. It checks how an error is written as text
 * with and without a detail, what Err::of sets by default and through its options, and that fold
 * calls exactly one of its two functions. It also covers how an error is carried unchanged from
 * one Result type into another.
 */
#include "core/app_error.h"

#include <QTest>

using namespace beamup;

class TestAppError : public QObject {
    Q_OBJECT

private slots:
    void textForm_data()
    {
        QTest::addColumn<AppError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("no detail") << AppError{"Could not start the broadcast.", std::nullopt} << "Could not start the broadcast.";
        // An empty detail still counts as present, so the markers appear with nothing between
        // them; only a missing detail drops them.
        QTest::newRow("empty detail") << AppError{"Failed.", QString()} << "Failed.  <<>>";
        QTest::newRow("detail") << AppError{"Failed.", "HTTP 403 quota"} << "Failed.  <<HTTP 403 quota>>";
    }
    void textForm()
    {
        QFETCH(AppError, error);
        QFETCH(QString, text);
        QCOMPARE(error.toString(), text);
    }

    void errOfDefaults()
    {
        Result<int> r = Err::of(QStringLiteral("No."));
        QVERIFY(!isOk(r));
        QCOMPARE(r.error().needsReconnect, false);
        QVERIFY(!r.error().detail.has_value());
        // Options are passed as designated initialisers, so any field left out keeps its default.
        Result<int> r2 = Err::of(QStringLiteral("Sign in again."), {.detail = "401", .needsReconnect = true});
        QVERIFY(r2.error().needsReconnect);
        QCOMPARE(*r2.error().detail, QStringLiteral("401"));
    }

    void foldCallsExactlyOne()
    {
        int values = 0, errors = 0;
        const Result<int> ok = 7;
        const Result<int> err = Err::of(QStringLiteral("x"));
        QCOMPARE(fold(ok, [&](int v) { ++values; return v * 2; }, [&](const AppError &) { ++errors; return -1; }), 14);
        QCOMPARE(fold(err, [&](int v) { ++values; return v; }, [&](const AppError &) { ++errors; return -1; }), -1);
        QCOMPARE(values, 1);
        QCOMPARE(errors, 1);
    }

    void valueAndErrorOrNull()
    {
        // A void Result holds no value, so valueOrNull is empty even on success; only isOk tells
        // success and failure apart.
        const Result<void> none = Ok();
        const Result<void> failed = Err::of(QStringLiteral("x"));
        QVERIFY(!valueOrNull(none).has_value());
        QVERIFY(!valueOrNull(failed).has_value());
        QVERIFY(isOk(none));
        QVERIFY(!isOk(failed));
        QVERIFY(!errorOrNull(none).has_value());
        QCOMPARE(errorOrNull(failed)->message, QStringLiteral("x"));
        const Result<QString> text = QStringLiteral("v");
        QCOMPARE(*valueOrNull(text), QStringLiteral("v"));
    }

    void errorPassesOn()
    {
        const auto inner = []() -> Result<int> { return Err::of(QStringLiteral("inner"), {.detail = "d"}); };
        const auto outer = [&]() -> Result<QString> {
            const auto r = inner();
            if (!r)
                return errorOf(r);
            return QString::number(*r);
        };
        QCOMPARE(outer().error().toString(), QStringLiteral("inner  <<d>>"));
    }
};

QTEST_GUILESS_MAIN(TestAppError)
#include "test_app_error.moc"
