// The host's health probe, the session handshake that hands out a code, and the page's sign-in with it.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/session_contract.h"
#include "service.h"
#include "service_answers.h"

namespace {

using Bytes = std::span<const unsigned char>;
using Proof = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

Bytes label(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// HMAC-SHA-256 under the key over the parts, each preceded by its length as 4 big-endian bytes.
Proof proofOver(const SessionKey& key, std::initializer_list<Bytes> parts) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    for (const Bytes part : parts) {
        const auto size = static_cast<uint32_t>(part.size());
        const unsigned char length[4] = {
            static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
        crypto_auth_hmacsha256_update(&state, length, sizeof(length));
        crypto_auth_hmacsha256_update(&state, part.data(), part.size());
    }
    Proof proof{};
    crypto_auth_hmacsha256_final(&state, proof.data());
    sodium_memzero(&state, sizeof(state));
    return proof;
}

template <size_t N>
std::string toHex(const std::array<unsigned char, N>& bytes) {
    std::array<char, 2 * N + 1> text{};
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    return {text.data(), 2 * N};
}

std::optional<Secret> hexMember(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString()) return std::nullopt;
    return secretFromHex(value.toString().toStdString());
}

}  // namespace

void CoreService::health(httplib::Response& response) const {
    answer(response, 200,
           {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("os_version"), QStringLiteral(PELMORA_VERSION)},
            {QStringLiteral("localhost_only"), true}});
}

void CoreService::sessionCode(const httplib::Request& request, httplib::Response& response) {
    const std::optional<QJsonObject> body = jsonObject(request.body);
    const std::optional<Secret> nonce = body ? hexMember(*body, "nonce") : std::nullopt;
    const std::optional<Secret> hostProof = body ? hexMember(*body, "proof") : std::nullopt;
    if (!nonce || !hostProof) {
        log_.refusal("refused a session request that is not a handshake");
        refuse(response, 401, "no-session", "not a session handshake");
        return;
    }
    const Proof expected = proofOver(key_, {label({kHostProofLabel, sizeof(kHostProofLabel) - 1}), *nonce});
    if (sodium_memcmp(expected.data(), hostProof->data(), expected.size()) != 0) {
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
    const Proof coreProof =
        proofOver(key_, {label({kCoreProofLabel, sizeof(kCoreProofLabel) - 1}), *nonce, code});
    codes_.remember(code);
    log_.write("handed out a session code");
    answer(response, 200,
           {{QStringLiteral("code"), QString::fromStdString(toHex(code))},
            {QStringLiteral("proof"), QString::fromStdString(toHex(coreProof))}});
    sodium_memzero(code.data(), code.size());
}

void CoreService::redeem(const httplib::Request& request, httplib::Response& response) {
    const std::optional<QJsonObject> body = jsonObject(request.body);
    const std::optional<Secret> code = body ? hexMember(*body, "code") : std::nullopt;
    if (!code || !codes_.redeem(*code)) {
        log_.refusal("refused a session code that is unknown, used or expired");
        refuse(response, 401, "bad-code", "this session code is unknown, used or expired");
        return;
    }
    Secret cookie = sessions_.open();
    // For the life of this core only: no Max-Age, and the page cannot read it.
    response.set_header("Set-Cookie",
                        cookieName_ + "=" + toHex(cookie) + "; Path=/; HttpOnly; SameSite=Strict");
    sodium_memzero(cookie.data(), cookie.size());
    log_.write("opened a Control Center session");
    answer(response, 200, {{QStringLiteral("signed_in"), true}});
}
