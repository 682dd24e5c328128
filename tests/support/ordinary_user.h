#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace beamup::test {

// While it lives, this process, every thread of it, works as an ordinary user when it was started
// as root, so the system refuses it files by their permissions as it refuses any user; started as
// a user already, it changes nothing. The folders and files it is given become that user's first,
// and the folders above them let it pass through.
class OrdinaryUser {
public:
    explicit OrdinaryUser(const QStringList &owned);
    ~OrdinaryUser();
    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;

private:
    bool _wasRoot = false;
    gid_t _groups[3] = {};
    std::vector<gid_t> _supplementary;
};

} // namespace beamup::test
