#pragma once

#include <netinet/in.h>

// The address 127.0.0.1 at port (0: any free port, for binding).
sockaddr_in loopbackAddress(long port);
// A stream socket connected to 127.0.0.1 at port (close-on-exec), or -1 when nothing accepts there.
int connectToLoopback(long port);
