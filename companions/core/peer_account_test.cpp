/*
 * Checks on a real loopback connection that the account lookup names the running user for a peer
 * that still holds its socket, and gives no answer for one that has already closed. A helper opens
 * listener and client together and leaves the connection unaccepted, so that the client can close
 * before the accept. The accepted end is what gets looked up, and the two cases differ only in
 * that early close.
 */
#include "peer_account.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket on 127.0.0.1 and a client connected to it, not yet accepted.
struct Connection {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    Connection() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener, 4), 0);
        // The bind asked for port 0, so the kernel picked one; it is read back into the address
        // for the connect below.
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
    }
    ~Connection() {
        ::close(listener);
        if (client >= 0) ::close(client);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

TEST(PeerAccount, AClientThatClosedBeforeItWasAcceptedCannotBeTold) {
    if (!peerAccountsCanBeTold()) GTEST_SKIP() << "this system has no look-up of a peer's account";
    struct Case {
        const char* name;
        bool closesFirst;
    };
    for (const Case& c : {Case{"a client that waits", false}, Case{"a client that closed", true}}) {
        SCOPED_TRACE(c.name);
        Connection connection;
        if (c.closesFirst) {
            ASSERT_EQ(::send(connection.client, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
            ::close(connection.client);
            // The destructor skips a negative client; without this it would close a number that is
            // no longer this client's.
            connection.client = -1;
        }
        const int accepted = ::accept4(connection.listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        const PeerAccount peer = peerAccount(accepted);
        ::close(accepted);
        if (c.closesFirst) {
            // The kernel keeps the closed client's socket for no process, as account 0: never root's.
            EXPECT_EQ(peer.lookup, PeerLookup::failed);
        } else {
            EXPECT_EQ(peer.lookup, PeerLookup::told);
            EXPECT_EQ(peer.account, ::getuid());
        }
    }
}

}  // namespace
