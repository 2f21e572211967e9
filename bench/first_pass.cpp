/*
 * Signals by creating and closing a file; a failed open stays silent.
 */
#include "first_pass.h"

#include <fcntl.h>
#include <unistd.h>

void reportFirstPass(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}
