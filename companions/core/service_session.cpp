// The host's health probe, the session handshake that hands out a code, and the page's sign-in with it.
#include <sodium.h>

#include "common/session_proof.h"
#include "service.h"
#include "service_answers.h"

namespace {

// A missing member, one that is not a string and text that PLFromHex yields nothing for all come
// back as nullopt, so callers have one case to refuse.
std::optional<Secret> hexMember(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString()) return std::nullopt;
    return PLFromHex(value.toString().toStdString());
}

}  // namespace

// PLIsOwnHealth, on the host's side, wants exactly these three values, os_version included, so a
// change here must be matched there.
void CoreService::health(Response& response) const {
    answer(response, 200,
           {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("os_version"), QStringLiteral(PELMORA_VERSION)},
            {QStringLiteral("localhost_only"), true}});
}

void CoreService::sessionCode(const Request& request, Response& response) {
    const std::optional<QJsonObject> body = jsonObject(request.body());
    const std::optional<Secret> nonce = body ? hexMember(*body, "nonce") : std::nullopt;
    const std::optional<Secret> hostProof = body ? hexMember(*body, "proof") : std::nullopt;
    if (!nonce || !hostProof) {
        log_.refusal("refused a session request that is not a handshake");
        refuse(response, 401, "no-session", "not a session handshake");
        return;
    }
    if (!PLSameBytes(PLHostProof(key_, *nonce), *hostProof)) {
        log_.refusal("refused a session request whose proof does not match the session key");
        refuse(response, 401, "no-session", "the proof does not match this account's session key");
        return;
    }
    // Checked once the proof holds, so that only the key's holder can fill this memory.
    if (!nonces_.acceptOnce(*nonce)) {
        log_.refusal("refused a handshake that was used before");
        refuse(response, 401, "no-session", "this handshake was used before");
        return;
    }
    Secret code{};
    randombytes_buf(code.data(), code.size());
    const Proof coreProof = PLCoreProof(key_, *nonce, code);
    // Handed out in the order of the openings, whose last tab is the one in use.
    codes_.remember(code, sessions_.nextTurn());
    log_.write("handed out a session code");
    answer(response, 200,
           {{QStringLiteral("code"), QString::fromLatin1(PLToSecretHex(code).text())},
            {QStringLiteral("proof"), QString::fromStdString(PLToHex(coreProof))}});
}

void CoreService::redeem(const Request& request, Response& response) {
    const std::optional<QJsonObject> body = jsonObject(request.body());
    const std::optional<Secret> code = body ? hexMember(*body, "code") : std::nullopt;
    const std::optional<Turn> turn = code ? codes_.redeem(*code) : std::nullopt;
    if (!turn) {
        log_.refusal("refused a session code that is unknown, used or expired");
        refuse(response, 401, "bad-code", "this session code is unknown, used or expired");
        return;
    }
    // Optional, as the status takes it.
    std::optional<Secret> session = sessions_.open(*turn);
    const SecretBytes sessionText = PLToSecretHex(*session);
    // The page's script keeps the session in its tab and sends it as a header, which no other tab or
    // port receives.
    log_.write("opened a Control Center session");
    // With the status as this session sees it, so that the page shows it without asking again.
    QJsonObject signedIn = statusFor(session);
    signedIn.insert(QStringLiteral("signed_in"), true);
    signedIn.insert(QStringLiteral("session"), QString::fromLatin1(sessionText.text()));
    answer(response, 200, signedIn);
}

void CoreService::resume(const Request& request, Response& response) {
    // Admitted only with an open session of the page's, which this takes back into use.
    const std::optional<Secret> session = PLFromHex(request[kPageSessionHeader]);
    if (!session || !sessions_.takeTurn(*session)) {
        refuse(response, 401, "no-session", "this request needs a Control Center session");
        return;
    }
    answer(response, 200, {{QStringLiteral("in_use"), true}});
}
