/*
 * Reads the credential file under the folder's lock, parses it, and hands a file that fails either
 * step to setAside before closing the descriptor ends the lock.
 */
#include "credential.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix_paths.h"
#include "common/private_file.h"

namespace {

// A record is about 150 bytes; anything much larger is not one.
constexpr size_t kLargestRecord = 4096;

}  // namespace

std::optional<StoredCredential> loadCredential(const std::string& dataFolder, std::string* reason,
                                               std::optional<UnreadableFile>* unreadable) {
    reason->clear();
    const std::string path = credentialFolder(dataFolder);
    struct stat info {};
    // Only a missing folder returns here with the reason still empty; any other lstat failure goes
    // on to openPrivateFolder.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
    const int folder = openPrivateFolder(path, reason);
    if (folder < 0) return std::nullopt;
    // The provisioning command writes under the same lock: what is read here is what is set aside.
    ::flock(folder, LOCK_EX);
    std::string text;
    long long modified = 0;
    const PrivateRead outcome =
        readPrivateFile(folder, kCredentialFileName, kLargestRecord, &text, reason, &modified);
    std::optional<StoredCredential> stored;
    if (outcome == PrivateRead::read) {
        stored.emplace();
        if (!parseCredentialRecord(text, &stored->record)) {
            *reason = "it is not in the expected format";
            // The record was emplaced before parsing, so it must be emptied again, or the code
            // below would return it as a credential.
            stored.reset();
        }
    }
    if (!reason->empty()) {
        // With a reason set, read means that the text did not parse; a file that could not be
        // opened or read is not called damaged.
        const bool damaged = outcome == PrivateRead::refused || outcome == PrivateRead::read;
        *unreadable = setAside(folder, path, kCredentialFileName, damaged, reason);
    }
    ::close(folder);
    if (!stored) return std::nullopt;
    // Taken over the text as read, not the parsed record.
    stored->fingerprint = credentialFingerprint(text);
    stored->storedAt = utcTimestamp(static_cast<time_t>(modified));
    return stored;
}
