#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

bool makePipe(std::array<int, 2>& ends, bool nonBlocking) {
#ifdef __linux__
    return ::pipe2(ends.data(), O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) == 0;
#else
    // Without pipe2 the flags follow at once; spawns here close every descriptor but their own anyway.
    if (::pipe(ends.data()) != 0) return false;
    for (const int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        if (nonBlocking) ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
#endif
}
