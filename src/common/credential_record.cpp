/*
 * Turns a credential record into its three-line text and back, and derives the paths, account name
 * and fingerprint that go with it. Writer and parser share the same key constants, which keeps
 * their layouts in step. The parser takes the lines in one fixed order, each step moving the same
 * view forward, and the hash must also decode in libsodium before the caller's record is filled.
 */
#include "common/credential_record.h"

#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <array>

namespace {

constexpr std::string_view kFirstLine = "pelmora-write-access 1";
constexpr std::string_view kAccountKey = "account=";
constexpr std::string_view kHashKey = "hash=";

// The value of the line at the start of text that begins with key, moving text past that line.
bool takeLine(std::string_view* text, std::string_view key, std::string_view* value) {
    const size_t end = text->find('\n');
    // The keys hold no line break, so a text that starts with key has its first one at or after
    // the key's end, and the length below cannot underflow.
    if (end == std::string_view::npos || !text->starts_with(key)) return false;
    *value = text->substr(key.size(), end - key.size());
    text->remove_prefix(end + 1);
    return true;
}

}  // namespace

std::string credentialFolder(const std::string& dataFolder) {
    return dataFolder + "/credentials";
}

std::string credentialPath(const std::string& dataFolder) {
    return credentialFolder(dataFolder) + "/" + kCredentialFileName;
}

std::string credentialAccount() {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return "";
    }
    // The name points into the local buffer, so it is copied into the returned string before the
    // buffer goes.
    return found->pw_name;
}

bool isArgon2idHash(const std::string& text) {
    // needs_rehash answers -1 for anything that does not decode as a hash string of its algorithm.
    return text.starts_with(crypto_pwhash_argon2id_STRPREFIX) &&
           crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

std::string credentialRecordText(const CredentialRecord& record) {
    return std::string(kFirstLine) + "\n" + std::string(kAccountKey) + record.account + "\n" +
           std::string(kHashKey) + record.hash + "\n";
}

bool parseCredentialRecord(std::string_view text, CredentialRecord* record) {
    // Whatever follows kFirstLine on its line, which must be nothing: "pelmora-write-access 12"
    // leaves "2" here and is refused.
    std::string_view version;
    std::string_view account;
    std::string_view hash;
    // A NUL would end the hash early for libsodium, which reads C strings.
    const bool shaped = text.find('\0') == std::string_view::npos && takeLine(&text, kFirstLine, &version) &&
                        version.empty() && takeLine(&text, kAccountKey, &account) && !account.empty() &&
                        takeLine(&text, kHashKey, &hash) && text.empty();
    // A refused text leaves the caller's record untouched.
    if (!shaped || !isArgon2idHash(std::string(hash))) return false;
    *record = {std::string(account), std::string(hash)};
    return true;
}

std::string credentialFingerprint(std::string_view recordText) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(recordText.data()),
                       recordText.size());
    // Eight digest bytes make 16 hex digits, and the 17th character is the closing NUL.
    std::array<char, 17> text{};
    sodium_bin2hex(text.data(), text.size(), digest.data(), 8);
    return text.data();
}
