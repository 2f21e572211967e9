#include "common/session_proof.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

namespace {

// A view without a copy: the text must outlive it.
Bytes label(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Sized whole before it is written, into a plain buffer or a secret's.
template <typename Buffer>
Buffer framed(std::initializer_list<Bytes> parts) {
    size_t total = 0;
    for (const Bytes part : parts) total += 4 + part.size();
    Buffer message;
    message.resize(total);
    unsigned char* next = message.data();
    for (const Bytes part : parts) {
        const auto size = static_cast<uint32_t>(part.size());
        for (const int shift : {24, 16, 8, 0}) *next++ = static_cast<unsigned char>(size >> shift);
        next = std::copy(part.begin(), part.end(), next);
    }
    return message;
}

// The HMAC of the framed parts; the framed copy may hold a code, so it is a secret's buffer.
Proof proofOver(Bytes key, std::initializer_list<Bytes> parts) {
    const SecretBytes message = framed<SecretBytes>(parts);
    return PLHmac(key, message);
}

// Written straight into the result, a string or a secret's buffer: no intermediate copy is left behind.
template <typename Text>
Text hexOf(Bytes bytes) {
    Text text;
    text.resize(2 * bytes.size() + 1);
    sodium_bin2hex(reinterpret_cast<char*>(text.data()), text.size(), bytes.data(), bytes.size());
    text.resize(2 * bytes.size());
    return text;
}

}  // namespace

std::string PLToHex(Bytes bytes) {
    return hexOf<std::string>(bytes);
}

SecretBytes PLToSecretHex(Bytes bytes) {
    return hexOf<SecretBytes>(bytes);
}

std::optional<Secret> PLFromHex(std::string_view text) {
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

Proof PLHmac(Bytes key, Bytes message) {
    static_assert(sizeof(Proof) == crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    Proof proof{};
    crypto_auth_hmacsha256_final(&state, proof.data());
    // The state is libsodium's, derived from the key.
    wipeSecret(state);
    return proof;
}

std::vector<unsigned char> PLMessage(std::initializer_list<Bytes> parts) {
    return framed<std::vector<unsigned char>>(parts);
}

bool PLSameBytes(Bytes expected, Bytes received) {
    // The sizes must match first, as sodium_memcmp reads the same count from both.
    return expected.size() == received.size() &&
           sodium_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

Proof PLHostProof(Bytes key, Bytes nonce) {
    return proofOver(key, {label({kHostProofLabel, sizeof(kHostProofLabel) - 1}), nonce});
}

Proof PLCoreProof(Bytes key, Bytes nonce, Bytes code) {
    // The label differs from the host's, so a host proof sent back does not pass as the core's.
    return proofOver(key, {label({kCoreProofLabel, sizeof(kCoreProofLabel) - 1}), nonce, code});
}
