#include "credential.h"

#include <pwd.h>
#include <unistd.h>

#include <array>

std::string credentialPath(const std::string& dataFolder) {
    return dataFolder + "/credentials/write-access";
}

std::string credentialAccount() {
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return "";
    }
    return found->pw_name;
}
