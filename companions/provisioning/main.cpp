// pelmo, the provisioning command. "pelmo provision" reads the write-access passphrase as one line on
// standard input and keeps only its Argon2id hash, with the account's name, in a private file under the
// runner's data folder, where the core reads it when it starts.
#include <sodium.h>
#include <sys/resource.h>
#include <sysexits.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/credential_record.h"
#include "common/data_folder.h"
#include "common/private_file.h"
#include "passphrase.h"

namespace {

constexpr size_t kFewestCharacters = 24;

// Why the command did not provision, for the user in English and in Japanese.
struct Refusal {
    int status = 0;
    std::string english;
    std::string japanese;
};

int refuse(const Refusal& refusal) {
    static_cast<void>(std::fprintf(stderr, "PROVISIONING REFUSED: %s\n%s\n", refusal.english.c_str(),
                                   refusal.japanese.c_str()));
    return refusal.status;
}

// The Argon2id hash string of the passphrase on standard input, when it is one that may be used.
std::optional<std::string> hashPassphrase(Refusal* refusal) {
    Passphrase passphrase;
    std::string reason;
    const Passphrase::Read read = passphrase.read(STDIN_FILENO, &reason);
    if (read == Passphrase::Read::failed) {
        *refusal = {EX_IOERR, "The passphrase could not be read: " + reason + ".",
                    "パスフレーズを読み取れませんでした（" + reason + "）。"};
        return std::nullopt;
    }
    if (read == Passphrase::Read::tooLong) {
        *refusal = {EX_DATAERR, "The passphrase is longer than 4096 bytes.",
                    "パスフレーズが 4096 バイトを超えています。"};
        return std::nullopt;
    }
    const std::optional<size_t> characters = countCodePoints(passphrase.bytes());
    if (!characters) {
        *refusal = {EX_DATAERR, "The passphrase is not valid UTF-8 text.",
                    "パスフレーズが正しい UTF-8 のテキストではありません。"};
        return std::nullopt;
    }
    if (*characters < kFewestCharacters) {
        *refusal = {EX_DATAERR, "The passphrase has fewer than 24 characters.",
                    "パスフレーズが 24 文字未満です。"};
        return std::nullopt;
    }
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), reinterpret_cast<const char*>(passphrase.bytes().data()),
                          passphrase.bytes().size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0 ||
        !isArgon2idHash(hash.data())) {
        *refusal = {EX_OSERR, "The passphrase could not be hashed.",
                    "パスフレーズのハッシュを作成できませんでした。"};
        return std::nullopt;
    }
    return std::string(hash.data());
}

// Puts the record in place in the data folder's private credentials folder, replacing an earlier one.
bool store(const std::string& record, std::string* reason) {
    const std::string data = dataFolder();
    if (data.empty()) {
        *reason = "this account has no home folder";
        return false;
    }
    const std::string credentials = credentialFolder(data);
    for (const std::string& folder : {data, credentials}) {
        std::string why;
        if (!makeFolders(folder, &why)) {
            *reason = "cannot create " + folder + ": " + why;
            return false;
        }
    }
    const int folder = openPrivateFolder(credentials, reason);
    if (folder < 0) return false;
    const bool written = writeFileAtomically(folder, kCredentialFileName, record, reason);
    ::close(folder);
    return written;
}

// The first 16 hex digits of the record's SHA-256: new with every credential (its salt is new), and
// telling nothing of the passphrase.
std::string fingerprint(const std::string& record) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(record.data()), record.size());
    std::array<char, 17> text{};
    sodium_bin2hex(text.data(), text.size(), digest.data(), 8);
    return text.data();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "provision") {
        static_cast<void>(std::fputs("usage: pelmo provision\n", stderr));
        return EX_USAGE;
    }
    // A core dump would hold the passphrase.
    const rlimit noCoreDump{0, 0};
    static_cast<void>(::setrlimit(RLIMIT_CORE, &noCoreDump));
    if (sodium_init() < 0) {
        return refuse({EX_OSERR, "The cryptography library could not start.",
                       "暗号ライブラリを開始できませんでした。"});
    }
    const std::string account = credentialAccount();
    if (account.empty()) {
        return refuse({EX_OSERR, "The system cannot tell this account's name.",
                       "このアカウントの名前を取得できませんでした。"});
    }
    Refusal refusal;
    const std::optional<std::string> hash = hashPassphrase(&refusal);
    if (!hash) return refuse(refusal);
    const std::string record = credentialRecordText({account, *hash});
    std::string reason;
    if (!store(record, &reason)) {
        return refuse({EX_CANTCREAT, "The credential could not be stored: " + reason + ".",
                       "資格情報を保存できませんでした（" + reason + "）。"});
    }
    std::printf("{\"fingerprint\":\"%s\"}\n", fingerprint(record).c_str());
    return std::fflush(stdout) == 0 ? 0 : EX_IOERR;
}
