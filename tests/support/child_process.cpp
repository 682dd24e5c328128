/*
 * Finds and checks processes through Linux's /proc: statOf parses the stat file of one numbered
 * entry into its name, state and parent, and the public functions list those entries and filter on
 * what it gives. Names compare by prefix on at most 15 characters, as the kernel keeps no more.
 */
#include "child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <optional>

namespace beamup::test {

namespace {

// What /proc tells of a process: its name, its state and its parent.
struct ProcessStat {
    QString name;
    QString state;
    qint64 parent = 0;
};

std::optional<ProcessStat> statOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "<pid> (<name>) <state> <parent> …": the name may hold blanks and parentheses.
    const QString text = QString::fromUtf8(stat.readAll());
    // The name runs from the first '(' to the last ')', so one holding blanks or parentheses stays
    // whole; state and parent follow after ") ". E.g. "12 (a (b)) S 1 …" gives the name "a (b)",
    // the state "S" and the parent 1.
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
    const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
    if (open < 0 || close < open || rest.size() < 2)
        return std::nullopt;
    return ProcessStat{text.mid(open + 1, close - open - 1), rest.at(0), rest.at(1).toLongLong()};
}

} // namespace

qint64 childNamed(const QString &name)
{
    // value(0) gives the first match in /proc's listing order, or 0 when none matched.
    return childrenNamed(QCoreApplication::applicationPid(), name).value(0);
}

QList<qint64> childrenNamed(qint64 parent, const QString &name)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        const std::optional<ProcessStat> stat = isPid ? statOf(pid) : std::nullopt;
        if (stat && stat->parent == parent && stat->name.startsWith(name.left(15)))
            found.append(pid);
    }
    return found;
}

bool lives(qint64 pid)
{
    const std::optional<ProcessStat> stat = statOf(pid);
    // A process whose stat can't be read counts as gone; the state "Z" marks a zombie.
    return stat && stat->state != u"Z";
}

} // namespace beamup::test
