/*
 * Asks the Linux kernel over netlink which TCP sockets exist, which inode each has and which
 * account made it. A look-up fills a Query, and ask() sends it and passes each socket in the
 * answer to a callback that keeps what matches. One look-up names a connection by its two ends;
 * the other dumps all listeners and sifts them by port. Elsewhere both return none, as they do
 * when the kernel cannot be asked. Every query opens and closes its own netlink socket, so calls
 * share no state.
 */
#include "common/tcp_sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The port must fit in 16 bits: the cast drops the rest, so 65536 would become 0.
sockaddr_in loopbackAddress(long port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cstring>

namespace {

// The states field is a mask with one bit per TCP state number, here bit 10.
constexpr uint32_t kListening = 1U << 10;  // TCP_LISTEN

// Header and request go out as one message, so they stay adjacent and nlmsg_len covers both.
struct Query {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

Query queryFor(uint32_t states, uint16_t flags) {
    Query query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | flags;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = states;
    // Tells the kernel that no cookie is known; another value would have to match the socket's
    // own.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return query;
}

// Sends query and hands each socket the kernel tells to take, until its answer ends; false when the
// kernel could not be asked or answered with an error.
template <typename Take>
bool ask(const Query& query, Take take) {
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return false;
    bool whole = ::send(diag, &query, sizeof(query), 0) == static_cast<ssize_t>(sizeof(query));
    bool done = false;
    // Aligned because the bytes are read in place as nlmsghdr.
    alignas(nlmsghdr) char answer[8192];
    while (whole && !done) {
        const ssize_t got = ::recv(diag, answer, sizeof(answer), 0);
        if (got <= 0) {
            whole = false;
            break;
        }
        auto left = static_cast<unsigned>(got);
        // One datagram can carry several messages, and a dump can span several datagrams;
        // NLMSG_NEXT lowers left as it steps on.
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // The one answer to a single look-up that found nothing, or a failed dump.
                whole = (query.header.nlmsg_flags & NLM_F_DUMP) == 0;
                done = true;
                break;
            }
            // The length check keeps take from reading past a message too short for the struct.
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
                take(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
        }
        // A single look-up answers in one message and no end.
        if ((query.header.nlmsg_flags & NLM_F_DUMP) == 0) done = true;
    }
    ::close(diag);
    return whole;
}

}  // namespace

std::optional<TcpSocketRecord> tcpSocketRecord(const sockaddr_in& local, const sockaddr_in& remote) {
    // All state bits are set, so the connection is found whatever its state. Ports and addresses
    // are copied unconverted, as both structs hold them in network order.
    Query query = queryFor(~0U, 0);
    query.request.id.idiag_sport = local.sin_port;
    query.request.id.idiag_dport = remote.sin_port;
    query.request.id.idiag_src[0] = local.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    std::optional<TcpSocketRecord> found;
    const bool asked = ask(query, [&](const inet_diag_msg& message) {
        const inet_diag_sockid& id = message.id;
        // Lacking the connection, the kernel may answer with a listener on the local port; its
        // remote end is zero, so comparing both ends rejects it.
        if (id.idiag_sport == local.sin_port && id.idiag_dport == remote.sin_port &&
            id.idiag_src[0] == local.sin_addr.s_addr && id.idiag_dst[0] == remote.sin_addr.s_addr)
            found = TcpSocketRecord{.inode = message.idiag_inode, .account = message.idiag_uid};
    });
    return asked ? found : std::nullopt;
}

std::optional<std::vector<TcpSocketRecord>> tcpListenersOn(uint16_t port) {
    Query query = queryFor(kListening, NLM_F_DUMP);
    std::vector<TcpSocketRecord> listeners;
    const bool asked = ask(query, [&](const inet_diag_msg& message) {
        // The request names no port, so listeners on others arrive too; port is in host order,
        // hence ntohs.
        if (ntohs(message.id.idiag_sport) == port)
            listeners.push_back({.inode = message.idiag_inode, .account = message.idiag_uid});
    });
    // A dump that broke off may have filled part of the list, which is dropped: an empty list
    // means that nobody listens.
    if (!asked) return std::nullopt;
    return listeners;
}

#else

std::optional<TcpSocketRecord> tcpSocketRecord(const sockaddr_in&, const sockaddr_in&) {
    return std::nullopt;
}

std::optional<std::vector<TcpSocketRecord>> tcpListenersOn(uint16_t) {
    return std::nullopt;
}

#endif

// Other files have inode numbers too, so S_ISSOCK keeps one from passing for a socket's. As 0 also
// stands for a record without a holder, two zeros are no match.
uint64_t socketInode(int descriptor) {
    struct stat info {};
    return ::fstat(descriptor, &info) == 0 && S_ISSOCK(info.st_mode) ? info.st_ino : 0;
}
