#pragma once

#include <cstdint>
#include <memory>

class PLHost;

// A host of this process whose loopback client talks to whatever listens on port; nothing else set up.
std::shared_ptr<PLHost> hostOnPort(int64_t port);
