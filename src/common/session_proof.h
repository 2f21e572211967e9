#pragma once

// The session handshake's proof as the host, Pelmora Core and the tests' stand-in core all compute it:
// the framing, HMAC-SHA-256, the hex form and the comparison. Plain C++ over libsodium.

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_bytes.h"
#include "common/session_contract.h"

using Bytes = std::span<const unsigned char>;
// 32 random bytes: the session key, a handshake nonce, a session code or a page session's cookie.
using Secret = SecretArray<kSessionKeySize>;
// An HMAC-SHA-256.
using Proof = std::array<unsigned char, 32>;

// Two lower-case hex digits per byte, with room for one character more (a line end).
std::string PLToHex(Bytes bytes);
// The same digits, of a secret's bytes.
SecretBytes PLToSecretHex(Bytes bytes);
// The 32 bytes that exactly 64 hex digits (either case) stand for; none for any other text.
std::optional<Secret> PLFromHex(std::string_view text);
// HMAC-SHA-256 of message under key, a key of any length.
Proof PLHmac(Bytes key, Bytes message);
// Each part preceded by its length as 4 bytes, big-endian, so no two lists frame to the same bytes.
std::vector<unsigned char> PLMessage(std::initializer_list<Bytes> parts);
// Whether the two are the same bytes, in a time that tells nothing of where they differ.
bool PLSameBytes(Bytes expected, Bytes received);

// What the host sends to show it holds the key: the HMAC of the framed host-proof label and nonce.
Proof PLHostProof(Bytes key, Bytes nonce);
// What the core answers with: the HMAC of the framed core-proof label, the same nonce and the code.
Proof PLCoreProof(Bytes key, Bytes nonce, Bytes code);
