#include "peer_account.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/tcp_sockets.h"

PeerAccount peerAccount(int socket) {
    if (!peerAccountsCanBeTold()) return {.lookup = PeerLookup::unavailable};
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localSize = sizeof(local);
    socklen_t remoteSize = sizeof(remote);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
        local.sin_family != AF_INET || remote.sin_family != AF_INET) {
        return {};
    }
    // The client's socket is the one whose own address is our peer and whose peer is us. A client that
    // closed before it was accepted leaves a socket that no process holds any more: the kernel gives it
    // inode 0 and account 0, which is no one's account to trust.
    const std::optional<TcpSocketRecord> client = tcpSocketRecord(remote, local);
    if (!client || client->inode == 0) return {};
    return {.lookup = PeerLookup::told, .account = client->account};
}
