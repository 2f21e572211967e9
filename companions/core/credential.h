#pragma once

#include <optional>
#include <string>

#include "common/credential_record.h"
#include "unreadable_file.h"

// A credential as the core found it at start, and what tells the user which one it is.
struct StoredCredential {
    CredentialRecord record;
    // As the provisioning command printed it when it stored the credential.
    std::string fingerprint;
    // When it was stored, "YYYY-MM-DDTHH:MM:SSZ".
    std::string storedAt;
};

// The write-access credential under the data folder as it is now. None when there is none that counts:
// the reason is empty when the file is missing, and otherwise says why the file was not taken and what
// became of it, which unreadable receives (see setAside). A credential is damaged when the core read it
// and it is not a record, or it is too large, not a regular file or not private; the provisioning command
// writes a new one in its place either way.
std::optional<StoredCredential> loadCredential(const std::string& dataFolder, std::string* reason,
                                               std::optional<UnreadableFile>* unreadable);
