/*
 * Maps each enumerator to a fixed name through a switch without a default, so that a compiler can
 * warn when a new enumerator has no case.
 */
#include "ui/host_state.h"

QString PLStateName(HostState state) {
    switch (state) {
        case PREPARING:
            return QStringLiteral("PREPARING");
        case STARTING_CORE:
            return QStringLiteral("STARTING_CORE");
        case CHECKING:
            return QStringLiteral("CHECKING");
        case CORE_READY:
            return QStringLiteral("CORE_READY");
        case UNPROVISIONED:
            return QStringLiteral("UNPROVISIONED");
        case READY:
            return QStringLiteral("READY");
        case ERROR:
            return QStringLiteral("ERROR");
        case STOPPING:
            return QStringLiteral("STOPPING");
    }
    // Reached by a value outside the list, such as static_cast<HostState>(42), which an enum with
    // a fixed underlying type can hold.
    return QStringLiteral("UNKNOWN");
}

QString PLOwnershipName(CoreOwnership ownership) {
    switch (ownership) {
        case CoreOwnership::none:
            return QStringLiteral("none");
        case CoreOwnership::owned:
            return QStringLiteral("owned");
        case CoreOwnership::external:
            return QStringLiteral("external");
    }
    return QStringLiteral("unknown");
}
