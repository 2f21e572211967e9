/*
 * Runs a two-way proof of a shared key with the program on the port. The key comes from a file
 * chosen by port, the host's proof over a fresh nonce goes out, and the returned code counts only
 * once the core's proof over key, nonce and code matches. Each failure leaves the stored token as
 * it was.
 */
#include <QJsonObject>

#include <cstdlib>

#include "common/session_key_file.h"
#include "common/session_proof.h"
#include "common/wipe_secret.h"
#include "service/answers.h"
#include "service/loopback.h"
#include "service/session_folder.h"

namespace {

// The bytes as text for Qt; the intermediate digits wipe themselves.
QString hexText(Bytes bytes) {
    return QString::fromLatin1(PLToSecretHex(bytes).text());
}

}  // namespace

std::optional<SecretText> LoopbackClient::requestCode(QString* reason) {
    const std::optional<QString> folder = PLSessionFolderPath(reason);
    if (!folder) return std::nullopt;
    std::string why;
    const std::optional<Secret> key = readSessionKey(folder->toStdString(), port_, &why);
    if (!key) {
        *reason = QString::fromStdString(why);
        return std::nullopt;
    }

    Secret nonce{};
    ::arc4random_buf(nonce.data(), nonce.size());
    const Proof hostProof = PLHostProof(*key, nonce);
    const QJsonObject body{{QStringLiteral("nonce"), hexText(nonce)},
                           {QStringLiteral("proof"), hexText(hostProof)}};
    // Stays 0 when nothing answers, so the refusal below then reads "status 0".
    int64_t status = 0;
    const std::optional<QJsonObject> answer =
        requestJSON(QStringLiteral("POST"), QStringLiteral("/session/code"), body, false, &status, nullptr);

    const std::optional<PLCodeAnswer> codeAnswer = PLReadCodeAnswer(answer);
    if (status != 200 || !codeAnswer) {
        *reason = QStringLiteral("the session handshake was refused (status %1)").arg(status);
        return std::nullopt;
    }
    if (!PLSameBytes(PLCoreProof(*key, nonce, codeAnswer->code), codeAnswer->proof)) {
        *reason = QStringLiteral("the program on the port could not prove it is this account's Pelmora Core");
        return std::nullopt;
    }
    // The token is the key itself in hex, so it is stored only now that the core has proved the
    // key.
    sessionToken_.set(PLToSecretHex(*key));
    return SecretText(hexText(codeAnswer->code));
}
