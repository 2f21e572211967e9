#pragma once

// Where the core keeps its session key for the host, how the core writes it and how the host reads it.
// Plain C++.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/session_proof.h"

// <home>/Library/Application Support/com.pelmora.Pelmora: the account's session folder; empty without
// a home folder.
std::string sessionFolderPath();

// The core writes into the folder and makes it private, creating it and its missing parents; the host
// only reads, and takes nothing from a folder that another account could have written into.
enum class SessionFolderUse { writeKey, readKey };
// The descriptor of the session folder at path (as sessionFolderPath gives it), or -1 with the reason. To
// read: "no session folder" when it is missing, a symbolic link or no folder, "the session folder is not
// private to this account" when it is not this account's alone.
int openSessionFolder(const std::string& path, SessionFolderUse use, std::string* reason);

// The name of the core's key file for port in the session folder.
std::string PLSessionKeyFileName(int64_t port);

// The key that a key file's bytes spell: 64 hex digits in ASCII, with white space around them; none for
// anything else. The caller wipes the bytes.
std::optional<Secret> PLSessionKeyFromFile(std::string_view bytes);

// The session key that the core on port wrote for this account into the session folder at folder, read
// afresh once the folder and the file have shown that only this account can have written them. None,
// with a short reason, otherwise.
std::optional<Secret> readSessionKey(const std::string& folder, int64_t port, std::string* reason);

using SessionKey = Secret;

// The session key file of one port in the account's session folder, which only this account may open.
// The host reads the key there to prove itself to the core, and expects the core to prove it too.
class KeyFile {
  public:
    KeyFile() = default;
    ~KeyFile();
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    // Writes key as 64 lower-case hex digits, creating the session folder when it is missing.
    bool write(int64_t port, const SessionKey& key, std::string* reason);
    // Removes the file that write() put in place.
    bool remove();

  private:
    int folder_ = -1;
    std::string name_;
};
