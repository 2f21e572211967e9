#pragma once

#include <string>
#include <string_view>

// Write access as the provisioning command records it and the core reads it: the account it was set up
// for and the Argon2id hash string of its passphrase.
struct CredentialRecord {
    std::string account;
    std::string hash;
};

// The file's name in its folder, which is private to the account.
inline constexpr char kCredentialFileName[] = "write-access";
// Beside it, the core's count of wrong passphrases in a row; a new credential starts the count afresh.
inline constexpr char kWrongPassphrasesFileName[] = "write-access-failures";
std::string credentialFolder(const std::string& dataFolder);
std::string credentialPath(const std::string& dataFolder);
// The account name that the credential is kept under: the login name of the account that runs Pelmora;
// empty when the system cannot tell.
std::string credentialAccount();

// Whether text is an Argon2id hash string that libsodium can verify against.
bool isArgon2idHash(const std::string& text);
// The file's bytes: "pelmora-write-access 1", "account=NAME" and "hash=HASH", each line ending in "\n".
std::string credentialRecordText(const CredentialRecord& record);
// What names one stored credential to the user: the first 16 hex digits of the SHA-256 of its file's
// bytes. New with every credential (its salt is new), and telling nothing of the passphrase.
std::string credentialFingerprint(std::string_view recordText);
// Reads exactly that form back, with a non-empty account and an Argon2id hash.
bool parseCredentialRecord(std::string_view text, CredentialRecord* record);
