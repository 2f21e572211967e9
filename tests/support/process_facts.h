#pragma once

#include <sys/types.h>

#include <optional>

// What /proc says a running process has used so far.
struct ProcessUse {
    // utime + stime of the process, all its threads included, in the kernel's clock ticks turned to ms.
    double cpuMilliseconds = 0;
    // Voluntary and involuntary context switches, summed over the threads it has now: each is a wake-up.
    long long contextSwitches = 0;
};
std::optional<ProcessUse> processUse(pid_t pid);

// The process's peak resident memory (VmHWM) in KiB.
std::optional<long> peakMemoryKiB(pid_t pid);
// Its resident memory now (VmRSS) in KiB.
std::optional<long> residentKiB(pid_t pid);
