/*
 * Keeps the secrets-file key in the desktop keyring through QtKeychain jobs. Each method makes a
 * job and hands it to `finishes`, which sets the shared options and the entry name, starts the job
 * and waits for its finished signal up to the time limit; the job's error is then turned into a
 * Result. The key is stored as Base64 text. When reading, a missing entry or a stored value of the
 * wrong size counts as no key, while a timeout or any other keyring error is a failure.
 */
#include "platform/keyring_key_provider.h"

#include "core/log.h"
#include "core/next_signal.h"

#include <qt6keychain/keychain.h>

namespace beamup {

namespace {

// The service and entry names the key is stored under; reading and writing must use the same pair.
const QString kService = QStringLiteral("com.skelbrook.Beamup");
const QString kEntry = QStringLiteral("secrets-key");

// Turns each QtKeychain error into a short kind for the AppError. The return after the switch
// covers any value the cases don't list.
QString errorKind(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return QStringLiteral("no error");
    case QKeychain::EntryNotFound: return QStringLiteral("no entry");
    case QKeychain::CouldNotDeleteEntry: return QStringLiteral("entry cannot be deleted");
    case QKeychain::AccessDeniedByUser: return QStringLiteral("access denied by the user");
    case QKeychain::AccessDenied: return QStringLiteral("access denied (locked?)");
    case QKeychain::NoBackendAvailable: return QStringLiteral("no keyring available");
    case QKeychain::NotImplemented: return QStringLiteral("not implemented");
    case QKeychain::OtherError: return QStringLiteral("keyring error");
    }
    return QStringLiteral("keyring error");
}

AppError failure(const QKeychain::Job &job)
{
    // The job's own message becomes the detail only when it says something.
    return AppError{errorKind(job.error()), job.errorString().isEmpty() ? std::nullopt : std::optional(job.errorString())};
}

// Starts the job and waits for it within the time limit; false when it did not finish in time.
// The job deletes itself when it finishes, also after the wait was given up.
QCoro::Task<bool> finishes(QKeychain::Job *job, std::chrono::milliseconds timeLimit)
{
    // A wait given up at the time limit drops the pointer, so the job has to free itself. With the
    // insecure fallback off, QtKeychain never stores the key outside a keyring.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(kEntry);
    job->start();
    // An empty result means the time limit passed before `finished` came.
    const auto done = co_await nextSignal(job, &QKeychain::Job::finished, timeLimit);
    co_return done.has_value();
}

} // namespace

KeyringKeyProvider::KeyringKeyProvider(std::chrono::milliseconds timeLimit)
    : _timeLimit(timeLimit)
{
}

QCoro::Task<Result<std::optional<SecretKey>>> KeyringKeyProvider::key()
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    if (!co_await finishes(job, _timeLimit))
        co_return Err::of(QStringLiteral("the keyring did not answer in time"));
    // The job is still alive: it is deleted later, after its signal.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::optional<SecretKey>();
    if (job->error() != QKeychain::NoError)
        co_return std::unexpected(failure(*job));
    // The text is read back as Latin-1 Base64, the same form `createKey` writes.
    SecretKey key(QByteArray::fromBase64(job->textData().toLatin1()));
    // A stored value that doesn't decode to a key of the right size reads as no key, not as an
    // error.
    if (!key.isValid()) {
        Log::w(QStringLiteral("secure"), QStringLiteral("the keyring's key has the wrong size"));
        co_return std::optional<SecretKey>();
    }
    co_return std::optional<SecretKey>(std::move(key));
}

QCoro::Task<Result<SecretKey>> KeyringKeyProvider::createKey()
{
    // The key is made first but handed out only once the keyring reports a clean write.
    SecretKey key = SecretKey::random();
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setTextData(QString::fromLatin1(key.toBase64()));
    const bool done = co_await finishes(job, _timeLimit);
    if (done && job->error() == QKeychain::NoError)
        co_return key;
    // After a timeout the job has not finished, so its error says nothing yet; that is why `done`
    // is checked before the error.
    if (!done)
        co_return Err::of(QStringLiteral("the keyring did not answer in time"));
    co_return std::unexpected(failure(*job));
}

} // namespace beamup
