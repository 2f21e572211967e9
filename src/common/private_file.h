#pragma once

#include <span>
#include <string>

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
// sees half a file.
bool writeFileAtomically(int folder, const std::string& name, std::span<const char> bytes,
                         std::string* reason, Durability durability = Durability::synced);
// All that is left to read of file when it is at most largest bytes; false with the reason otherwise.
bool readAtMost(int file, size_t largest, std::string* bytes, std::string* reason);
// The bytes of the regular file at path, which only this account may read and write, when it holds at
// most largest bytes. False with an empty reason when there is no such file, else with the reason: a
// symbolic link, a FIFO or a file another account could read is not taken.
// modified, when given, receives the file's last change in seconds since 1970.
bool readPrivateFile(const std::string& path, size_t largest, std::string* bytes, std::string* reason,
                     long long* modified = nullptr);
