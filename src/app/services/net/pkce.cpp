/*
 * Makes PKCE values: random Base64url text from the system's random source, and the S256
 * challenge, a SHA-256 hash of a verifier's Latin-1 bytes.
 */
#include "services/net/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace beamup {

QString randomText(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    // bounded(256) gives each byte a value from 0 to 255, so every byte value is possible.
    for (char &byte : data)
        byte = static_cast<char>(random->bounded(256));
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString pkceChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace beamup
