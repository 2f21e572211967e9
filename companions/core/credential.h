#pragma once

#include <optional>
#include <string>

#include "common/credential_record.h"

// The write-access credential under the data folder as it is now. None when there is none that counts:
// the reason is empty when the file is missing, and otherwise says why the file was ignored.
std::optional<CredentialRecord> loadCredential(const std::string& dataFolder, std::string* reason);
