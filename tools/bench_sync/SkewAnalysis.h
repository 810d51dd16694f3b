#pragma once
// The figures of one run of synchronised clients: for every frame that two
// clients presented, the difference between the clock times at which they
// presented it (the skew), and what the leader presented.
#include <cstdint>
#include <string>
#include <vector>

struct PresentedFrame {
    std::string strFile;
    int64_t nPts = 0;
    int64_t nClock = 0;   // the shared clock as the sink presented it
    int64_t nDue = -1;    // the shared clock's time the sink waited for; -1: not logged
    int64_t nSystem = -1; // the machine's system clock at nClock; -1: not logged
};

// The lines "FILE PTS CLOCK [DUE SYSTEM]" of a frame log; malformed lines
// are skipped.
std::vector<PresentedFrame> ReadFrameLog(const std::string& strPath);

// One frame that two clients presented: a's times less b's, in nanoseconds;
// NaN where a log lacks the time.
struct FrameSkew {
    double dPresented;  // by each client's shared clock: the skew
    double dDue;        // by the times the sinks waited for: the timelines alone
    double dSystem;     // by the one system clock of clients on one machine
};

// a's frames presented from nFrom on, each matched with b's presentation of
// the same file and timestamp nearest in clock time, within half a second
// (a file plays more than once).
std::vector<FrameSkew> MatchFrames(const std::vector<PresentedFrame>& a, const std::vector<PresentedFrame>& b, int64_t nFrom);

// How late the sink's thread woke for each frame from nFrom on (CLOCK - DUE), where logged.
std::vector<double> WakeLateness(const std::vector<PresentedFrame>& frames, int64_t nFrom);
// The shared clock less the system clock at each presentation from nFrom
// on, where logged: for clients on the leader's machine, the network clock's
// error (the leader exports its system clock).
std::vector<double> ClockError(const std::vector<PresentedFrame>& frames, int64_t nFrom);

// Frames that a client skipped while its clock ran from nFrom: gaps of more
// than one and a half frame durations (nFrameNs) between timestamps that
// follow each other in the same file at rate 1.
int DroppedFrames(const std::vector<PresentedFrame>& frames, int64_t nFrom, int64_t nFrameNs);

// Seconds from the event log line holding strFrom to the first later line
// holding strTo; negative when either is missing. Lines start with an ISO
// 8601 time with milliseconds.
double SecondsBetween(const std::string& strLogPath, const std::string& strFrom, const std::string& strTo);
