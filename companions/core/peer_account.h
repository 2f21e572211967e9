#pragma once

#include <sys/types.h>

#include "common/tcp_sockets.h"

// How the account at the other end of a loopback TCP connection was looked up.
enum class PeerLookup {
    told,
    // The system has a look-up, and it did not answer for this connection.
    failed,
    // The system has no look-up at all.
    unavailable,
};

struct PeerAccount {
    PeerLookup lookup = PeerLookup::failed;
    uid_t account = 0;
};

// The account that owns the other end of a TCP connection on the loopback interface, as the kernel
// records it.
PeerAccount peerAccount(int socket);

// Whether this system can tell the account of a connection's peer at all. Other systems offer no cheap
// look-up; there the page's session rests on a header that only its own script sends.
constexpr bool peerAccountsCanBeTold() {
    return tcpSocketRecordsCanBeRead();
}
