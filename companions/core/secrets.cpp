#include "secrets.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr size_t kMostCodes = 256;
constexpr size_t kMostNonces = 4096;
constexpr size_t kMostSessions = 64;

// Whether held contains secret, comparing with every element in constant time.
template <typename Container, typename Project>
auto findSecret(Container& held, const Secret& secret, Project project) {
    auto match = held.end();
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (sodium_memcmp(project(*it).data(), secret.data(), secret.size()) == 0) match = it;
    }
    return match;
}

}  // namespace

Proof handshakeProof(const SessionKey& key, std::initializer_list<Bytes> parts) {
    static_assert(sizeof(Proof) == crypto_auth_hmacsha256_BYTES);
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

std::optional<Secret> secretFromHex(std::string_view text) {
    if (text.size() != static_cast<size_t>(kSessionKeyDigits)) return std::nullopt;
    Secret bytes{};
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
        length != bytes.size() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return bytes;
}

void CodeStore::remember(const Secret& code) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(codes_, [now](const Held& held) { return held.expiry <= now; });
    if (codes_.size() >= kMostCodes) codes_.pop_front();
    codes_.push_back({code, now + lifetime_});
}

bool CodeStore::redeem(const Secret& code) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(codes_, [now](const Held& held) { return held.expiry <= now; });
    const auto match = findSecret(codes_, code, [](const Held& held) -> const Secret& { return held.code; });
    if (match == codes_.end()) return false;
    sodium_memzero(match->code.data(), match->code.size());
    codes_.erase(match);
    return true;
}

bool NonceMemory::acceptOnce(const Secret& nonce) {
    std::lock_guard lock(mutex_);
    if (findSecret(accepted_, nonce, [](const Secret& held) -> const Secret& { return held; }) !=
        accepted_.end()) {
        return false;
    }
    if (accepted_.size() >= kMostNonces) accepted_.pop_front();
    accepted_.push_back(nonce);
    return true;
}

Secret SessionStore::open() {
    Secret cookie{};
    randombytes_buf(cookie.data(), cookie.size());
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= kMostSessions) sessions_.pop_front();
    sessions_.push_back(cookie);
    return cookie;
}

bool SessionStore::isOpen(const Secret& cookie) const {
    std::lock_guard lock(mutex_);
    return findSecret(sessions_, cookie, [](const Secret& held) -> const Secret& { return held; }) !=
           sessions_.end();
}
