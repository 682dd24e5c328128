#include "platform/serial_port_access.h"

using namespace Qt::StringLiterals;

namespace beamup {

bool SerialPortInfo::isBluetooth() const { return device.contains(u"Bth"_s) || port.startsWith(u"rfcomm"_s); }

} // namespace beamup
