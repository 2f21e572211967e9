#pragma once

#include <optional>
#include <string>

#include "common/credential_record.h"

// A credential as the core found it at start, and what tells the user which one it is.
struct StoredCredential {
    CredentialRecord record;
    // As the provisioning command printed it when it stored the credential.
    std::string fingerprint;
    // When it was stored, "YYYY-MM-DDTHH:MM:SSZ".
    std::string storedAt;
};

// The write-access credential under the data folder as it is now. None when there is none that counts:
// the reason is empty when the file is missing, and otherwise says why the file was ignored.
std::optional<StoredCredential> loadCredential(const std::string& dataFolder, std::string* reason);
