#pragma once

#include <array>
#include <string>

#include "common/session_contract.h"

using SessionKey = std::array<unsigned char, kSessionKeySize>;

// The session key file of one port in the account's session folder, which only this account may open.
// The host reads the key there to prove itself to the core, and expects the core to prove it too.
class KeyFile {
  public:
    KeyFile() = default;
    ~KeyFile();
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    // Writes key as 64 lower-case hex digits, creating the session folder when it is missing.
    bool write(long port, const SessionKey& key, std::string* reason);
    // Removes the file that write() put in place.
    bool remove();

  private:
    int folder_ = -1;
    std::string name_;
};
