/*
 * Builds worst inputs of a requested byte size for growth checks: SOAP answers in the ONVIF
 * envelope, generic repeated lists, and NAKs for a sender that already has packets in flight. Most
 * builders repeat a unit while it still fits, then pad with blanks or a cut piece, so the result
 * reaches size exactly unless the fixed markup alone is already longer. InFlightSender keeps a
 * connected SenderRig for its lifetime so NAKs built by widestNak can be fed to it through
 * fromRelay.
 */
#include "worst_inputs.h"

#include "sender_rig.h"

#include <algorithm>

namespace beamup::fuzz {

// The shared envelope prefix; it opens s:Body, and each builder decides whether to close it.
QByteArray onvifAnswerHead()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
           " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>";
}

// Opens element again and again, never closing it, then pads with blanks to size; if size is below
// the head's length, the head alone is returned, longer than size.
QByteArray unclosedOnvifAnswer(qsizetype size, QByteArrayView element)
{
    QByteArray answer = onvifAnswerHead();
    const QByteArray open = '<' + element.toByteArray() + " token=\"p\">";
    while (answer.size() + open.size() <= size)
        answer += open;
    return answer + QByteArray(std::max<qsizetype>(0, size - answer.size()), ' ');
}

// One start tag of numbered attributes a0="v", a1="v", ..., stopping while 16 bytes remain, then
// '>' and blanks up to size.
QByteArray manyAttributesOnvifAnswer(qsizetype size)
{
    QByteArray answer = onvifAnswerHead() + "<trt:Profiles token=\"t\"";
    for (int i = 0; answer.size() + 16 <= size; ++i)
        answer += " a" + QByteArray::number(i) + "=\"v\"";
    answer += '>';
    return answer + QByteArray(std::max<qsizetype>(0, size - answer.size()), ' ');
}

// Declarations take about the first half of size; the second half is empty elements in prefix p0.
QByteArray manyNamespacesOnvifAnswer(qsizetype size)
{
    QByteArray answer = onvifAnswerHead() + "<trt:GetProfilesResponse";
    for (int i = 0; answer.size() + 32 <= size / 2; ++i)
        answer += " xmlns:p" + QByteArray::number(i) + "=\"urn:p" + QByteArray::number(i) + '"';
    // The reader looks a prefix up among the declarations in force, the latest first.
    answer += '>';
    // p0 is declared first, so each lookup passes every later declaration before reaching it.
    while (answer.size() + 7 <= size)
        answer += "<p0:x/>";
    return answer + QByteArray(std::max<qsizetype>(0, size - answer.size()), ' ');
}

namespace {

// `head`, `fill` over and over, then `tail`, `size` bytes in all (`fill` cut short to fit).
QByteArray filled(const QByteArray &head, QByteArrayView fill, const QByteArray &tail, qsizetype size)
{
    QByteArray answer = head;
    answer.reserve(size);
    while (answer.size() + fill.size() + tail.size() <= size)
        answer += fill;
    answer += fill.first(std::clamp<qsizetype>(size - answer.size() - tail.size(), 0, fill.size()));
    return answer + tail;
}

} // namespace

QByteArray piecewiseOnvifAnswer(qsizetype size, QByteArrayView piece)
{
    // The leaves, each opened after the text of the one before.
    const QList<QByteArray> opens{"<tt:UTCDateTime><tt:Date><tt:Year>",
                                  "</tt:Year><tt:Month>5</tt:Month><tt:Day>1</tt:Day></tt:Date><tt:Time><tt:Hour>1</tt:Hour>"
                                  "<tt:Minute>2</tt:Minute><tt:Second>3</tt:Second></tt:Time></tt:UTCDateTime>"
                                  "<tt:Media><tt:XAddr>",
                                  "</tt:XAddr></tt:Media><trt:Profiles token=\"p\"><tt:VideoEncoderConfiguration>"
                                  "<tt:Resolution><tt:Width>",
                                  "</tt:Width><tt:Height>360</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration>"
                                  "</trt:Profiles><trt:MediaUri><tt:Uri>"};
    const QByteArray close = "</tt:Uri></trt:MediaUri></s:Body></s:Envelope>";
    qsizetype markup = onvifAnswerHead().size() + close.size();
    for (const QByteArray &open : opens)
        markup += open.size();
    // Text room left after all markup, shared evenly by the four leaves, e.g. size 1000 with 600
    // of markup gives 100 each; a piece of 30 bytes then fits 3 times per leaf, and the leftover
    // 40 becomes blanks before close.
    const qsizetype each = std::max<qsizetype>(0, size - markup) / opens.size();
    QByteArray answer = onvifAnswerHead();
    answer.reserve(size);
    for (const QByteArray &open : opens) {
        answer += open;
        for (qsizetype text = 0; text + piece.size() <= each; text += piece.size())
            answer += piece;
    }
    // Blanks fill what whole pieces left, so the answer ends with close at exactly size.
    return filled(answer, " ", close, size);
}

namespace {

// Namespace-scope constants, built once at load from onvifAnswerHead.
const QByteArray kStreamUriHead = onvifAnswerHead() + "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.0.0.5/";
const QByteArray kStreamUriTail = "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                                  "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
                                  "</trt:MediaUri></trt:GetStreamUriResponse></s:Body></s:Envelope>";

} // namespace

QByteArray piecewiseStreamUriOnvifAnswer(qsizetype size, QByteArrayView piece)
{
    // Whole pieces only, then blanks: a piece cut short would end the reading there.
    QByteArray answer = kStreamUriHead;
    answer.reserve(size);
    while (answer.size() + piece.size() + kStreamUriTail.size() <= size)
        answer += piece;
    // Blanks go between the pieces and the tail, so the URI's text ends with a whole piece.
    return answer + QByteArray(std::max<qsizetype>(0, size - answer.size() - kStreamUriTail.size()), ' ') + kStreamUriTail;
}

// A stream URI of single 'a's filling all space between head and tail.
QByteArray longStreamUriOnvifAnswer(qsizetype size) { return filled(kStreamUriHead, "a", kStreamUriTail, size); }

// One comment of 'c's filling the body, so the whole size is a single comment node.
QByteArray longCommentOnvifAnswer(qsizetype size)
{
    return filled(onvifAnswerHead() + "<!--", "c", "--></s:Body></s:Envelope>", size);
}

// item(0) is always added even if it overruns size; each later item goes in only if it, its
// separator and the tail still fit, and the first that doesn't ends the list.
QByteArray longList(QByteArrayView head, const std::function<QByteArray(int n)> &item, QByteArrayView separator,
                    QByteArrayView tail, qsizetype size)
{
    QByteArray list = head.toByteArray() + item(0);
    for (int n = 1;; ++n) {
        const QByteArray next = item(n);
        if (list.size() + separator.size() + next.size() + tail.size() > size)
            break;
        list += separator;
        list += next;
    }
    return list += tail;
}

// Notes sequence numbers 0 to inFlight - 1, alternately on links 0 and 1, so a NAK can name
// packets each link has sent.
InFlightSender::InFlightSender(int inFlight)
    : _rig(std::make_unique<test::SenderRig>())
    , _inFlight(inFlight)
{
    _rig->startConnected();
    for (qint32 seq = 0; seq < inFlight; ++seq)
        _rig->link(seq % 2).note(seq);
}

// Defined here, where test::SenderRig is a complete type, as std::unique_ptr's deleter requires.
InFlightSender::~InFlightSender() = default;

// Each 8-byte entry is a range: its first word has the high bit set, as SRT marks a range start,
// and its last word is first + kRangeCap - 1. Starts step by 7 modulo the in-flight count, e.g.
// with 1024 in flight: 0, 7, ..., and entry 147 starts at 1029 % 1024 = 5; entries are added while
// 8 more bytes fit.
QByteArray InFlightSender::widestNak(qsizetype size) const
{
    QByteArray nak = test::nakHeader();
    for (quint32 i = 0; nak.size() + 8 <= size; ++i) {
        const quint32 first = (i * 7) % quint32(_inFlight);
        nak += test::be32(first | 0x80000000) + test::be32(first + SrtlaPacket::kRangeCap - 1);
    }
    return nak;
}

// Every NAK arrives on link 0.
void InFlightSender::fromRelay(QByteArrayView datagram) { _rig->fromRelay(0, datagram.toByteArray()); }

} // namespace beamup::fuzz
