// Action Message Format 0 as an ingest writes its answers: values read back as written, and
// what is not AMF0 refused.
#include "amf0.h"

#include <QTest>

using namespace beamup;

namespace {

using Bytes = std::vector<std::uint8_t>;

QByteArray of(const Bytes &bytes) { return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())); }

// An answer's first values as the writer writes them, then `rest` as raw AMF0.
QByteArray answer(const Bytes &rest)
{
    Bytes bytes;
    amf0::Writer(bytes).string("onStatus").number(0);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return of(bytes);
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A property name as AMF0 writes it, and the code property that names `code`.
Bytes name(std::string_view s) { return concat({{0, std::uint8_t(s.size())}, text(s)}); }
Bytes code(std::string_view s) { return concat({name("code"), {2, 0, std::uint8_t(s.size())}, text(s)}); }

const Bytes kEnd{0, 0, 9};
const Bytes kDate{11, 0x42, 0x78, 0xbc, 0xfe, 0x56, 0x80, 0, 0, 0, 0};

} // namespace

class TestAmf0 : public QObject {
    Q_OBJECT

private slots:
    // Values read back as written; what is not AMF0, or nests without end, is refused.
    void amf0Values()
    {
        Bytes bytes;
        amf0::Writer(bytes).string("onStatus").number(0).null().beginObject().key("code").string(
            "NetStream.Publish.Start").key("n").number(2.5).key("ok").boolean(true).endObject();
        const auto values = amf0::read(bytes);
        QVERIFY(values && values->size() == 4);
        QCOMPARE(*values->at(0).text(), std::string("onStatus"));
        QCOMPARE(values->at(3).property("code"), std::optional<std::string>("NetStream.Publish.Start"));

        bytes.pop_back();
        QVERIFY(!amf0::read(bytes));
        Bytes deep;
        for (int i = 0; i < 100; ++i)
            amf0::Writer(deep).beginObject().key("x");
        QVERIFY(!amf0::read(deep));
        const Bytes hugeArray{10, 0xff, 0xff, 0xff, 0xff};
        QVERIFY(!amf0::read(hugeArray));
    }

    // The forms ingests answer in besides the writer's own: ECMA arrays read as objects, long
    // strings as strings, undefined as null, dates and strict arrays read past, inside objects
    // or as values of their own. Each cut short is refused.
    void otherForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("values");
        QTest::addColumn<QString>("lastCode");
        QTest::newRow("an ECMA array") << answer(concat({{8, 0, 0, 0, 2}, name("level"), {2, 0, 5}, text("error"), code("Bad"), kEnd}))
                                       << 3 << "Bad";
        QTest::newRow("an ECMA array whose count is wrong") << answer(concat({{8, 0, 0, 0, 9}, code("Bad"), kEnd})) << 3 << "Bad";
        QTest::newRow("a long string in an object")
            << answer(concat({{3}, name("code"), {12, 0, 1, 0, 0}, Bytes(65536, 'c'), kEnd})) << 3 << QString(65536, u'c');
        QTest::newRow("a long string alone") << answer(concat({{12, 0, 0, 0, 3}, text("abc")})) << 3 << "";
        QTest::newRow("undefined and a date as values") << answer(concat({{6}, kDate, {3}, code("C"), kEnd})) << 5 << "C";
        QTest::newRow("a date and undefined in an object") << answer(concat({{3}, name("when"), kDate, name("u"), {6}, code("D"), kEnd}))
                                                           << 3 << "D";
        QTest::newRow("a strict array and an object in an object")
            << answer(concat({{3}, name("list"), {10, 0, 0, 0, 2, 5, 6}, name("o"), {3}, code("inner"), kEnd, code("E"), kEnd})) << 3
            << "E";
        QTest::newRow("an ECMA array cut short") << answer(concat({{8, 0, 0, 0, 1}, code("Bad")})) << -1 << "";
        QTest::newRow("a long string cut short") << answer(concat({{12, 0, 0, 0, 9}, text("abc")})) << -1 << "";
        QTest::newRow("a date cut short") << answer(Bytes(kDate.begin(), kDate.end() - 1)) << -1 << "";
        QTest::newRow("a marker no answer has") << answer({17, 1}) << -1 << "";
    }

    void otherForms()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, values);
        QFETCH(QString, lastCode);
        const auto read = amf0::read(Bytes(bytes.begin(), bytes.end()));
        QCOMPARE(read ? int(read->size()) : -1, values);
        if (read && !lastCode.isEmpty())
            QCOMPARE(QString::fromStdString(read->back().property("code").value_or("")), lastCode);
    }
};

QTEST_GUILESS_MAIN(TestAmf0)
#include "test_amf0.moc"
