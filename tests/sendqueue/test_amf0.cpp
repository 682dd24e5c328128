// Action Message Format 0 as an ingest writes its answers: values read back as written, and
// what is not AMF0 refused.
#include "amf0.h"

#include <QTest>

using namespace beamup;

namespace {

using Bytes = std::vector<std::uint8_t>;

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
};

QTEST_GUILESS_MAIN(TestAmf0)
#include "test_amf0.moc"
