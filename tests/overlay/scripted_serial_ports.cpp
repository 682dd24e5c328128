/*
 * Plays ScriptedSerialPorts' receivers as serial ports in virtual time. open looks up a receiver
 * and writes the outcome to the transcript. Each ScriptedLink it returns reads by moving the
 * shared clock forward to that receiver's next sentence. All time moves through _move, which also
 * raises the stop flag once the horizon is reached. Every transcript line carries the clock's
 * value at the moment it was written.
 */
#include "scripted_serial_ports.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace beamup::test {

// Holds references to the ports and to its receiver entry, so both must outlive the link.
class ScriptedLink final : public SerialLink {
public:
    ScriptedLink(const ScriptedSerialPorts &ports, const ScriptedSerialPorts::Receiver &receiver, int baud)
        : _ports(ports)
        , _receiver(receiver)
        , _baud(baud)
    {
    }
    ~ScriptedLink() override { _ports.note(u"close"_s); }

    std::optional<QByteArray> read() override
    {
        using Time = ScriptedSerialPorts::Time;
        // A receiver with no present function counts as always there.
        const auto present = [&] { return !_receiver.present || _receiver.present(_ports._now); };
        if (!present())
            return std::nullopt;
        const Time every = _receiver.every;
        // Rounds the clock up to a multiple of every: at 2300 ms with every 1000 ms, next is 3000;
        // at exactly 3000 ms it stays 3000.
        const Time next = (_ports._now + every - 1ms) / every * every;
        // One read waits at most 500 ms. At 2300 ms it moves to 2800 and returns empty bytes, and
        // the next read moves to 3000.
        if (next - _ports._now > 500ms) {
            _ports._move(500ms);
            return QByteArray();
        }
        _ports._move(next - _ports._now);
        // The receiver may have gone away during the wait.
        if (!present())
            return std::nullopt;
        const QString sentence = _receiver.sentence ? _receiver.sentence(next) : QString();
        // The line, then the 50 ms gap after its last byte.
        _ports._move(50ms);
        if (sentence.isEmpty())
            return QByteArray();
        QByteArray bytes = sentence.toLatin1() + _receiver.lineEnd;
        // Read at a baud other than the receiver's, each byte is flipped by a fixed XOR, so the
        // line comes out as noise.
        if (_baud != _receiver.baud) {
            for (char &byte : bytes)
                byte = static_cast<char>(byte ^ 0x5a);
        }
        return bytes;
    }

private:
    const ScriptedSerialPorts &_ports;
    const ScriptedSerialPorts::Receiver &_receiver;
    int _baud;
};

void ScriptedSerialPorts::note(const QString &what) const
{
    // Milliseconds are truncated to tenths: 2345 ms becomes 23, printed as "2.3".
    _transcript.append(QString::number(_now.count() / 100 / 10.0, 'f', 1) + u' ' + what);
}

void ScriptedSerialPorts::_move(Time by) const
{
    _now += by;
    // Nothing is raised until stopAt has given a flag.
    if (_stop && _now >= _horizon)
        *_stop = true;
}

QList<SerialPortInfo> ScriptedSerialPorts::list() const
{
    QList<SerialPortInfo> ports;
    // QMap iterates in key order, so ports are listed sorted by name.
    for (auto it = _receivers.begin(); it != _receivers.end(); ++it)
        ports.append({it.key(), it->device});
    return ports;
}

SerialOpening ScriptedSerialPorts::open(const QString &port, int baud) const
{
    const auto found = _receivers.find(port);
    // An unknown port, or one absent now, fails. Otherwise the receiver's opening decides, and an
    // unset one means opened.
    const SerialOpening::Outcome outcome = found == _receivers.end() || (found->present && !found->present(_now))
        ? SerialOpening::Outcome::failed
        : found->opening ? found->opening(_now) : SerialOpening::Outcome::opened;
    // Indexed by the outcome's integer value, so this order must follow the enum's.
    static const char *const kNames[] = {"open", "busy", "no access", "failed"};
    note(QString::fromLatin1(kNames[static_cast<int>(outcome)]) + u' ' + port + u' ' + QString::number(baud));
    if (outcome != SerialOpening::Outcome::opened)
        return {.outcome = outcome, .link = {}};
    return {.outcome = outcome, .link = std::make_unique<ScriptedLink>(*this, *found, baud)};
}

} // namespace beamup::test
