#include "ordinary_user.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace beamup::test {

namespace {

// The user nobody, and the group nogroup: a member of root's group would be refused by the group's
// permissions of root's folders where the others' would let it pass.
constexpr uid_t kOrdinary = 65534;
constexpr gid_t kOrdinaryGroup = 65534;

void handOver(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::lchown(native.constData(), kOrdinary, static_cast<gid_t>(-1)) != 0)
        qFatal("can't hand %s over", native.constData());
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return;
    QDirIterator below(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        ::lchown(QFile::encodeName(below.next()).constData(), kOrdinary, static_cast<gid_t>(-1));
}

// Every folder above `path` lets others pass through (not list or change it).
void openTheWay(const QString &path)
{
    for (QDir above = QFileInfo(path).absoluteDir(); !above.isRoot(); above.cdUp()) {
        const QByteArray native = QFile::encodeName(above.absolutePath());
        struct stat info {};
        if (::stat(native.constData(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            ::chmod(native.constData(), (info.st_mode & 07777) | S_IXOTH);
    }
}

} // namespace

OrdinaryUser::OrdinaryUser(const QStringList &owned)
    : _wasRoot(::geteuid() == 0)
{
    if (!_wasRoot)
        return;
    for (const QString &path : owned) {
        handOver(path);
        openTheWay(path);
    }
    ::getresgid(&_groups[0], &_groups[1], &_groups[2]);
    _supplementary.resize(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    ::getgroups(int(_supplementary.size()), _supplementary.data());
    // The saved ids stay root's, so the destructor may come back; every thread follows.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOrdinaryGroup, kOrdinaryGroup, _groups[2]) != 0
        || ::setresuid(kOrdinary, kOrdinary, 0) != 0)
        qFatal("can't work as an ordinary user");
}

OrdinaryUser::~OrdinaryUser()
{
    if (!_wasRoot)
        return;
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(_groups[0], _groups[1], _groups[2]) != 0
        || ::setgroups(_supplementary.size(), _supplementary.data()) != 0)
        qFatal("can't come back to root");
}

} // namespace beamup::test
