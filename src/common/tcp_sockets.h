#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

// The address 127.0.0.1 at port (0: any free port, for binding).
sockaddr_in loopbackAddress(long port);

// What the kernel records of one IPv4 TCP socket: the inode of the file that holds it (0 while no
// process holds it: a connection not yet accepted, or one closed whose end lingers) and the account that
// made it.
struct TcpSocketRecord {
    uint64_t inode = 0;
    uid_t account = 0;
};

// Whether this system lets a process read those records (Linux: its socket diagnostics).
constexpr bool tcpSocketRecordsCanBeRead() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

// The record of the socket whose own address is local and whose peer is remote; none when the kernel
// has no such socket or could not be asked.
std::optional<TcpSocketRecord> tcpSocketRecord(const sockaddr_in& local, const sockaddr_in& remote);

// The records of the sockets listening on port, at any IPv4 address; none when the kernel could not be
// asked.
std::optional<std::vector<TcpSocketRecord>> tcpListenersOn(uint16_t port);

// The inode of the socket behind descriptor; 0 when it has none.
uint64_t socketInode(int descriptor);
