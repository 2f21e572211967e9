// pelmo, the provisioning command. "pelmo provision" reads the write-access passphrase as one line on
// standard input and keeps only its Argon2id hash, with the account's name, in a private file under the
// runner's data folder, where the core reads it when it starts.
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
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
#include "common/private_memory.h"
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
    const std::optional<PassphraseText> text = readPassphraseText(passphrase.bytes());
    if (!text) {
        *refusal = {EX_DATAERR, "The passphrase is not valid UTF-8 text.",
                    "パスフレーズが正しい UTF-8 のテキストではありません。"};
        return std::nullopt;
    }
    if (text->hasControlCharacters) {
        *refusal = {EX_DATAERR, "The passphrase holds control characters, which cannot be typed.",
                    "パスフレーズに入力できない制御文字が含まれています。"};
        return std::nullopt;
    }
    if (text->onlyWhiteSpace && text->characters > 0) {
        *refusal = {EX_DATAERR, "The passphrase is only white space.",
                    "パスフレーズが空白文字だけでできています。"};
        return std::nullopt;
    }
    if (text->characters < kFewestCharacters) {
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

// Why a folder cannot be used, as the runner says it: the same folders pass and fail for both.
Refusal unusableFolder(const std::string& folder, const std::string& reason) {
    return {EX_NOPERM,
            "The folder " + folder + " must be yours alone, but " + reason +
                ". Move it aside, then provision again.",
            "フォルダ " + folder + " はあなた専用でなければなりません（" + reason +
                "）。別の場所に移してから、もう一度設定してください。"};
}

// Puts the record in place in the data folder's private credentials folder, replacing an earlier one.
bool store(const std::string& record, Refusal* refusal) {
    const std::string data = dataFolder();
    if (data.empty()) {
        *refusal = {EX_CANTCREAT, "The credential could not be stored: this account has no home folder.",
                    "資格情報を保存できませんでした（このアカウントにはホームフォルダがありません）。"};
        return false;
    }
    const std::string credentials = credentialFolder(data);
    int folder = -1;
    for (const std::string& path : {data, credentials}) {
        std::string reason;
        if (!makeFolders(path, &reason)) {
            *refusal = {EX_CANTCREAT,
                        "The credential could not be stored: cannot create " + path + ": " + reason + ".",
                        "資格情報を保存できませんでした（" + path + " を作成できません: " + reason + "）。"};
            return false;
        }
        // The data folder is checked as the runner checks it; a link to elsewhere is not written through.
        folder = openPrivateFolder(path, &reason);
        if (folder < 0) {
            *refusal = unusableFolder(path, reason);
            return false;
        }
        if (path != credentials) ::close(folder);
    }
    // One run at a time writes here, so that any copy found under the lock is a killed run's.
    if (::flock(folder, LOCK_EX) != 0) {
        *refusal = {EX_CANTCREAT, "The credential could not be stored: the folder cannot be locked.",
                    "資格情報を保存できませんでした（フォルダをロックできません）。"};
        ::close(folder);
        return false;
    }
    removeLeftOverCopies(folder, kCredentialFileName);
    // A stop asked for while writing waits until the record is whole and in place or gone, so that no
    // copy is left behind.
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, stop);
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    std::string reason;
    const bool written = writeFileAtomically(folder, kCredentialFileName, record, &reason);
    // A new passphrase starts the core's count of wrong ones afresh.
    if (written) ::unlinkat(folder, kWrongPassphrasesFileName, 0);
    ::close(folder);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!written) {
        *refusal = {EX_CANTCREAT, "The credential could not be stored: " + reason + ".",
                    "資格情報を保存できませんでした（" + reason + "）。"};
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "provision") {
        static_cast<void>(std::fputs("usage: pelmo provision\n", stderr));
        return EX_USAGE;
    }
    // The process holds the passphrase.
    keepMemoryPrivate();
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
    if (!store(record, &refusal)) return refuse(refusal);
    std::printf("{\"fingerprint\":\"%s\"}\n", credentialFingerprint(record).c_str());
    return std::fflush(stdout) == 0 ? 0 : EX_IOERR;
}
