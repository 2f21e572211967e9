/*
 * Builds a default host, then sets its loopback client's port through HostParts.
 */
#include "support/host_on_port.h"

#include "host/host.h"
#include "support/host_parts.h"

std::shared_ptr<PLHost> hostOnPort(int64_t port) {
    std::shared_ptr<PLHost> host = PLHost::init();
    HostParts(host).loopback().setPort(port);
    return host;
}
