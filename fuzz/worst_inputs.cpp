#include "worst_inputs.h"

#include "sender_rig.h"

namespace beamup::fuzz {

QByteArray onvifAnswerHead()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
           " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>";
}

QByteArray unclosedOnvifAnswer(qsizetype size, QByteArrayView element)
{
    QByteArray answer = onvifAnswerHead();
    const QByteArray open = '<' + element.toByteArray() + " token=\"p\">";
    while (answer.size() + open.size() <= size)
        answer += open;
    return answer + QByteArray(std::max<qsizetype>(0, size - answer.size()), ' ');
}

QByteArray manyAttributesOnvifAnswer(qsizetype size)
{
    QByteArray answer = onvifAnswerHead() + "<trt:Profiles token=\"t\"";
    for (int i = 0; answer.size() + 16 <= size; ++i)
        answer += " a" + QByteArray::number(i) + "=\"v\"";
    answer += '>';
    return answer + QByteArray(std::max<qsizetype>(0, size - answer.size()), ' ');
}

QByteArray manyNamespacesOnvifAnswer(qsizetype size)
{
    QByteArray answer = onvifAnswerHead() + "<trt:GetProfilesResponse";
    for (int i = 0; answer.size() + 32 <= size / 2; ++i)
        answer += " xmlns:p" + QByteArray::number(i) + "=\"urn:p" + QByteArray::number(i) + '"';
    // The reader looks a prefix up among the declarations in force, the latest first.
    answer += '>';
    while (answer.size() + 7 <= size)
        answer += "<p0:x/>";
    return answer + QByteArray(std::max<qsizetype>(0, size - answer.size()), ' ');
}

QByteArray longList(QByteArrayView head, QByteArrayView item, QByteArrayView separator, QByteArrayView tail,
                    qsizetype size)
{
    QByteArray list = head.toByteArray();
    for (bool first = true; list.size() + separator.size() + item.size() + tail.size() <= size || first; first = false) {
        if (!first)
            list += separator;
        list += item;
    }
    return list += tail;
}

InFlightSender::InFlightSender(int inFlight)
    : _rig(std::make_unique<test::SenderRig>())
    , _inFlight(inFlight)
{
    _rig->startConnected();
    for (qint32 seq = 0; seq < inFlight; ++seq)
        _rig->link(seq % 2).note(seq);
}

InFlightSender::~InFlightSender() = default;

QByteArray InFlightSender::widestNak(qsizetype size) const
{
    QByteArray nak = test::nakHeader();
    for (quint32 i = 0; nak.size() + 8 <= size; ++i) {
        const quint32 first = (i * 7) % quint32(_inFlight);
        nak += test::be32(first | 0x80000000) + test::be32(first + SrtlaPacket::kRangeCap - 1);
    }
    return nak;
}

void InFlightSender::fromRelay(QByteArrayView datagram) { _rig->fromRelay(0, datagram.toByteArray()); }

} // namespace beamup::fuzz
