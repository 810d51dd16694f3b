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
    int64_t nClock = 0;
};

// The lines "FILE PTS CLOCK" of a frame log; malformed lines are skipped.
std::vector<PresentedFrame> ReadFrameLog(const std::string& strPath);

// The skews (nanoseconds, positive) between a's and b's presentations of the
// same frames, for a's frames presented from nFrom on: each is matched with
// b's presentation of the same file and timestamp nearest in clock time,
// within half a second (a file plays more than once).
std::vector<double> Skews(const std::vector<PresentedFrame>& a, const std::vector<PresentedFrame>& b, int64_t nFrom);

// Frames that a client skipped while its clock ran from nFrom: gaps of more
// than one and a half frame durations (nFrameNs) between timestamps that
// follow each other in the same file at rate 1.
int DroppedFrames(const std::vector<PresentedFrame>& frames, int64_t nFrom, int64_t nFrameNs);

// Seconds from the event log line holding strFrom to the first later line
// holding strTo; negative when either is missing. Lines start with an ISO
// 8601 time with milliseconds.
double SecondsBetween(const std::string& strLogPath, const std::string& strFrom, const std::string& strTo);
