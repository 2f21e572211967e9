#pragma once

#include <string>

// Where write access is recorded: the provisioning command keeps the passphrase's hash in a private
// file under the runner's data folder, and the core reads only whether it exists.
std::string credentialPath(const std::string& dataFolder);
// The account name that the credential is kept under: the login name of the account that runs Pelmora.
std::string credentialAccount();
