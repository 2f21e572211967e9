#include "credential.h"

#include "common/private_file.h"

namespace {

// A record is about 150 bytes; anything much larger is not one.
constexpr size_t kLargestRecord = 4096;

}  // namespace

std::optional<CredentialRecord> loadCredential(const std::string& dataFolder, std::string* reason) {
    reason->clear();
    std::string text;
    if (!readPrivateFile(credentialPath(dataFolder), kLargestRecord, &text, reason)) return std::nullopt;
    CredentialRecord record;
    if (!parseCredentialRecord(text, &record)) {
        *reason = "it is not in the expected format";
        return std::nullopt;
    }
    return record;
}
