#pragma once

#include <QString>

#include <cstdint>

// Where the host stands. Values outside the list are stored as they come and named "UNKNOWN".
enum HostState : int64_t {
    PREPARING = 0,
    STARTING_CORE = 1,
    CHECKING = 2,
    CORE_READY = 3,
    UNPROVISIONED = 4,
    READY = 5,
    ERROR = 6,
    STOPPING = 7,
};

// Whether the core on the port is this host's own child.
enum class CoreOwnership : int64_t { none = 0, owned = 1, external = 2 };

QString PLStateName(HostState state);
QString PLOwnershipName(CoreOwnership ownership);
