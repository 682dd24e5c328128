#include "services/cameras/onvif_client.h"

#include <QTest>

#include <set>

using namespace beamup;

namespace {

// An answer as cameras spread it: over lines, with prefixes.
QString answer(const QString &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
           " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">\n  <env:Body>\n"
        + body + "\n  </env:Body>\n</env:Envelope>\n";
}

QString utc(const QString &time, const QString &date)
{
    return answer("<tds:SystemDateAndTime>\n<tt:LocalDateTime><tt:Time><tt:Hour>20</tt:Hour><tt:Minute>0</tt:Minute>"
                  "<tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year><tt:Month>5</tt:Month>"
                  "<tt:Day>2</tt:Day></tt:Date></tt:LocalDateTime>\n"
                  "<tt:UTCDateTime>\n  <tt:Time>"
                  + time + "</tt:Time>\n  <tt:Date>" + date + "</tt:Date>\n</tt:UTCDateTime></tds:SystemDateAndTime>");
}

QString hms(const QString &h, const QString &m, const QString &s)
{
    QString out = "<tt:Hour>" + h + "</tt:Hour><tt:Minute>" + m + "</tt:Minute>";
    if (!s.isNull())
        out += "<tt:Second>" + s + "</tt:Second>";
    return out;
}

QString ymd(const QString &y, const QString &m, const QString &d)
{
    return "<tt:Year>" + y + "</tt:Year><tt:Month>" + m + "</tt:Month><tt:Day>" + d + "</tt:Day>";
}

QString profile(const QString &startTag, const QString &content)
{
    return startTag + "\n  <tt:Name>x</tt:Name>\n" + content + "</trt:Profiles>\n";
}

// `count` attributes named from `name` and a number, each with a value of its own.
QString attributes(const QString &name, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QString(" %1%2=\"urn:x:%2\"").arg(name).arg(i);
    return out;
}

QString video(const QString &width, const QString &height)
{
    return "  <tt:VideoSourceConfiguration token=\"vsc\"><tt:Bounds x=\"0\" y=\"0\" width=\"2592\" height=\"1944\"/>"
           "</tt:VideoSourceConfiguration>\n"
           "  <tt:VideoEncoderConfiguration token=\"v\">\n    <tt:Encoding>H264</tt:Encoding>\n"
           "    <tt:Resolution><tt:Width>"
        + width + "</tt:Width><tt:Height>" + height
        + "</tt:Height></tt:Resolution>\n  </tt:VideoEncoderConfiguration>\n";
}

} // namespace

class TestOnvifParse : public QObject {
    Q_OBJECT

private slots:
    // The worked example of the UsernameToken profile, recomputed independently.
    void passwordDigest()
    {
        QCOMPARE(OnvifClient::passwordDigest("d36e316282959a9ed4c89851497a717f", "2003-12-15T14:43:07Z", "taadtaadpstcsm"),
                 QString("quR/EWLAV4xLf9Zqyw4pDmfV9OY="));
    }

    void stamp_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("fractions cut") << QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), Qt::UTC)
                                       << "2024-05-01T12:34:56Z";
        QTest::newRow("whole seconds") << QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC) << "2024-05-01T00:00:00Z";
        QTest::newRow("an offset time in UTC") << QDateTime(QDate(2024, 5, 1), QTime(1, 30), Qt::OffsetFromUTC, 2 * 3600)
                                               << "2024-04-30T23:30:00Z";
    }
    void stamp()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(OnvifClient::stamp(time), text);
    }

    void parseCameraTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("time"); // invalid: none
        const auto at = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        };
        QTest::newRow("UTC, not the local time") << utc(hms("12", "34", "56"), ymd("2024", "5", "1"))
                                                 << at(2024, 5, 1, 12, 34, 56);
        QTest::newRow("white space around numbers") << utc(hms(" 7 ", "\n8\n", "9"), ymd("2024", "05", "01"))
                                                    << at(2024, 5, 1, 7, 8, 9);
        QTest::newRow("a leap second carries") << utc(hms("23", "59", "60"), ymd("2024", "12", "31"))
                                               << at(2025, 1, 1, 0, 0, 0);
        QTest::newRow("month 13 carries") << utc(hms("1", "0", "0"), ymd("2024", "13", "1")) << at(2025, 1, 1, 1, 0, 0);
        QTest::newRow("day 32 carries") << utc(hms("1", "0", "0"), ymd("2024", "1", "32")) << at(2024, 2, 1, 1, 0, 0);
        QTest::newRow("month 0 and day 0 carry back") << utc(hms("1", "0", "0"), ymd("2024", "0", "0"))
                                                      << at(2023, 11, 30, 1, 0, 0);
        QTest::newRow("hours carry over a leap day") << utc(hms("48", "0", "0"), ymd("2024", "2", "28"))
                                                     << at(2024, 3, 1, 0, 0, 0);
        QTest::newRow("the smallest month") << utc(hms("1", "0", "0"), ymd("2024", "-2147483648", "1")) << QDateTime();
        QTest::newRow("the largest month") << utc(hms("1", "0", "0"), ymd("2024", "2147483647", "1")) << QDateTime();
        QTest::newRow("the largest day") << utc(hms("1", "0", "0"), ymd("2024", "1", "2147483647")) << QDateTime();
        QTest::newRow("the smallest second") << utc(hms("1", "0", "-2147483648"), ymd("2024", "1", "1"))
                                             << at(2024, 1, 1, 1, 0, 0).addSecs(-2147483648LL);
        QTest::newRow("past the year 9999") << utc(hms("1", "0", "0"), ymd("9999", "13", "1")) << QDateTime();
        QTest::newRow("the year 0") << utc(hms("1", "0", "0"), ymd("0", "1", "1")) << QDateTime();
        QTest::newRow("carried into the year 1") << utc(hms("0", "0", "0"), ymd("0", "13", "1")) << at(1, 1, 1, 0, 0, 0);
        QTest::newRow("a default namespace") << QString("<UTCDateTime xmlns=\"http://www.onvif.org/ver10/schema\"><Time>"
                                                        "<Hour>1</Hour><Minute>2</Minute><Second>3</Second></Time>"
                                                        "<Date><Year>2024</Year><Month>2</Month><Day>29</Day></Date>"
                                                        "</UTCDateTime>")
                                             << at(2024, 2, 29, 1, 2, 3);
        QTest::newRow("no namespace") << QString("<UTCDateTime><Time><Hour>1</Hour><Minute>2</Minute><Second>3</Second></Time>"
                                                 "<Date><Year>2024</Year><Month>2</Month><Day>29</Day></Date></UTCDateTime>")
                                      << QDateTime();
        QTest::newRow("a blank line before the declaration") << "\n" + utc(hms("12", "34", "56"), ymd("2024", "5", "1"))
                                                             << at(2024, 5, 1, 12, 34, 56);
        QTest::newRow("left open") << utc(hms("12", "34", "56"), ymd("2024", "5", "1")).section("</tt:UTCDateTime>", 0, 0)
                                   << QDateTime();
        QTest::newRow("no second") << utc(hms("1", "2", QString()), ymd("2024", "1", "1")) << QDateTime();
        QTest::newRow("not a number") << utc(hms("1", "2", "3s"), ymd("2024", "1", "1")) << QDateTime();
        QTest::newRow("a number too large") << utc(hms("1", "2", "99999999999"), ymd("2024", "1", "1")) << QDateTime();
        QTest::newRow("no UTC time") << answer("<tt:LocalDateTime>" + hms("1", "2", "3") + ymd("2024", "1", "1")
                                               + "</tt:LocalDateTime>")
                                     << QDateTime();
        QTest::newRow("a fault") << answer("<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code></env:Fault>")
                                 << QDateTime();
    }
    void parseCameraTime()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, time);
        const Result<std::optional<QDateTime>> parsed = OnvifClient::parseCameraTime(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->has_value(), time.isValid());
        if (*parsed)
            QCOMPARE(**parsed, time);
    }

    void parseMediaAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address"); // empty: none
        QTest::newRow("media") << answer("<tds:Capabilities><tt:Device><tt:XAddr>http://10.0.0.5/onvif/device_service"
                                         "</tt:XAddr></tt:Device>\n<tt:Media>\n<tt:XAddr>\n  http://10.0.0.5/onvif/Media?a=1&amp;b=2\n"
                                         "</tt:XAddr>\n</tt:Media></tds:Capabilities>")
                               << "http://10.0.0.5/onvif/Media?a=1&b=2";
        QTest::newRow("no media") << answer("<tds:Capabilities><tt:Device><tt:XAddr>http://10.0.0.5/onvif/device_service"
                                            "</tt:XAddr></tt:Device></tds:Capabilities>")
                                  << "";
        QTest::newRow("media without an address") << answer("<tt:Media><tt:StreamingCapabilities/></tt:Media>") << "";
        QTest::newRow("an address that is no URI") << answer("<tt:Media><tt:XAddr>http://[zz/</tt:XAddr></tt:Media>") << "";
        QTest::newRow("media of another namespace")
            << answer("<tds:Media><tt:XAddr>http://10.0.0.5/onvif/Media</tt:XAddr></tds:Media>") << "";
        QTest::newRow("an address with a child") << answer("<tt:Media><tt:XAddr><tt:X/>http://10.0.0.5/a</tt:XAddr>"
                                                           "<tt:XAddr>http://10.0.0.5/b</tt:XAddr></tt:Media>")
                                                 << "http://10.0.0.5/b";
    }
    void parseMediaAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        const Result<std::optional<QUrl>> parsed = OnvifClient::parseMediaAddress(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->value_or(QUrl()).toString(), address);
    }

    void parseProfiles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("profiles");
        QTest::newRow("video, audio only, single-quoted token, entity")
            << answer("<trt:GetProfilesResponse>\n"
                      + profile("<trt:Profiles fixed=\"true\" token=\"main\">", video("1920", "1080"))
                      + profile("<trt:Profiles token=\"audio\">",
                                "<tt:AudioEncoderConfiguration token=\"a\"><tt:Encoding>AAC</tt:Encoding>"
                                "</tt:AudioEncoderConfiguration>\n")
                      + profile("<trt:Profiles token='quoted'>", video("1280", "720"))
                      + profile("<trt:Profiles token=\"p&amp;1 &quot;x&quot;\">", video(" 640 ", "\n360\n"))
                      + profile("<trt:Profiles token=\"\">", video("320", "240"))
                      + "</trt:GetProfilesResponse>")
            << QStringList{"main 1920x1080", "p&1 \"x\" 640x360"};
        QTest::newRow("no size") << answer(profile("<trt:Profiles token=\"a\">", video("", "wide")))
                                 << QStringList{"a 0x0"};
        QTest::newRow("a token of another namespace, a profile of another")
            << answer(profile("<trt:Profiles tt:token=\"a\">", video("1", "1")) + profile("<trt:Profiles token=\"b\">", video("2", "2"))
                      + "<tds:Profiles token=\"c\">" + video("3", "3") + "</tds:Profiles>")
            << QStringList{"b 2x2"};
        QTest::newRow("a token between other attributes")
            << answer(profile("<trt:Profiles a='1'  b = \"x>y\" token\n=\n\"t\" fixed='true'>", video("4", "3")))
            << QStringList{"t 4x3"};
        QTest::newRow("only the first video configuration counts")
            << answer(profile("<trt:Profiles token=\"a\">", video("640", "360") + video("1920", "1080")))
            << QStringList{"a 640x360"};
        QTest::newRow("a profile left open keeps those before it")
            << answer(profile("<trt:Profiles token=\"a\">", video("640", "360")) + "<trt:Profiles token=\"b\">"
                      + video("1920", "1080"))
            << QStringList{"a 640x360"};
        // The answer's envelope and body, then the wrappers, then profile, configuration,
        // resolution and width.
        const auto wrapped = [](int wrappers, const QString &content) {
            return QString("<tt:Extension>").repeated(wrappers) + content + QString("</tt:Extension>").repeated(wrappers);
        };
        const int deepest = OnvifClient::kDeepestElement;
        QTest::newRow("a width as deep as an answer nests")
            << answer(wrapped(deepest - 6, profile("<trt:Profiles token=\"a\">", video("640", "360"))))
            << QStringList{"a 640x360"};
        QTest::newRow("nested deeper, reading stops there")
            << answer(profile("<trt:Profiles token=\"a\">", video("640", "360"))
                      + wrapped(deepest - 5, profile("<trt:Profiles token=\"b\">", video("1920", "1080")))
                      + profile("<trt:Profiles token=\"c\">", video("1280", "720")))
            << QStringList{"a 640x360"};
        QTest::newRow("none") << answer("<trt:GetProfilesResponse/>") << QStringList{};
    }
    void parseProfiles()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, profiles);
        const Result<QList<OnvifProfile>> parsed = OnvifClient::parseProfiles(text);
        QVERIFY(parsed);
        QStringList texts;
        for (const OnvifProfile &p : *parsed)
            texts.append(p.toString());
        QCOMPARE(texts, profiles);
    }

    void parseStreamUri_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("uri"); // null: none
        QTest::newRow("media uri") << answer("<trt:GetStreamUriResponse><trt:MediaUri>\n<tt:Uri>\n"
                                             "  rtsp://0.0.0.0:554/s?a=1&amp;b=2\n</tt:Uri>\n"
                                             "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>")
                                   << "rtsp://0.0.0.0:554/s?a=1&b=2";
        QTest::newRow("the Uri inside MediaUri wins")
            << answer("<tt:Uri>rtsp://10.0.0.9/other</tt:Uri><trt:MediaUri><tt:Uri>rtsp://10.0.0.5/main</tt:Uri></trt:MediaUri>")
            << "rtsp://10.0.0.5/main";
        QTest::newRow("a Uri without MediaUri") << answer("<tt:Uri>rtsp://10.0.0.5/main</tt:Uri>") << "rtsp://10.0.0.5/main";
        QTest::newRow("no Uri") << answer("<trt:MediaUri><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>") << QString();
        QTest::newRow("no Uri in MediaUri, one after it")
            << answer("<trt:MediaUri><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri><tt:Uri>rtsp://10.0.0.5/main</tt:Uri>")
            << QString();
        QTest::newRow("character references") << answer("<tt:Uri>rtsp://10.0.0.5/a&#63;b=1&#x26;c=2</tt:Uri>")
                                              << "rtsp://10.0.0.5/a?b=1&c=2";
    }
    void parseStreamUri()
    {
        QFETCH(QString, text);
        QFETCH(QString, uri);
        const Result<std::optional<QString>> parsed = OnvifClient::parseStreamUri(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->has_value(), !uri.isNull());
        if (*parsed)
            QCOMPARE(**parsed, uri);
    }

    // The reader is handed an answer a piece at a time. Each reading comes out the same wherever
    // a piece ends: inside a text in pieces (CDATA sections, a comment, a processing instruction
    // between its letters), a character reference, a start tag whose token's quotes are looked
    // at, or a letter beyond the first 65536, which takes two UTF-16 units.
    void acrossPieces_data()
    {
        QTest::addColumn<QString>("text");
        const QString body = "<tds:X><tt:UTCDateTime><tt:Time>" + hms("1", "2", "3") + "</tt:Time><tt:Date>"
                             + ymd("<![CDATA[20]]><![CDATA[24]]>", "5", "1") + "</tt:Date></tt:UTCDateTime>"
                             + "<tt:Media><tt:XAddr>http://10.0.0.5/me<!-- cut -->dia</tt:XAddr></tt:Media>"
                             + profile("<trt:Profiles token=\"p&amp;1\">", video("6<?pi?>40", "360"))
                             + "<trt:MediaUri><tt:Uri>rtsp://10.0.0.5/&#x61;\U0001F600b</tt:Uri></trt:MediaUri></tds:X>";
        QTest::newRow("in one piece") << answer(body);
        for (const QString marker : {"<![CDATA[24]]>", "<!-- cut -->", "<?pi?>", "&#x61;", "token=\"p&amp;1\"", "\U0001F600"}) {
            const qsizetype at = answer(body).indexOf(marker);
            std::set<qsizetype> cuts{1, marker.size() / 2, marker.size() - 1};
            for (const qsizetype cut : cuts) {
                // Blanks before the body, so that the first piece ends `cut` characters into the marker.
                const QString padding(OnvifClient::kReadPiece - at - cut, u' ');
                QTest::addRow("a piece ends %lld into %s", qint64(cut), qPrintable(marker)) << answer(padding + body);
            }
        }
    }
    void acrossPieces()
    {
        QFETCH(QString, text);
        QCOMPARE(OnvifClient::parseCameraTime(text).value_or(std::nullopt), QDateTime(QDate(2024, 5, 1), QTime(1, 2, 3), Qt::UTC));
        QCOMPARE(OnvifClient::parseMediaAddress(text).value_or(std::nullopt), QUrl("http://10.0.0.5/media"));
        QStringList profiles;
        for (const OnvifProfile &p : OnvifClient::parseProfiles(text).value_or(QList<OnvifProfile>()))
            profiles.append(p.toString());
        QCOMPARE(profiles, QStringList{"p&1 640x360"});
        QCOMPARE(OnvifClient::parseStreamUri(text).value_or(std::nullopt), QString("rtsp://10.0.0.5/a\U0001F600b"));
    }

    // What no camera sends is refused by every reader before the XML reader sees it: more
    // attributes in one start tag, or more namespace declarations in force at once, than any
    // camera writes (the XML reader's time grows with the square of either), or a document type.
    // So is an answer whose reading has run out of time.
    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("timeLeft");
        QTest::addColumn<bool>("refused");
        // An answer each reader finds its part in, inside an element with `wrapper` attributes,
        // after `before`.
        const auto full = [](const QString &profileTag, const QString &wrapper = {}, const QString &before = {}) {
            return answer(before + "<tds:X" + wrapper + "><tt:UTCDateTime><tt:Time>" + hms("1", "2", "3") + "</tt:Time><tt:Date>"
                          + ymd("2024", "5", "1") + "</tt:Date></tt:UTCDateTime>"
                          + "<tt:Media><tt:XAddr>http://10.0.0.5/media</tt:XAddr></tt:Media>" + profile(profileTag, video("640", "360"))
                          + "<trt:MediaUri><tt:Uri>rtsp://10.0.0.5/main</tt:Uri></trt:MediaUri></tds:X>");
        };
        const QString plain = "<trt:Profiles token=\"p\">";
        const int most = OnvifClient::kMostAttributes;
        const int inForce = OnvifClient::kMostNamespaces - 4; // the envelope declares four
        QTest::newRow("an ordinary answer") << full(plain) << true << false;
        QTest::newRow("as many attributes as cameras write")
            << full("<trt:Profiles token=\"p\"" + attributes("a", most - 1) + ">") << true << false;
        QTest::newRow("one attribute more") << full("<trt:Profiles token=\"p\"" + attributes("a", most) + ">") << true << true;
        QTest::newRow("attributes of an empty element")
            << full(plain, {}, "<tds:Y" + attributes("a", most + 1) + "/>") << true << true;
        QTest::newRow("as many namespaces in force as cameras declare")
            << full(plain, attributes("xmlns:p", inForce)) << true << false;
        QTest::newRow("one namespace more, on an element inside")
            << full("<trt:Profiles token=\"p\" xmlns:q=\"urn:q\">", attributes("xmlns:p", inForce)) << true << true;
        QTest::newRow("a default namespace counts")
            << full(plain, " xmlns=\"urn:d\"" + attributes("xmlns:p", inForce)) << true << true;
        QTest::newRow("declarations of closed elements are no longer in force")
            << full(plain, attributes("xmlns:p", inForce),
                    "<tds:Y" + attributes("xmlns:p", inForce) + "/><tds:Y" + attributes("xmlns:p", inForce) + "></tds:Y>")
            << true << false;
        QTest::newRow("markup in a comment, in CDATA or in a value is text")
            << full("<trt:Profiles token=\"p\" note=\"x" + attributes("a", most).replace("\"", "'") + "/>\">", {},
                    "<!-- <x" + attributes("a", most) + "/> --><![CDATA[<x" + attributes("xmlns:p", most) + ">]]>")
            << true << false;
        QTest::newRow("no time left") << full("<trt:Profiles token=\"p\">") << false << true;
    }
    void refused()
    {
        QFETCH(QString, text);
        QFETCH(bool, timeLeft);
        QFETCH(bool, refused);
        const QDeadlineTimer deadline = timeLeft ? QDeadlineTimer(OnvifClient::kReadLimit) : QDeadlineTimer(0);
        const Result<std::optional<QDateTime>> time = OnvifClient::parseCameraTime(text, deadline);
        const Result<std::optional<QUrl>> media = OnvifClient::parseMediaAddress(text, deadline);
        const Result<QList<OnvifProfile>> profiles = OnvifClient::parseProfiles(text, deadline);
        const Result<std::optional<QString>> uri = OnvifClient::parseStreamUri(text, deadline);
        const AppError notAnAnswer{OnvifClient::kNotAnAnswer, std::nullopt};
        if (refused) {
            QCOMPARE(errorOrNull(time), notAnAnswer);
            QCOMPARE(errorOrNull(media), notAnAnswer);
            QCOMPARE(errorOrNull(profiles), notAnAnswer);
            QCOMPARE(errorOrNull(uri), notAnAnswer);
            return;
        }
        QCOMPARE(time.value_or(std::nullopt), QDateTime(QDate(2024, 5, 1), QTime(1, 2, 3), Qt::UTC));
        QCOMPARE(media.value_or(std::nullopt), QUrl("http://10.0.0.5/media"));
        QCOMPARE(profiles.value_or(QList<OnvifProfile>()).size(), 1);
        QCOMPARE(uri.value_or(std::nullopt), QString("rtsp://10.0.0.5/main"));
    }

    void fixHost_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("fixed");
        QTest::newRow("unspecified") << "rtsp://0.0.0.0:8554/s?a=1&b=2" << "10.77.5.50" << "rtsp://10.77.5.50:8554/s?a=1&b=2";
        QTest::newRow("loopback") << "rtsp://127.0.0.5/s" << "10.77.5.50" << "rtsp://10.77.5.50/s";
        QTest::newRow("localhost") << "rtsp://LocalHost/s" << "10.77.5.50" << "rtsp://10.77.5.50/s";
        QTest::newRow("no host") << "rtsp:///s" << "10.77.5.50" << "rtsp://10.77.5.50/s";
        QTest::newRow("login and escapes kept") << "rtsp://user:p%40w@127.0.0.1:554/p%20q?x=%2F#f" << "10.77.5.50"
                                                << "rtsp://user:p%40w@10.77.5.50:554/p%20q?x=%2F#f";
        QTest::newRow("an IPv6 device") << "rtsp://0.0.0.0:554/s" << "fe80::5" << "rtsp://[fe80::5]:554/s";
        QTest::newRow("another camera") << "rtsp://10.77.5.99/s" << "10.77.5.50" << "rtsp://10.77.5.99/s";
        QTest::newRow("the device itself") << "rtsp://10.77.5.50/s" << "10.77.5.50" << "rtsp://10.77.5.50/s";
        QTest::newRow("IPv6 loopback is left") << "rtsp://[::1]/s" << "10.77.5.50" << "rtsp://[::1]/s";
        QTest::newRow("no URI") << "not a uri ::" << "10.77.5.50" << "not a uri ::";
    }
    void fixHost()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(QString, fixed);
        QCOMPARE(OnvifClient::fixHost(address, host), fixed);
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("markup") << "a&<>\"b" << "a&amp;&lt;&gt;&quot;b";
        QTest::newRow("apostrophe stays") << "it's" << "it's";
        QTest::newRow("an entity's ampersand") << "&lt;" << "&amp;lt;";
    }
    void escaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(OnvifClient::_escape(text), escaped);
    }

    void envelope()
    {
        const QString head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                             "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">";
        QCOMPARE(OnvifClient::envelope("<A/>", ""), head + "<s:Body><A/></s:Body></s:Envelope>");
        QCOMPARE(OnvifClient::envelope("<A/>", "<H/>"), head + "<s:Header><H/></s:Header><s:Body><A/></s:Body></s:Envelope>");
    }

    // The user goes out escaped, the password only as its digest.
    void securityHeader()
    {
        const QString header = OnvifClient::securityHeader("a&<>\"b", "pass<word>", "0123456789abcdef", "2024-05-01T12:34:56Z");
        QVERIFY(header.contains("<Username>a&amp;&lt;&gt;&quot;b</Username>"));
        QVERIFY(!header.contains("pass"));
        QVERIFY(header.contains(">" + OnvifClient::passwordDigest("0123456789abcdef", "2024-05-01T12:34:56Z", "pass<word>")
                                + "</Password>"));
        QVERIFY(header.contains(">MDEyMzQ1Njc4OWFiY2RlZg==</Nonce>"));
    }
};

QTEST_GUILESS_MAIN(TestOnvifParse)
#include "test_onvif_parse.moc"
