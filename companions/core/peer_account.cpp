#include "peer_account.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

PeerAccount peerAccount(int socket) {
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localSize = sizeof(local);
    socklen_t remoteSize = sizeof(remote);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
        local.sin_family != AF_INET || remote.sin_family != AF_INET) {
        return {};
    }
    // The client's socket is the one whose source is our peer and whose destination is us.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_sport = remote.sin_port;
    query.request.id.idiag_dport = local.sin_port;
    query.request.id.idiag_src[0] = remote.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return {};
    PeerAccount peer;
    alignas(nlmsghdr) char answer[1024];
    if (::send(diag, &query, sizeof(query), 0) == static_cast<ssize_t>(sizeof(query))) {
        const ssize_t got = ::recv(diag, answer, sizeof(answer), 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (got > 0 && NLMSG_OK(header, static_cast<size_t>(got)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // A client that closed before it was accepted leaves a socket that no process holds any
            // more: the kernel gives it inode 0 and account 0, which is no one's account to trust.
            const inet_diag_sockid& id = message->id;
            const bool same = id.idiag_sport == remote.sin_port && id.idiag_dport == local.sin_port &&
                              id.idiag_src[0] == remote.sin_addr.s_addr &&
                              id.idiag_dst[0] == local.sin_addr.s_addr;
            if (same && message->idiag_inode != 0)
                peer = {.lookup = PeerLookup::told, .account = message->idiag_uid};
        }
    }
    ::close(diag);
    return peer;
}

#else

// Other systems offer no cheap look-up; there the page's session rests on a header that only its own
// script sends.
PeerAccount peerAccount(int) {
    return {.lookup = PeerLookup::unavailable};
}

#endif
