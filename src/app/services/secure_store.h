#pragma once

#include "platform/secret_key_provider.h"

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
// a failure is logged with tag "secure" (the key and the kind of error, never a value) and the
// caller goes on as if the value were absent or the write had happened. Every value read or
// written is masked in the log from then on.
//
// All values live in one map, loaded on first use and saved whole on each change, one operation
// at a time, so callers that write at the same time lose nothing. When the file exists but its
// key can't be had, no new key is made and the file is never overwritten: reads give none and
// writes fail. A file that fails authentication is renamed aside before a write replaces it.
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
    ~SecureStore() override;

    // The stored text, or none when the key is absent or the read failed.
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key);
    // Stores the text under the key, replacing an earlier value.
    QCoro::Task<> write(QString key, QString value);
    // Removes the key; removing an absent key is no error.
    QCoro::Task<> remove(QString key);

    [[nodiscard]] QString filePath() const;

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

    // Reads the file once, on the first operation.
    [[nodiscard]] QCoro::Task<> _load();
    // Enters the blocked or damaged state for this reason.
    void _block(State state, QString problem, std::optional<QString> detail = std::nullopt);
    [[nodiscard]] QCoro::Task<Result<void>> _prepareWrite();
    [[nodiscard]] QCoro::Task<Result<void>> _chooseKey();
    [[nodiscard]] Result<void> _setAside();
    [[nodiscard]] Result<void> _save(const QMap<QString, QString> &values);
    [[nodiscard]] SecretKeyProvider *_provider(KeyHolder holder) const;

    QString _folder;
    std::vector<std::unique_ptr<SecretKeyProvider>> _providers;
    State _state = State::unloaded;
    // Why the file can't be used, while blocked or damaged.
    AppError _problem;
    QMap<QString, QString> _values;
    SecretKey _key;
    KeyHolder _holder = KeyHolder::keyFile;
    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace beamup
