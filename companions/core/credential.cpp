/*
 * Reads the credential record from its private file and pairs it with a fingerprint of the file's
 * text and its modification time in UTC.
 */
#include "credential.h"

#include "common/posix_paths.h"
#include "common/private_file.h"

namespace {

// A record is about 150 bytes; anything much larger is not one.
constexpr size_t kLargestRecord = 4096;

}  // namespace

std::optional<StoredCredential> loadCredential(const std::string& dataFolder, std::string* reason) {
    // main() takes text left in here as a complaint, so one from an earlier call must not remain.
    reason->clear();
    std::string text;
    long long modified = 0;
    if (readPrivateFile(AT_FDCWD, credentialPath(dataFolder), kLargestRecord, &text, reason, &modified) !=
        PrivateRead::read)
        return std::nullopt;
    StoredCredential stored;
    if (!parseCredentialRecord(text, &stored.record)) {
        *reason = "it is not in the expected format";
        return std::nullopt;
    }
    stored.fingerprint = credentialFingerprint(text);
    stored.storedAt = utcTimestamp(static_cast<time_t>(modified));
    return stored;
}
