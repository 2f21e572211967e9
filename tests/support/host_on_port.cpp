/*
 * Makes a host and points its loopback client at port.
 */
#include "support/host_on_port.h"

#include "host/host.h"

std::shared_ptr<PLHost> hostOnPort(int64_t port) {
    std::shared_ptr<PLHost> host = PLHost::init();
    host->loopback().setPort(port);
    return host;
}
