/*
 * Sends the state text as one datagram to the Unix socket named in the environment, and gives up
 * silently when the name is unusable or the socket cannot be made.
 */
#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

void tellServiceManager(const std::string& state) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (socketName == nullptr) return;
    const std::string name = socketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path, or "@" for a name in the abstract namespace, which starts with a NUL byte.
    if (name.size() < 2 || name.size() >= sizeof(address.sun_path) || (name[0] != '/' && name[0] != '@'))
        return;
    name.copy(address.sun_path, name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    // Counts only the name's own bytes. In the abstract namespace trailing NULs belong to the
    // name, so passing the whole struct's size would address a different socket.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                                   reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
}
