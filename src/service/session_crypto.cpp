/*
 * Turns session keys into hex and back, frames and authenticates messages, and wipes secrets from
 * memory. A list of parts goes through PLMessage first and the framed bytes then go to PLHmac, so
 * the code covers where each part ends as well as its content.
 */
#include "service/session_crypto.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <string.h>

#include "common/session_contract.h"

namespace {

// Compares UTF-16 units with ASCII ranges only, so digits of other scripts give -1 too.
int nibble(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

}  // namespace

QString PLToHex(QByteArrayView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Written straight into the result: no intermediate copy of a key is left behind unwiped.
    QString text(bytes.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and index before the table.
        // 0xa7 gives 'a' from the high half, then '7'.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = QLatin1Char(kDigits[byte >> 4]);
        text[2 * i + 1] = QLatin1Char(kDigits[byte & 0x0f]);
    }
    return text;
}

std::optional<QByteArray> PLFromHex(QStringView text) {
    // Checked first, since the loop reads two digits per byte without further bounds checks.
    if (text.size() != kSessionKeyDigits) return std::nullopt;
    QByteArray bytes(kSessionKeySize, Qt::Uninitialized);
    for (int i = 0; i < kSessionKeySize; ++i) {
        const int high = nibble(text[2 * qsizetype{i}]);
        const int low = nibble(text[2 * qsizetype{i} + 1]);
        if (high < 0 || low < 0) {
            // The bytes decoded so far may be part of a key, so they are zeroed before the buffer
            // is released.
            wipeSecret(bytes);
            return std::nullopt;
        }
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

QByteArray PLHmac(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray PLMessage(const QList<QByteArray>& parts) {
    QByteArray message;
    for (const QByteArray& part : parts) {
        // A part of 300 bytes is preceded by 00 00 01 2c, and an empty one still adds four zero
        // bytes.
        const quint32 length = qToBigEndian(static_cast<quint32>(part.size()));
        message.append(reinterpret_cast<const char*>(&length), sizeof(length));
        message.append(part);
    }
    return message;
}

// Text in read-only storage (a literal) has no allocation of its own: it is no secret and cannot be
// written.
void wipeSecret(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable()) {
        ::explicit_bzero(const_cast<char*>(bytes.constData()), bytes.size());
    }
}

// size() counts UTF-16 units, so it is scaled to bytes: 64 hex digits take 128.
void wipeSecret(QString& text) {
    if (!text.isEmpty() && text.data_ptr().isMutable()) {
        ::explicit_bzero(const_cast<QChar*>(text.constData()), text.size() * sizeof(QChar));
    }
}
