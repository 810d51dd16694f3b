#pragma once
// The real-time scheduling class for a thread that must wake on time, as
// sound servers ask it for theirs: on a busy machine a thread of the normal
// class that a timer wakes may wait for the running one until the next
// scheduler tick (4 ms at 250 Hz). Allowed to root, to CAP_SYS_NICE, and up
// to the RLIMIT_RTPRIO limit (limits.conf's "rtprio", systemd's
// LimitRTPRIO=); anywhere else it is refused and nothing changes.
#include <string>

// Puts the calling thread in the round-robin class at nPriority, or at the
// limit's priority when that is lower; the class is not passed on to
// children. Empty when granted, else why not.
std::string MakeThisThreadRealtime(int nPriority);
