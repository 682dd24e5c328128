// A stand-in for the desktop keyring as KWallet serves it (org.kde.kwalletd5, interface
// org.kde.KWallet), on the bus of DBUS_SESSION_BUS_ADDRESS: one wallet whose passwords live in
// memory. Every call is printed as one line on standard output without the password; "ready"
// once the name is owned.
//
// Options: --never-open   never answer "open", as a wallet waiting to be unlocked does

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Wallet : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWallet")

public:
    explicit Wallet(bool neverOpen)
        : _neverOpen(neverOpen)
    {
    }

public slots:
    QString networkWallet() { return QStringLiteral("kdewallet"); }

    int open(const QString &wallet, qlonglong, const QString &appId)
    {
        say(QStringLiteral("open %1 for %2").arg(wallet, appId));
        if (_neverOpen)
            setDelayedReply(true);
        return 1;
    }

    // 0: no entry, 1: a password.
    int entryType(int, const QString &folder, const QString &key, const QString &)
    {
        say(QStringLiteral("entryType %1/%2").arg(folder, key));
        return _passwords.contains(folder + u'/' + key) ? 1 : 0;
    }

    QString readPassword(int, const QString &folder, const QString &key, const QString &)
    {
        say(QStringLiteral("readPassword %1/%2").arg(folder, key));
        return _passwords.value(folder + u'/' + key);
    }

    int writePassword(int, const QString &folder, const QString &key, const QString &value, const QString &)
    {
        say(QStringLiteral("writePassword %1/%2").arg(folder, key));
        _passwords.insert(folder + u'/' + key, value);
        return 0;
    }

private:
    bool _neverOpen;
    QHash<QString, QString> _passwords;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Wallet wallet(app.arguments().contains(QStringLiteral("--never-open")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/modules/kwalletd5"), &wallet, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.kde.kwalletd5"))) {
        std::fprintf(stderr, "cannot register on the session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "fake_kwallet.moc"
