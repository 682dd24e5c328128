/*
 * Splits the program into a watcher and a child that share one anonymous mapping. The child writes
 * into Shared the input it is about to run, its name and the crasher folder, and clears startedMs
 * when the input comes back. The parent polls every 100 ms: a child that ends while startedMs is
 * set is reported as a crash, and a child is killed when an input has run over 20 s or its
 * resident memory passes 3 GiB. watchChild must come first, because every other member writes
 * through the mapping it creates.
 */
#include "input_watch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace beamup::fuzz {

namespace {

constexpr qint64 kHangMs = 20'000;
// 3 << 30 bytes is 3 GiB.
constexpr qint64 kSwellBytes = qint64(3) << 30;
constexpr size_t kTextSize = 4096;

// What the child runs now, in memory both processes share; the input's bytes follow it.
struct Shared {
    // Atomic because the other process reads it while this one writes. It serves both as the flag
    // that an input runs and as the time it started.
    std::atomic<qint64> startedMs{-1}; // on the steady clock; -1 while no input runs
    qsizetype size = 0;
    qsizetype capacity = 0;
    char name[kTextSize] = {};
    char crashers[kTextSize] = {};

    // The input's bytes sit right after the struct; the mapping is sized sizeof(Shared) plus
    // maxInput for them.
    [[nodiscard]] char *input() { return reinterpret_cast<char *>(this + 1); }
};

Shared *shared = nullptr;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void copyText(char (&to)[kTextSize], QByteArrayView text)
{
    // At most 4095 bytes are kept, so the terminating zero always fits.
    const size_t size = std::min(size_t(text.size()), kTextSize - 1);
    std::copy_n(text.data(), size, to);
    to[size] = '\0';
}

qint64 residentBytes(pid_t pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is resident pages: 1000 pages of 4096 bytes give 4096000 bytes. An
    // unreadable file gives 0, so a child already gone is not taken for swelling.
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Says which input failed and how; keeps one without a name of its own.
void report(const char *kind, const QByteArray &how)
{
    const QByteArray name(shared->name);
    // Named inputs come from files or from the code and can be found again by name, so they are
    // only reported.
    if (!name.isEmpty()) {
        std::fprintf(stderr, "fuzz: %s (%s) on input %s\n", kind, how.constData(), name.constData());
        return;
    }
    const QString folder = QString::fromUtf8(shared->crashers);
    if (folder.isEmpty()) {
        std::fprintf(stderr, "fuzz: %s (%s)\n", kind, how.constData());
        return;
    }
    const QByteArray input(shared->input(), shared->size);
    const QByteArray hash = QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex().left(16);
    // For example, crashers/<target>/crash-<16 hex digits>; the same input failing the same way
    // again overwrites that file.
    const QString path = folder + u'/' + QLatin1StringView(kind) + u'-' + QString::fromLatin1(hash);
    QDir().mkpath(folder);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size()) {
        std::fprintf(stderr, "fuzz: %s (%s), input could not be kept as %s\n", kind, how.constData(),
                     qPrintable(path));
        return;
    }
    std::fprintf(stderr, "fuzz: %s (%s), input kept as %s\n", kind, how.constData(), qPrintable(path));
}

// Waits for the child; answers the exit code to end with.
int watch(pid_t child)
{
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            const bool signalled = WIFSIGNALED(status);
            // Follows the shells' convention: death by SIGSEGV, number 11, gives 139.
            const int code = signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            // The child ended between inputs, so its own exit code, such as replay's 0 or 1, is
            // passed on.
            if (shared->startedMs.load() < 0)
                return code;
            // A sanitizer ends the process with an exit code of its own after its report.
            report("crash", signalled ? QByteArray("signal ") + strsignal(WTERMSIG(status))
                                      : QByteArray("exit code ") + QByteArray::number(code));
            return 1;
        }
        const qint64 started = shared->startedMs.load();
        const char *fault = nullptr;
        QByteArray how;
        // The time check comes first, so a run both over 20 s and swollen is reported as a hang.
        if (started >= 0 && nowMs() - started > kHangMs) {
            fault = "hang";
            how = "no answer in " + QByteArray::number(kHangMs / 1000) + " s";
        } else if (started >= 0 && residentBytes(child) > kSwellBytes) {
            fault = "swell";
            how = "over " + QByteArray::number(kSwellBytes >> 30) + " GiB resident";
        }
        if (fault) {
            kill(child, SIGKILL);
            // Reaped before the report, so no defunct child is left behind.
            waitpid(child, &status, 0);
            report(fault, how);
            // 3 sets a hang or swell apart from a crash (1) and from usage errors (2).
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

std::optional<int> InputWatch::watchChild(qsizetype maxInput)
{
    void *memory = mmap(nullptr, sizeof(Shared) + size_t(maxInput), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("fuzz: shared memory");
        return 2;
    }
    // Placement new gives the atomic and the text fields their initial values in the shared pages.
    shared = new (memory) Shared;
    shared->capacity = maxInput;
    // Flushes buffered output before the fork, so it isn't written once by each process.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fuzz: fork");
        return 2;
    }
    if (child == 0) {
        // The child ends with its watcher.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the child has a new parent and ends at once
        // rather than running unwatched.
        if (getppid() != parent)
            _exit(2);
        return std::nullopt;
    }
    // The parent never returns nullopt: it only comes back once the child has ended.
    return watch(child);
}

void InputWatch::keepIn(const QString &crashers)
{
    copyText(shared->crashers, crashers.toUtf8());
}

void InputWatch::running(QByteArrayView input, QByteArrayView name)
{
    // Cut to the capacity of the mapping; the driver has already cut inputs to maxInput, which is
    // that capacity.
    shared->size = std::min(input.size(), shared->capacity);
    std::copy_n(input.data(), shared->size, shared->input());
    copyText(shared->name, name);
    // Stored last, after the bytes and the name, so a watcher that sees a start time also finds
    // them written.
    shared->startedMs.store(nowMs());
}

void InputWatch::done()
{
    // From here the child's exit is no longer laid to this input.
    shared->startedMs.store(-1);
}

} // namespace beamup::fuzz
