// The secrets file as an earlier run, another version or a damaged disk left it. An input that
// begins with the file's mark is the file as it is; any other is sealed with the store's key
// behind a good header, so that what the store reads after opening it is the input.

#include "fuzz_target.h"
#include "worst_inputs.h"

#include "platform/secret_key_provider.h"
#include "services/store/secure_store.h"
#include "finished.h"

#include <QFile>
#include <QTemporaryDir>

#include <sodium.h>

namespace beamup::fuzz {

namespace {

const QByteArray kKey(SecretKey::kBytes, '\x5a');
const QByteArray kHeader("BMSC\x01\x01", 6);

class FixedKey final : public SecretKeyProvider {
public:
    [[nodiscard]] KeyHolder holder() const override { return KeyHolder::keyFile; }
    [[nodiscard]] QString name() const override { return QStringLiteral("key file"); }
    [[nodiscard]] QCoro::Task<Result<std::optional<SecretKey>>> key() override
    {
        co_return std::optional<SecretKey>(SecretKey(kKey));
    }
    [[nodiscard]] QCoro::Task<Result<SecretKey>> createKey() override { co_return SecretKey(kKey); }
};

QByteArray sealed(QByteArrayView content)
{
    if (content.startsWith(kHeader.first(4)))
        return content.toByteArray();
    const QByteArray plain = kHeader + content.toByteArray();
    const QByteArray nonce(crypto_secretbox_NONCEBYTES, '\x01');
    QByteArray box(plain.size() + crypto_secretbox_MACBYTES, Qt::Uninitialized);
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(box.data()),
                          reinterpret_cast<const unsigned char *>(plain.constData()), quint64(plain.size()),
                          reinterpret_cast<const unsigned char *>(nonce.constData()),
                          reinterpret_cast<const unsigned char *>(kKey.constData()));
    return kHeader + nonce + box;
}

void run(QByteArrayView input)
{
    const QTemporaryDir folder;
    QFile file(folder.filePath(QString::fromLatin1(SecureStore::kFileName)));
    const QByteArray bytes = sealed(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("the secrets file can't be written");
    file.close();
    std::vector<std::unique_ptr<SecretKeyProvider>> providers;
    providers.push_back(std::make_unique<FixedKey>());
    SecureStore store(folder.path(), std::move(providers));
    (void)finished(store.read(QStringLiteral("youtube.refresh")));
    (void)store.problem();
}

QList<QByteArray> seeds()
{
    return {R"({"youtube.refresh":"1//0g-refresh","twitch_api.access":"abc","account.session":"{\"uid\":\"u1\"}"})",
            "{}", R"({"a":1})", "[]", QByteArray("BMSC\x02\x01", 6) + QByteArray(60, '\0'),
            QByteArray("BMSC\x01\x07", 6) + QByteArray(60, '\0')};
}

// Many secrets, each under a key of its own.
QByteArray manySecrets(qsizetype size)
{
    QByteArray object = "{";
    for (int i = 0; object.size() < size; ++i)
        object += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":\"1//0g-refresh-token\"";
    return object + '}';
}

const FuzzRegistration registration{{.name = QStringLiteral("secrets_file"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("many secrets"),
                                                 .make = manySecrets,
                                                 .budget = Budget{.size = kLargestInput, .aim = kUiFrameAim}}},
                                     .aim = kUiFrameAim}};

} // namespace

} // namespace beamup::fuzz
