#pragma once

// What the host and Pelmora Core must agree on for the session handshake. Plain C++, so the core can
// include it without the host's libraries.

// The session folder below the home folder; the same on every system.
inline constexpr char kSessionFolder[] = "Library/Application Support/com.pelmora.Pelmora";
// The key file in that folder is the prefix, the port in decimal, then the suffix.
inline constexpr char kSessionKeyPrefix[] = "ui-session-";
inline constexpr char kSessionKeySuffix[] = ".key";
// A key file larger than this is not the core's.
inline constexpr int kSessionKeyFileMax = 256;
inline constexpr int kSessionKeySize = 32;
inline constexpr int kSessionKeyDigits = 2 * kSessionKeySize;

// The two proof labels, 37 bytes each, used without their terminators.
inline constexpr char kHostProofLabel[] = "Pelmora session handshake: host proof";
inline constexpr char kCoreProofLabel[] = "Pelmora session handshake: core proof";
static_assert(sizeof(kHostProofLabel) == 38 && sizeof(kCoreProofLabel) == 38);
