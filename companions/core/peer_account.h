#pragma once

#include <sys/types.h>

#include <optional>

// The account that owns the other end of a TCP connection on the loopback interface, as the kernel
// records it; none when the system cannot tell.
std::optional<uid_t> peerAccount(int socket);
