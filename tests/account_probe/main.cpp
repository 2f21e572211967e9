// What an account can reach: the tests run this program as another account than the one whose files and
// core they probe, and read what it prints. Each probe is three arguments, a kind, a target and the
// bytes to send in hex (empty for none):
//   read PATH -        the file's bytes
//   list PATH -        the folder's entry names, each followed by a line feed
//   local PATH BYTES   sends the bytes to the Unix socket at PATH, then what comes back
//   request PORT BYTES sends the bytes to 127.0.0.1 at PORT, then what comes back
// For each probe one line: the error that stopped it (0: none), a space, and what it got in hex.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/loopback_socket.h"

namespace {

struct Finding {
    int error = 0;
    std::string bytes;
};

// Sends bytes on fd and keeps all that comes back, each part waited for at most 5 s.
Finding exchange(int fd, const std::string& bytes) {
    Finding finding;
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        finding.error = errno;
        return finding;
    }
    char buffer[4096];
    pollfd readable{fd, POLLIN, 0};
    while (::poll(&readable, 1, 5000) > 0) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        finding.bytes.append(buffer, static_cast<size_t>(got));
    }
    return finding;
}

Finding readFile(const std::string& path) {
    Finding finding;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        finding.error = errno;
        return finding;
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
        finding.bytes.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return finding;
}

Finding listFolder(const std::string& path) {
    Finding finding;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        finding.error = errno;
        return finding;
    }
    while (const dirent* entry = ::readdir(folder)) finding.bytes += std::string(entry->d_name) + "\n";
    ::closedir(folder);
    return finding;
}

Finding connectLocal(const std::string& path, const std::string& bytes) {
    Finding finding;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof(address.sun_path) - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        finding = exchange(fd, bytes);
    } else {
        finding.error = errno;
    }
    if (fd >= 0) ::close(fd);
    return finding;
}

Finding request(long port, const std::string& bytes) {
    const int fd = connectToLoopback(port);
    if (fd < 0) return {ECONNREFUSED, {}};
    Finding finding = exchange(fd, bytes);
    ::close(fd);
    return finding;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc - 1) % 3 != 0) {
        static_cast<void>(std::fprintf(stderr, "usage: %s (KIND TARGET HEXBYTES)...\n", argv[0]));
        return 64;
    }
    for (int at = 1; at + 2 < argc; at += 3) {
        const std::string kind = argv[at];
        const std::string target = argv[at + 1];
        const std::string sent = QByteArray::fromHex(argv[at + 2]).toStdString();
        Finding finding;
        if (kind == "read") {
            finding = readFile(target);
        } else if (kind == "list") {
            finding = listFolder(target);
        } else if (kind == "local") {
            finding = connectLocal(target, sent);
        } else if (kind == "request") {
            finding = request(std::strtol(target.c_str(), nullptr, 10), sent);
        } else {
            return 64;
        }
        std::printf("%d %s\n", finding.error, QByteArray::fromStdString(finding.bytes).toHex().constData());
    }
    return std::fflush(stdout) == 0 ? 0 : 74;
}
