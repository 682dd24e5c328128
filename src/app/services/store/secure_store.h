#pragma once

#include "platform/atomic_file.h"
#include "platform/secret_key_provider.h"
#include "services/store/refusal_log.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace beamup {

// The application's secrets (tokens, stream keys, camera passwords, the signed-in account) by
// key, in one file of the application-support folder, "secrets.bin", encrypted and authenticated
// with libsodium's secretbox under a 32-byte key that a key provider holds. No operation raises:
// a failure is logged with tag "secure" (the key and the kind of error, never a value), unless
// the caller of a write or a removal logs it itself (`RefusalLog`); a read then gives none, and a
// write or a removal gives an error with a sentence for the user, so a caller can tell that
// nothing was stored. Values of secret keys (`isSecret`) read or written are masked in the log
// from then on.
//
// All values live in one map, loaded on first use and saved whole on each change, one operation
// at a time, so callers that write at the same time lose nothing. When the file exists but its
// key can't be had, no new key is made and the file is never overwritten: reads give none and
// writes fail. A file that fails authentication is renamed aside before a write replaces it.
// While the store can't keep secrets, `problem` says why.
class SecureStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char *kFileName = "secrets.bin";

    // The application's store: its file in the application-support folder, its key in the
    // keyring when one answers, else in a key file beside the secrets.
    explicit SecureStore(QObject *parent = nullptr);
    // A store of `folder` whose key comes from `providers`: a new file takes the first that
    // answers; an existing file asks the one its header names.
    SecureStore(QString folder, std::vector<std::unique_ptr<SecretKeyProvider>> providers, QObject *parent = nullptr);
    // Operations still waiting for their turn end here: carried out when the key is at hand,
    // failed otherwise. The values held in memory are wiped.
    ~SecureStore() override;

    // The stored text, or none when the key is absent or the read failed.
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key);
    // Stores the text under the key, replacing an earlier value; an error when it was not stored.
    QCoro::Task<Result<void>> write(QString key, QString value, RefusalLog refusals = RefusalLog::byStore);
    // Removes the key; removing an absent key is no error. An error when the key may still be
    // stored.
    QCoro::Task<Result<void>> remove(QString key, RefusalLog refusals = RefusalLog::byStore);

    // Whether the values of this key are secrets, masked in the log: everything but the names,
    // addresses, times and ids that the destinations keep beside their secrets.
    [[nodiscard]] static bool isSecret(const QString &key);

    // Why secrets can't be read or saved now, in a sentence for the user; none while all is well.
    [[nodiscard]] std::optional<QString> problem() const;

    [[nodiscard]] QString filePath() const;

signals:
    void problemChanged();

private:
    enum class State {
        unloaded,
        // No file yet: nothing stored, no key chosen.
        fresh,
        // The file is loaded and its key is known.
        open,
        // The file exists but can't be used now (key unavailable, file unreadable, newer
        // version): nothing is written over it.
        blocked,
        // The file is damaged (fails authentication, not our format): kept aside on next write.
        damaged,
    };

    // The right of one operation to run; the next waiting operation runs when it ends.
    class Turn {
    public:
        explicit Turn(SecureStore *store) : _store(store) {}
        Turn(Turn &&other) noexcept : _store(std::exchange(other._store, nullptr)) {}
        Turn &operator=(Turn &&) = delete;
        ~Turn()
        {
            if (_store)
                _store->_endTurn();
        }

    private:
        QPointer<SecureStore> _store;
    };
    // Awaited by each operation: resumes once the operations called before it have ended.
    struct TurnAwaiter {
        SecureStore *store;
        [[nodiscard]] bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting) const;
        [[nodiscard]] Turn await_resume() const noexcept { return Turn(store); }
    };
    [[nodiscard]] TurnAwaiter _takeTurn() { return TurnAwaiter{this}; }
    void _endTurn();
    void _passTurn();
    // While the store is being destroyed: an operation whose turn came needs a key lookup, which
    // can't be waited for any more.
    [[nodiscard]] bool _tooLateFor() const;

    // Reads the file once, on the first operation.
    [[nodiscard]] QCoro::Task<> _load();
    // Enters the blocked or damaged state: `sentence` for the user, `detail` for the log.
    void _block(State state, QString sentence, QString detail);
    void _setSaveProblem(std::optional<AppError> problem);
    [[nodiscard]] QCoro::Task<Result<void>> _prepareWrite();
    [[nodiscard]] QCoro::Task<Result<void>> _chooseKey();
    [[nodiscard]] Result<void> _setAside();
    [[nodiscard]] Result<void> _save(const QMap<QString, QString> &values);
    // The error of a save that failed, also kept as the store's problem until a save succeeds.
    [[nodiscard]] std::unexpected<AppError> _saveFailed(const QString &detail, AtomicFile::Refusal refusal);
    [[nodiscard]] SecretKeyProvider *_provider(KeyHolder holder) const;

    QString _folder;
    std::vector<std::unique_ptr<SecretKeyProvider>> _providers;
    State _state = State::unloaded;
    // Why the file can't be used, while blocked or damaged.
    AppError _problem;
    // Why the last save failed, until one succeeds.
    std::optional<AppError> _saveProblem;
    QMap<QString, QString> _values;
    SecretKey _key;
    KeyHolder _holder = KeyHolder::keyFile;
    bool _busy = false;
    // The destructor runs: turns are handed out by it, at once.
    bool _closing = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace beamup
