#pragma once

#include <array>

// Makes a pipe whose two ends are close-on-exec from birth, and non-blocking when asked, so that a
// child spawned by another thread at that moment never gets a copy. False, with errno set, when the
// system gives none.
bool makePipe(std::array<int, 2>& ends, bool nonBlocking);
