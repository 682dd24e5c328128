// The send queue's program between a broadcast and its senders, run as the broadcast runs it:
// each destination's stream in and out through pipes, its reports on standard output.
#include "flv_bytes.h"
#include "flv_tag_reader.h"
#include "platform/child_pipe.h"
#include "send_queue_report.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/send_queue_program.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace beamup;
using namespace beamup::test;

namespace {

// The program with `outputs` destinations: this test writes each stream in and reads it out.
class Queue {
public:
    explicit Queue(int outputs, QStringList options = {})
    {
        std::vector<ChildPipe> in(outputs);
        std::vector<ChildPipe> out(outputs);
        HandedDescriptors handed;
        for (const ChildPipe &pipe : in)
            handed.numbered.push_back(pipe.readEnd());
        for (const ChildPipe &pipe : out)
            handed.numbered.push_back(pipe.writeEnd());
        setUpChildProcess(process, SendQueueProgram::path(), QStringList{QString::number(outputs)} + options,
                          std::move(handed));
        process.start(QIODevice::ReadOnly);
        started = process.waitForStarted();
        for (int k = 0; k < outputs; ++k) {
            writers.push_back(::fcntl(in[k].writeEnd(), F_DUPFD_CLOEXEC, 0));
            readers.push_back(::fcntl(out[k].readEnd(), F_DUPFD_CLOEXEC, 0));
            ::fcntl(writers.back(), F_SETFL, O_NONBLOCK);
            ::fcntl(readers.back(), F_SETFL, O_NONBLOCK);
        }
    }

    ~Queue()
    {
        for (int fd : writers)
            closeFd(fd);
        for (int fd : readers)
            closeFd(fd);
        process.kill();
        process.waitForFinished(3000);
    }

    static void closeFd(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Writes `bytes` into destination k's stream; false once the program no longer reads it.
    bool write(int k, const flv::Bytes &bytes)
    {
        std::size_t at = 0;
        QElapsedTimer timer;
        timer.start();
        while (at < bytes.size()) {
            const ssize_t n = ::write(writers[k], bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EPIPE)
                return false;
            if (n > 0)
                at += std::size_t(n);
            else if (timer.elapsed() > 10000)
                return false;
            else
                QTest::qWait(5);
        }
        return true;
    }

    // Reads what destination k got until now; true once its stream has ended.
    bool read(int k, flv::Bytes &into)
    {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(readers[k], buffer, sizeof buffer);
            if (n == 0)
                return true;
            if (n < 0)
                return false;
            into.insert(into.end(), buffer, buffer + n);
        }
    }

    // The newest report of each destination the program has given.
    std::map<int, SendQueueReport> reports()
    {
        _text += process.readAllStandardOutput();
        std::map<int, SendQueueReport> newest;
        for (const QByteArray &line : _text.split('\n')) {
            if (const std::optional<SendQueueReport> report = SendQueueReport::read(line.toStdString()))
                newest[report->output] = *report;
        }
        return newest;
    }

    QProcess process;
    bool started = false;
    std::vector<int> writers;
    std::vector<int> readers;

private:
    QByteArray _text;
};

std::vector<FlvPiece> piecesOf(const flv::Bytes &bytes)
{
    FlvTagReader reader;
    reader.feed(bytes);
    std::vector<FlvPiece> pieces;
    while (std::optional<FlvPiece> piece = reader.next())
        pieces.push_back(std::move(*piece));
    return pieces;
}

} // namespace

class TestSendQueueProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

    // A destination whose sender stops taking its stream holds up nobody: the other gets its
    // stream whole and at once, while the stalled one's report says how much of the broadcast it
    // failed to take; what waits for it stays a few seconds, and once it takes again it gets the
    // newest of them, from a key frame. At the end each sender gets what waited, then the end.
    void aStalledSenderHoldsUpNobody()
    {
        Queue queue(2, {"--backlog-ms", "4000", "--patience-ms", "200", "--report-ms", "50"});
        QVERIFY(queue.started);
        flv::Bytes got0;
        flv::Bytes sent;
        flv::append(sent, flv::start());
        for (int k : {0, 1})
            QVERIFY(queue.write(k, flv::start()));
        // 20 s of broadcast, a second's worth every 30 ms; sender 1 takes nothing. A second is
        // less than a pipe holds, so sender 0 takes each at once however late this test reads.
        const std::size_t second = flv::media(0, 1, 1000).size();
        QVERIFY(second < 60'000);
        for (int at = 0; at < 20; ++at) {
            const flv::Bytes media = flv::media(std::uint32_t(at * 1000), 1, 1000);
            flv::append(sent, media);
            QVERIFY(queue.write(0, media));
            QVERIFY(queue.write(1, media));
            queue.read(0, got0);
            QTest::qWait(30);
        }
        QTRY_VERIFY((queue.read(0, got0), got0.size() == sent.size()));
        QVERIFY(got0 == sent);
        QTRY_VERIFY_WITH_TIMEOUT(queue.reports()[1].idleMs >= 15000, 5000);
        QCOMPARE(queue.reports()[0].idleMs, 0);
        QVERIFY(queue.reports()[1].droppedGroups >= 5);
        // At most the backlog allowed plus what arrived while its oldest piece was given patience.
        QVERIFY(queue.reports()[1].queuedBytes < 12 * second);

        for (int k : {0, 1})
            Queue::closeFd(queue.writers[k]);
        flv::Bytes got1;
        QTRY_VERIFY(queue.read(1, got1));
        QTRY_VERIFY(queue.read(0, got0));
        // It may have ended while the reads above waited, so ask for its state rather than wait.
        QTRY_COMPARE_WITH_TIMEOUT(queue.process.state(), QProcess::NotRunning, 5000);
        QCOMPARE(queue.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(queue.process.exitCode(), 0);
        // What the pipe to it held from the start, then the newest few seconds from a key frame.
        const std::vector<FlvPiece> pieces = piecesOf(got1);
        QVERIFY(pieces.size() > 4);
        QCOMPARE(pieces.front().bytes.size(), 13u);
        std::optional<std::int64_t> last;
        std::optional<FlvPiece> afterHole;
        for (const FlvPiece &piece : pieces) {
            if (!piece.media || piece.bytes[0] != 9)
                continue;
            if (last && piece.ms - *last > 40 && !afterHole)
                afterHole = piece;
            last = piece.ms;
        }
        QVERIFY(afterHole);
        QVERIFY(afterHole->keyFrame);
        QVERIFY(afterHole->ms >= 14000);
        QCOMPARE(pieces.back().ms, piecesOf(sent).back().ms);
    }

    // A sender that goes fails its stream's writer: the broadcast's write into it fails, the
    // other destination goes on, and the report says the sender has gone.
    void aSenderThatGoesFailsItsStream()
    {
        Queue queue(2, {"--report-ms", "50"});
        QVERIFY(queue.started);
        for (int k : {0, 1})
            QVERIFY(queue.write(k, flv::start()));
        Queue::closeFd(queue.readers[1]);
        QTRY_VERIFY(queue.reports()[1].closed);
        bool failed = false;
        for (int i = 0; i < 50 && !failed; ++i)
            failed = !queue.write(1, flv::media(std::uint32_t(i * 1000), 1));
        QVERIFY(failed);
        QVERIFY(queue.write(0, flv::media(0, 2)));
        flv::Bytes got0;
        QTRY_VERIFY((queue.read(0, got0), got0.size() > 1000));
        QVERIFY(queue.process.state() == QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestSendQueueProgram)
#include "test_send_queue_program.moc"
