#pragma once

#include "flv_bytes.h"
#include "send_queue_report.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace beamup::test {

// One tag of an FLV stream: its kind (8 sound, 9 picture, 18 data), its time and its body.
struct FlvTag {
    std::uint8_t type = 0;
    std::uint32_t ms = 0;
    QByteArray body;
    // The whole tag as it stands in the stream, with the size that follows it.
    QByteArray bytes;

    // A picture's or sound's codec set-up (AVC or AAC sequence header) rather than media.
    [[nodiscard]] bool isHeader() const;
};

// The tags of an FLV file or stream, in order; those of a file cut short are left out.
[[nodiscard]] QList<FlvTag> flvTags(const QByteArray &flv);
[[nodiscard]] QList<FlvTag> flvTagsOfFile(const QString &path);

// The send queue's program as the broadcast runs it: the destinations on standard input, each
// one's FLV stream written by the test into a pipe on descriptor 3 + k, its reports on standard
// output (each line stamped with the time it came), what it says on standard error.
class SendQueueProcess {
public:
    SendQueueProcess(const QList<std::pair<int, QString>> &destinations, const QStringList &options = {});
    ~SendQueueProcess();
    SendQueueProcess(const SendQueueProcess &) = delete;
    SendQueueProcess &operator=(const SendQueueProcess &) = delete;

    // Writes `bytes` into the k-th stream; false once the program no longer reads it, or hasn't
    // taken them within `timeoutMs`.
    bool write(std::size_t k, const QByteArray &bytes, int timeoutMs = 10000);
    bool write(std::size_t k, const flv::Bytes &bytes, int timeoutMs = 10000);
    // Writes the broadcast into every stream still open in real time, from `fromMs` to `toMs` of
    // its own time, a tenth of a second at a time, its pictures `pictureSize` bytes; `each` runs
    // after every step with the media time. A stream the program doesn't take within a second
    // is closed, as the encoder drops an output that blocks.
    void broadcast(std::uint32_t fromMs, std::uint32_t toMs, const std::function<void(std::uint32_t)> &each = {},
                   std::size_t pictureSize = 3000);
    // Writes these tags into every stream in real time by their media times: what comes before
    // the first picture or sound at once, then each once its time has come.
    void play(const QByteArray &header, const QList<FlvTag> &tags);
    // Ends every stream, as the broadcast's end does.
    void end();
    // Waits until the program has ended by itself; false when it hasn't within `timeoutMs`.
    bool ends(int timeoutMs);

    // The reports so far, oldest first; the newest of an output; whether it was ever in `state`.
    [[nodiscard]] QList<SendQueueReport> reports();
    [[nodiscard]] std::optional<SendQueueReport> newest(int output);
    [[nodiscard]] bool ever(int output, SendQueueReport::State state);
    // The state its newest report gives, as the report names it ("sending", "closed", …); "none"
    // before its first.
    [[nodiscard]] QString state(int output);
    // The longest time between two report lines of `output` from its first one on, the last
    // gap running to `untilMs` (ms since the program started).
    [[nodiscard]] qint64 largestReportGap(int output, qint64 untilMs);
    // What the program said on standard error, line by line.
    [[nodiscard]] QStringList said();
    // Everything the program wrote to standard output and standard error, as it wrote it.
    [[nodiscard]] QByteArray written();
    // Its resident memory now, in KiB (0 once it has ended); the most seen by `watchMemory`.
    [[nodiscard]] qint64 residentKib() const;
    void watchMemory() { peakKib = std::max(peakKib, residentKib()); }
    // ms since the program started.
    [[nodiscard]] qint64 elapsed() const { return _clock.elapsed(); }

    QProcess process;
    bool started = false;
    std::vector<int> writers;
    qint64 peakKib = 0;

private:
    void _read();
    void _readErrors();
    static void _close(int &fd);

    QElapsedTimer _clock;
    QByteArray _out;
    QByteArray _err;
    QByteArray _partial;
    // Each report line and when it came.
    QList<std::pair<qint64, QByteArray>> _lines;
};

} // namespace beamup::test
