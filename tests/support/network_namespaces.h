#pragma once

#include <QString>
#include <QStringList>

namespace beamup::test {

// Network namespaces of one test, made with iproute2 and deleted with this object, also when the
// test fails. Traffic inside them never reaches a real network, so tests may multicast there.
// Needs root, which a test registered with OWN_NAMESPACES is in its own user namespace where the
// system allows it; `reason()` says why namespaces can't be made, for the test to fail with.
//
// Names are "beamup-test-<pid>-<role>"; namespaces left behind by a test process that died are
// deleted when the next one starts.
class NetworkNamespaces {
public:
    NetworkNamespaces();
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces &) = delete;
    NetworkNamespaces &operator=(const NetworkNamespaces &) = delete;

    // Makes the namespace for `role` with its loopback up; false (with `reason()`) when it can't.
    bool add(const QString &role);
    // Joins two namespaces with a veth pair, each end named "eth0", up, with the address and
    // prefix given ("10.77.5.7/24").
    bool link(const QString &a, const QString &aAddress, const QString &b, const QString &bAddress);
    // Gives a namespace an "eth0" with `address`, joined by a veth pair to `outside`, an end
    // without an address in the calling thread's namespace; both ends up. The pair goes with
    // this object.
    bool attach(const QString &role, const QString &address, const QString &outside);
    // Runs "ip -n <namespace>" with `args`; false (with `reason()`) when it fails.
    bool ip(const QString &role, const QStringList &args);

    // The full name of a role's namespace.
    [[nodiscard]] QString name(const QString &role) const;
    [[nodiscard]] QString reason() const { return _reason; }

private:
    bool _run(const QStringList &args);

    QString _ip;
    QString _prefix;
    QStringList _made;
    QStringList _attached;
    QString _reason;
};

// Puts the calling thread into a namespace until this object goes; sockets opened and processes
// started meanwhile belong to that namespace for good.
class InNamespace {
public:
    explicit InNamespace(const QString &name);
    ~InNamespace();
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;

    [[nodiscard]] bool entered() const { return _entered; }

private:
    int _home = -1;
    bool _entered = false;
};

} // namespace beamup::test
