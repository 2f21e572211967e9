#pragma once

// Plain C++, so that the companions share these with the host.
#include <ctime>
#include <string>

// HOME when it is an absolute path, otherwise the password entry's home folder; empty without either.
std::string homeFolder();
// The running executable's path with links resolved; empty when the system cannot tell.
std::string executablePath();
// The current time in UTC as "yyyy-MM-ddTHH:mm:ssZ", whatever TZ and the locale say.
std::string utcTimestamp();
// The same for a moment in seconds since 1970.
std::string utcTimestamp(std::time_t at);
