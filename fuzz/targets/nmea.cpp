// A GPS receiver's serial byte stream: cut into lines as the serial reader cuts it, in chunks
// that end anywhere, and each line read as NMEA.

#include "fuzz_target.h"

#include "services/overlay/nmea.h"
#include "services/overlay/serial_gps.h"

namespace beamup::fuzz {

namespace {

void run(QByteArrayView input)
{
    SerialGps::_Lines lines;
    // The first byte sets where the chunks end, as reads of a serial port end anywhere.
    const qsizetype chunk = input.isEmpty() ? 1 : 1 + quint8(input[0]);
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        for (const QString &line : lines.add(input.sliced(at, std::min(chunk, input.size() - at)).toByteArray())) {
            (void)Nmea::isGps(line);
            (void)Nmea::parse(line);
        }
    }
}

// Every line's checksum is right, so that each reaches the reading of its fields.
QList<QByteArray> seeds()
{
    return {"\x20$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n",
            "\x03$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
            "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74\r\n",
            "\xff$GPRMC,,V,,,,,,,,,N*7F\r\n$BDRMC,1,A,3957.1234,S,10512.5678,W,,,*35\n\n\r",
            "\x07$GPRMC,1,A,9000.0000,S,18512.5678,W,,,*29\r\n$GPRMC,1,A,1899999999999999999999000.0,N,0,E,,,*0B\r\n"};
}

// `line` over and over, about `size` bytes, read in chunks of 64 bytes.
QByteArray repeatedLine(qsizetype size, const QByteArray &line)
{
    QByteArray stream(1, '\x3f');
    while (stream.size() + line.size() <= size)
        stream += line;
    return stream;
}

// Lines of as many empty fields as a line holds, each read field by field.
QByteArray manyFields(qsizetype size)
{
    return repeatedLine(size, "$GPRMC" + QByteArray(SerialGps::kMaxLine - 10, ',') + "*00\r\n");
}

// One line that never ends: the reader keeps its first characters only.
QByteArray endlessLine(qsizetype size) { return "\x3f$GPRMC," + QByteArray(size - 8, '7'); }

// Read on the receiver's own worker, which a frame's time per 64 KiB leaves far ahead of the
// fastest receiver (115200 baud, some 11 KiB a second).
constexpr Budget kStream{.size = kLargestInput, .aim = kUiFrameAim};

const FuzzRegistration registration{{.name = QStringLiteral("nmea"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("lines of many empty fields"),
                                                 .make = manyFields,
                                                 .budget = kStream},
                                                {.name = QStringLiteral("one endless line"),
                                                 .make = endlessLine,
                                                 .budget = kStream}},
                                     .aim = kUiFrameAim}};

} // namespace

} // namespace beamup::fuzz
