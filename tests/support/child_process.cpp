#include "child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace beamup::test {

qint64 childNamed(const QString &name)
{
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "<pid> (<name>) <state> <parent> …": the name may hold blanks and parentheses.
        const QString text = QString::fromUtf8(stat.readAll());
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (text.mid(open + 1, close - open - 1).startsWith(name.left(15)) && rest.size() > 1 && rest.at(1).toLongLong() == self)
            return pid;
    }
    return 0;
}

} // namespace beamup::test
