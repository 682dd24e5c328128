/*
 * Drives iproute2's ip as a child process to make, wire and later delete one test's network
 * namespaces, and moves a thread into one with setns. The constructor finds ip, checks for root
 * and deletes namespaces whose creating process is gone. Once any step stores a reason, every
 * later _run, and so every add, link, attach and ip, returns false without running anything. add
 * records each namespace it made and attach each role given an outside veth end, so the destructor
 * can remove the inside ends first and then the namespaces.
 */
#include "network_namespaces.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace beamup::test {

namespace {

const QString kPrefix = QStringLiteral("beamup-test-");

// Signal 0 sends nothing and only checks that the process exists; EPERM means it exists under
// another owner, so it counts as alive and its namespaces stay.
bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

} // namespace

// The pid in _prefix, e.g. "beamup-test-4321-", keeps names of concurrent test processes apart and
// is what the sweep below reads back.
NetworkNamespaces::NetworkNamespaces()
    : _ip(QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                QStringLiteral("/usr/bin"), QStringLiteral("/bin")}))
    , _prefix(kPrefix + QString::number(QCoreApplication::applicationPid()) + u'-')
{
    // A reason set here makes every later call fail at once.
    if (_ip.isEmpty()) {
        _reason = QStringLiteral("iproute2's ip is not installed");
        return;
    }
    if (::geteuid() != 0) {
        _reason = QStringLiteral("network namespaces need root");
        return;
    }
    // Namespaces of test processes that died before they could delete theirs.
    QProcess list;
    list.start(_ip, {QStringLiteral("netns"), QStringLiteral("list")});
    list.waitForFinished(5000);
    // Group 1 is the pid of the process that made the namespace; captured(0) is the name up to the
    // first blank, leaving out anything ip prints after it.
    static const QRegularExpression left(QStringLiteral("^beamup-test-(\\d+)-\\S+"));
    for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = left.match(line);
        if (match.hasMatch() && !alive(match.captured(1).toLongLong()))
            QProcess::execute(_ip, {QStringLiteral("netns"), QStringLiteral("delete"), match.captured(0)});
    }
}

NetworkNamespaces::~NetworkNamespaces()
{
    // A namespace's devices go some time after the namespace itself; a pair deleted from its inside
    // end goes at once, so its outside name is free again for the next one.
    for (const QString &role : std::as_const(_attached))
        QProcess::execute(_ip, {QStringLiteral("-n"), name(role), QStringLiteral("link"), QStringLiteral("delete"),
                                QStringLiteral("eth0")});
    // Namespaces go only after the attached pairs, since deleting an inside end needs its
    // namespace to be named with -n.
    for (const QString &made : std::as_const(_made))
        QProcess::execute(_ip, {QStringLiteral("netns"), QStringLiteral("delete"), made});
}

QString NetworkNamespaces::name(const QString &role) const { return _prefix + role; }

bool NetworkNamespaces::add(const QString &role)
{
    if (!_reason.isEmpty())
        return false;
    // Recorded only once ip made it, so the destructor deletes only namespaces this object
    // created.
    if (!_run({QStringLiteral("netns"), QStringLiteral("add"), name(role)}))
        return false;
    _made.append(name(role));
    return ip(role, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
}

bool NetworkNamespaces::link(const QString &a, const QString &aAddress, const QString &b, const QString &bAddress)
{
    const QString eth = QStringLiteral("eth0");
    // One end is made inside a as eth0 and its peer, also eth0, moves straight into b; the names
    // don't clash because each lives in its own namespace. The chain stops at the first failing
    // step.
    return ip(a, {QStringLiteral("link"), QStringLiteral("add"), eth, QStringLiteral("type"), QStringLiteral("veth"),
                  QStringLiteral("peer"), QStringLiteral("name"), eth, QStringLiteral("netns"), name(b)})
        && ip(a, {QStringLiteral("addr"), QStringLiteral("add"), aAddress, QStringLiteral("dev"), eth})
        && ip(b, {QStringLiteral("addr"), QStringLiteral("add"), bAddress, QStringLiteral("dev"), eth})
        && ip(a, {QStringLiteral("link"), QStringLiteral("set"), eth, QStringLiteral("up")})
        && ip(b, {QStringLiteral("link"), QStringLiteral("set"), eth, QStringLiteral("up")});
}

bool NetworkNamespaces::attach(const QString &role, const QString &address, const QString &outside)
{
    const QString eth = QStringLiteral("eth0");
    // Run without -n, so `outside` stays in the calling thread's namespace while its peer moves
    // into the role's.
    if (!_run({QStringLiteral("link"), QStringLiteral("add"), outside, QStringLiteral("type"), QStringLiteral("veth"),
               QStringLiteral("peer"), QStringLiteral("name"), eth, QStringLiteral("netns"), name(role)}))
        return false;
    // Remembered as soon as the pair exists, even if a step below fails, so the destructor still
    // removes it.
    _attached.append(role);
    return ip(role, {QStringLiteral("addr"), QStringLiteral("add"), address, QStringLiteral("dev"), eth})
        && ip(role, {QStringLiteral("link"), QStringLiteral("set"), eth, QStringLiteral("up")})
        && _run({QStringLiteral("link"), QStringLiteral("set"), outside, QStringLiteral("up")});
}

bool NetworkNamespaces::ip(const QString &role, const QStringList &args)
{
    return _run(QStringList{QStringLiteral("-n"), name(role)} + args);
}

bool NetworkNamespaces::_run(const QStringList &args)
{
    if (!_reason.isEmpty())
        return false;
    QProcess process;
    process.start(_ip, args);
    // A timeout, a crash and a nonzero exit all fail; the first failure's stderr becomes the
    // reason.
    if (process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    _reason = QStringLiteral("ip %1: %2").arg(args.join(u' '), QString::fromUtf8(process.readAllStandardError()).trimmed());
    return false;
}

// thread-self, not self, because setns moves only the calling thread.
InNamespace::InNamespace(const QString &name)
    : _home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
{
    const int target = ::open(QByteArray("/run/netns/" + name.toUtf8()).constData(), O_RDONLY | O_CLOEXEC);
    // When either open or setns fails, _entered stays false and the thread never left its own
    // namespace.
    _entered = _home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

InNamespace::~InNamespace()
{
    // Staying would put this thread's later sockets in the test namespace, so not getting back
    // ends the run.
    if (_entered && ::setns(_home, CLONE_NEWNET) != 0)
        qFatal("could not return to the test's own network namespace");
    if (_home >= 0)
        ::close(_home);
}

} // namespace beamup::test
