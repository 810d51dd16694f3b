/*
 * Asks the kernel for round-robin scheduling of the calling thread, reporting a refusal as errno's
 * text.
 */
#include "RealtimeThread.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::string MakeThisThreadRealtime(int nPriority)
{
    rlimit limit{};
    // A limit of 0 leaves nPriority alone: privileged callers need no limit.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        nPriority = std::min<int>(nPriority, int(limit.rlim_cur));
    sched_param param{};
    param.sched_priority = nPriority;
    // Thread 0 is the calling one.
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return {};
    return std::strerror(errno);
}
