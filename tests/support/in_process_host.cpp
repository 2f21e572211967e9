/*
 * Blocks until the queued step fulfils a promise, so a call from that queue itself would never
 * return.
 */
#include "support/in_process_host.h"

#include <future>

#include "support/host_parts.h"

void runOnWork(PLHost& host, const std::function<void()>& task) {
    std::promise<void> done;
    HostParts(host).work().async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}
