#pragma once

#include <netinet/in.h>

#include "common/tcp_sockets.h"

// A stream socket connected to 127.0.0.1 at port (close-on-exec), or -1 when nothing accepts there.
int connectToLoopback(long port);
