#include <QJsonObject>
#include <QScopeGuard>

#include <cstdlib>

#include "common/session_contract.h"
#include "service/loopback.h"
#include "service/answers.h"
#include "service/session_crypto.h"
#include "service/session_key.h"

namespace {

QByteArray label(const char (&text)[38]) {
    return QByteArray(text, sizeof(text) - 1);
}

// Takes the same time whichever bytes differ: no early exit.
bool sameBytes(const QByteArray& expected, const QByteArray& received) {
    if (expected.size() != received.size()) return false;
    volatile unsigned char total = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        total = total | static_cast<unsigned char>(expected[i] ^ received[i]);
    }
    return total == 0;
}

}  // namespace

std::optional<QString> LoopbackClient::requestCode(QString* reason) {
    std::optional<QByteArray> readKey = readSessionKey(port_, reason);
    if (!readKey) return std::nullopt;
    QByteArray key = std::move(*readKey);
    const auto wipeKey = qScopeGuard([&key] { wipeSecret(key); });

    QByteArray nonce(kSessionKeySize, Qt::Uninitialized);
    ::arc4random_buf(nonce.data(), static_cast<size_t>(nonce.size()));
    const QByteArray hostProof = PLHmac(key, PLMessage({label(kHostProofLabel), nonce}));
    const QJsonObject body{{QStringLiteral("nonce"), PLToHex(nonce)},
                           {QStringLiteral("proof"), PLToHex(hostProof)}};
    int64_t status = 0;
    const std::optional<QJsonObject> answer =
        requestJSON(QStringLiteral("POST"), QStringLiteral("/session/code"), body, false, &status, nullptr);

    const std::optional<PLCodeAnswer> codeAnswer = PLReadCodeAnswer(answer);
    if (status != 200 || !codeAnswer) {
        *reason = QStringLiteral("the session handshake was refused (status %1)").arg(status);
        return std::nullopt;
    }
    const QByteArray expected = PLHmac(key, PLMessage({label(kCoreProofLabel), nonce, codeAnswer->code}));
    if (!sameBytes(expected, codeAnswer->proof)) {
        *reason = QStringLiteral("the program on the port could not prove it is this account's Pelmora Core");
        return std::nullopt;
    }
    sessionToken_.set(PLToHex(key));
    return PLToHex(codeAnswer->code);
}
