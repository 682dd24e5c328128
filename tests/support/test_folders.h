#pragma once

#include <QString>
#include <QTemporaryDir>

namespace beamup::test {

// Points the application-support and temporary folders at folders of the test, removed with it.
class TestFolders {
public:
    TestFolders();
    ~TestFolders();
    TestFolders(const TestFolders &) = delete;
    TestFolders &operator=(const TestFolders &) = delete;

    [[nodiscard]] QString root() const { return _root.path(); }
    [[nodiscard]] QString support() const;
    [[nodiscard]] QString temp() const;

private:
    QTemporaryDir _root;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
[[nodiscard]] quint16 freeTcpPort();
// A UDP port on 127.0.0.1 that nothing is bound to right now.
[[nodiscard]] quint16 freeUdpPort();
// The source tree, for fixtures and peers.
[[nodiscard]] QString sourceDir();

} // namespace beamup::test
