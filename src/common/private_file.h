#pragma once

#include <fcntl.h>

#include <span>
#include <string>

#include "common/secret_bytes.h"

// The system's description of an errno value.
std::string describeError(int error);
// Opens the existing folder at path, which must be this account's own and not a symbolic link, and makes
// it private (0700) when group or others may open it; the descriptor, or -1 with the reason.
int openPrivateFolder(const std::string& path, std::string* reason);
// Whether a file must outlast a crash of the system. A credential or settings must; a session key or a
// page that is good only while its process runs need not, and skips the syncs (each costs milliseconds).
enum class Durability { synced, ephemeral };
// Puts bytes in place as the file name (0600) in folder, replacing any earlier one: written whole (and,
// when durable, synced) under a fresh name of its own, renamed, then the folder synced. A reader never
// sees half a file. On failure errno is the system's error that stopped it (ENOSPC: no room left).
bool writeFileAtomically(int folder, const std::string& name, std::span<const char> bytes,
                         std::string* reason, Durability durability = Durability::synced);
// Removes the copies in folder that a writeFileAtomically of name left when its process was killed while
// writing ("." + name + "." + 16 hex digits), and nothing else. The caller makes sure that no one writes
// name in folder meanwhile.
void removeLeftOverCopies(int folder, const std::string& name);
// All that is left to read of file when it is at most largest bytes; false with the reason otherwise. No
// copy of the bytes is left behind but the one in bytes; a secret's file is read into SecretBytes.
bool readAtMost(int file, size_t largest, std::string* bytes, std::string* reason);
bool readAtMost(int file, size_t largest, SecretBytes* bytes, std::string* reason);
// How far a read of a private file came.
enum class PrivateRead {
    read,        // the bytes are the file's
    notOpened,   // no such file (and then no reason), a symbolic link, or no permission
    refused,     // not a regular file, not private to this account, or larger than largest
    unreadable,  // the read itself failed
};
// The bytes of the regular file name in folder (a descriptor, or AT_FDCWD for a path), which only this
// account may read and write, when it holds at most largest bytes. A FIFO in its place does not hold
// the read up. modified, when given, receives the file's last change in seconds since 1970.
PrivateRead readPrivateFile(int folder, const std::string& name, size_t largest, std::string* bytes,
                            std::string* reason, long long* modified = nullptr);
PrivateRead readPrivateFile(int folder, const std::string& name, size_t largest, SecretBytes* bytes,
                            std::string* reason, long long* modified = nullptr);
