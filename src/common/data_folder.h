#pragma once

#include <string>

// An absolute XDG folder from the environment, or fallback below the home folder.
std::string xdgFolder(const char* variable, const std::string& fallback);
// The runner's data folder, which the provisioning command shares with it; empty when this account has
// no home folder.
std::string dataFolder();
// Creates path and its missing parents; the last component is private to the user.
bool makeFolders(const std::string& path, std::string* reason);
