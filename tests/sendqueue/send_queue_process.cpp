/*
 * Runs the send queue's program as a child process and drives it for tests. The constructor hands
 * the child one pipe read end per destination, writes its ca and output lines on standard input
 * and closes it, then keeps a nonblocking write end for each pipe. broadcast and play feed FLV
 * bytes into those pipes, paced by the wall clock, and a pipe that won't take a batch within a
 * second stays closed. Report lines on standard output are collected with their arrival time for
 * the queries to parse; standard error is read only when said or written asks.
 */
#include "send_queue_process.h"

#include "platform/child_pipe.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/send_queue_program.h"

#include <QFile>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace beamup::test {

bool FlvTag::isHeader() const
{
    // A picture tag's second body byte is its AVC packet type, which is 0 for the sequence header.
    // A sound tag with 10 in the high nibble of its first byte is AAC, and a second byte of 0
    // marks the header. flv::avcHeader's body 17 00 counts as a header; a picture's 17 01 doesn't.
    return (type == 9 && body.size() > 1 && body[1] == 0) || (type == 8 && body.size() > 1 && (quint8(body[0]) >> 4) == 10 && body[1] == 0);
}

QList<FlvTag> flvTags(const QByteArray &flv)
{
    QList<FlvTag> tags;
    qsizetype at = 0;
    // Bytes 5 to 8 hold the header's length, big-endian, and 4 more skip the first tag size, so
    // flv::header gives 9 + 4 = 13. Bytes without the FLV signature are read as tags from their
    // start.
    if (flv.startsWith("FLV") && flv.size() >= 9)
        at = qsizetype(quint8(flv[5]) << 24 | quint8(flv[6]) << 16 | quint8(flv[7]) << 8 | quint8(flv[8])) + 4;
    const auto byte = [&](qsizetype i) { return quint32(quint8(flv[i])); };
    while (at + 11 <= flv.size()) {
        const quint32 size = byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        // A tag whose body and trailing size don't all fit ends the parse, so it and anything
        // after it are dropped.
        if (at + 11 + qsizetype(size) + 4 > flv.size())
            break;
        FlvTag tag;
        tag.type = std::uint8_t(byte(at) & 0x1f);
        // Bytes 4 to 6 hold the time's low 24 bits and byte 7 its top 8: 1 000 000 000 ms
        // (0x3B9ACA00) is written 9A CA 00 3B.
        tag.ms = byte(at + 7) << 24 | byte(at + 4) << 16 | byte(at + 5) << 8 | byte(at + 6);
        tag.body = flv.mid(at + 11, size);
        tag.bytes = flv.mid(at, 11 + size + 4);
        tags << tag;
        at += 11 + size + 4;
    }
    return tags;
}

QList<FlvTag> flvTagsOfFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? flvTags(file.readAll()) : QList<FlvTag>{};
}

SendQueueProcess::SendQueueProcess(const QList<std::pair<int, QString>> &destinations, const QStringList &options,
                                   const QString &caFile, int output)
{
    std::vector<ChildPipe> in(destinations.size());
    HandedDescriptors handed;
    handed.output = handed.error = output;
    for (const ChildPipe &pipe : in)
        handed.numbered.push_back(pipe.readEnd());
    setUpChildProcess(process, SendQueueProgram::path(), options, std::move(handed));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps up to 256 MiB of freed blocks aside before it reuses them, which an
    // ingest's flood of messages fills: what the program holds is judged with a small quarantine.
    QProcessEnvironment environment = process.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                                            : process.processEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=16"));
    process.setProcessEnvironment(environment);
#endif
    // Output is read as it arrives, so each line's stamp is when it came rather than when a query
    // ran.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { _read(); });
    _clock.start();
    process.start(QIODevice::ReadWrite);
    started = process.waitForStarted();
    // With no CA file given, the broadcast's bundle is named. Destination (1, url) adds the line
    // "output 1 url", and closing standard input afterwards ends the set-up.
    QByteArray told = "ca " + (caFile.isEmpty() ? BroadcastCommand::kCaBundle : caFile).toUtf8() + '\n';
    for (const auto &[output, url] : destinations)
        told += "output " + QByteArray::number(output) + ' ' + url.toUtf8() + '\n';
    process.write(told);
    process.closeWriteChannel();
    for (const ChildPipe &pipe : in) {
        // The test writes through this close-on-exec duplicate after the ChildPipes go out of
        // scope. It is nonblocking, so a program that stops reading makes write wait and time out
        // rather than hang.
        writers.push_back(::fcntl(pipe.writeEnd(), F_DUPFD_CLOEXEC, 0));
        ::fcntl(writers.back(), F_SETFL, O_NONBLOCK);
    }
}

SendQueueProcess::~SendQueueProcess()
{
    for (int &fd : writers)
        _close(fd);
    process.kill();
    process.waitForFinished(3000);
}

void SendQueueProcess::_close(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool SendQueueProcess::write(std::size_t k, const QByteArray &bytes, int timeoutMs)
{
    if (writers[k] < 0)
        return false;
    qsizetype at = 0;
    QElapsedTimer timer;
    timer.start();
    while (at < bytes.size()) {
        const ssize_t n = ::write(writers[k], bytes.constData() + at, std::size_t(bytes.size() - at));
        if (n < 0 && errno == EPIPE)
            return false;
        // A partial write moves on by what was taken. A full pipe waits 5 ms at a time while Qt's
        // events run, so output keeps being read. timeoutMs counts from the call's start, not from
        // each wait.
        if (n > 0)
            at += n;
        else if (timer.elapsed() > timeoutMs)
            return false;
        else
            QTest::qWait(5);
    }
    return true;
}

bool SendQueueProcess::write(std::size_t k, const flv::Bytes &bytes, int timeoutMs)
{
    return write(k, QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())), timeoutMs);
}

void SendQueueProcess::broadcast(std::uint32_t fromMs, std::uint32_t toMs, const std::function<void(std::uint32_t)> &each,
                                 std::size_t pictureSize)
{
    QElapsedTimer clock;
    clock.start();
    // Each slice is written before its time and then waits for it. From 0 to 1000 there are ten
    // slices; the one at 300 writes 300 to 400 ms of media, then waits until 400 ms have passed. A
    // slice that fell behind doesn't wait, so later ones catch up.
    for (std::uint32_t ms = fromMs; ms < toMs; ms += 100) {
        const flv::Bytes media = flv::mediaBetween(ms, ms + 100, pictureSize);
        for (std::size_t k = 0; k < writers.size(); ++k) {
            if (writers[k] >= 0 && !write(k, media, 1000))
                _close(writers[k]);
        }
        if (each)
            each(ms);
        watchMemory();
        const qint64 due = qint64(ms + 100 - fromMs);
        if (clock.elapsed() < due)
            QTest::qWait(int(due - clock.elapsed()));
    }
}

void SendQueueProcess::play(const QByteArray &header, const QList<FlvTag> &tags)
{
    QByteArray start = header;
    qsizetype first = 0;
    // Leading data and sequence-header tags go out with the header at once, and the first other
    // tag's time becomes zero.
    while (first < tags.size() && (tags[first].type == 18 || tags[first].isHeader()))
        start += tags[first++].bytes;
    for (std::size_t k = 0; k < writers.size(); ++k) {
        if (!write(k, start, 1000))
            _close(writers[k]);
    }
    if (first == tags.size())
        return;
    const std::uint32_t zero = tags[first].ms;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype i = first; i < tags.size();) {
        // Everything due in the next 20 ms at once.
        QByteArray due;
        // A batch runs from the first unsent tag to 20 ms past it and is written once the clock
        // reaches that first tag. Relative times 0, 10, 23 and 33 give a batch of 0 and 10, sent
        // at once, then one of 23 and 33, sent at 23 ms.
        const qint64 until = qint64(tags[i].ms - zero) + 20;
        for (; i < tags.size() && qint64(tags[i].ms - zero) < until; ++i)
            due += tags[i].bytes;
        if (clock.elapsed() < until - 20)
            QTest::qWait(int(until - 20 - clock.elapsed()));
        for (std::size_t k = 0; k < writers.size(); ++k) {
            if (writers[k] >= 0 && !write(k, due, 1000))
                _close(writers[k]);
        }
        watchMemory();
    }
}

void SendQueueProcess::end()
{
    for (int &fd : writers)
        _close(fd);
}

bool SendQueueProcess::ends(int timeoutMs)
{
    return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

void SendQueueProcess::_read()
{
    const QByteArray more = process.readAllStandardOutput();
    _out += more;
    // An unfinished line stays in _partial until its newline arrives. Every line this read
    // completes gets the same stamp, even if part of it came earlier.
    _partial += more;
    const qint64 now = _clock.elapsed();
    qsizetype newline;
    while ((newline = _partial.indexOf('\n')) >= 0) {
        _lines.append({now, _partial.left(newline)});
        _partial.remove(0, newline + 1);
    }
}

void SendQueueProcess::_readErrors() { _err += process.readAllStandardError(); }

QList<SendQueueReport> SendQueueProcess::reports()
{
    _read();
    QList<SendQueueReport> all;
    for (const auto &[at, line] : std::as_const(_lines)) {
        if (const std::optional<SendQueueReport> report = SendQueueReport::read(line.toStdString()))
            all << *report;
    }
    return all;
}

std::optional<SendQueueReport> SendQueueProcess::newest(int output)
{
    const QList<SendQueueReport> all = reports();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->output == output)
            return *it;
    }
    return std::nullopt;
}

bool SendQueueProcess::ever(int output, SendQueueReport::State state)
{
    const QList<SendQueueReport> all = reports();
    return std::ranges::any_of(all, [&](const SendQueueReport &r) { return r.output == output && r.state == state; });
}

QString SendQueueProcess::state(int output)
{
    const std::optional<SendQueueReport> report = newest(output);
    if (!report)
        return QStringLiteral("none");
    // "output=<n> state=<state> …", or "output=<n> ended" and "output=<n> closed why=<why>".
    const QStringList words = QString::fromStdString(report->line()).split(u' ');
    const QString named = words.value(1);
    // "output=2 state=sending …" gives "sending", and "output=2 closed why=…" gives "closed".
    return named.startsWith(QLatin1String("state=")) ? named.mid(6) : named;
}

qint64 SendQueueProcess::largestReportGap(int output, qint64 untilMs)
{
    _read();
    std::optional<qint64> last;
    qint64 largest = 0;
    for (const auto &[at, line] : std::as_const(_lines)) {
        const std::optional<SendQueueReport> report = SendQueueReport::read(line.toStdString());
        if (!report || report->output != output)
            continue;
        if (last)
            largest = std::max(largest, at - *last);
        last = at;
    }
    // Only lines that read as reports of this output count. Lines at 100, 600 and 700 ms with
    // untilMs 2000 give gaps of 500, 100 and 1300, so 1300; with no such line, untilMs itself is
    // returned.
    return last ? std::max(largest, untilMs - *last) : untilMs;
}

QStringList SendQueueProcess::said()
{
    _readErrors();
    QStringList lines = QString::fromUtf8(_err).split(u'\n');
    // Text ending in a newline splits with an empty last piece, which is dropped here; no output
    // at all gives an empty list.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray SendQueueProcess::written()
{
    _read();
    _readErrors();
    return _out + _err;
}

qint64 SendQueueProcess::residentKib() const
{
    // Reads the VmRSS line of Linux's /proc status for the child: "VmRSS:   5120 kB" gives 5120. A
    // process that isn't running, or a file that can't be read, gives 0.
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (process.state() != QProcess::Running || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace beamup::test
