/*
 * Turns frame logs into timing figures: how far apart two logs show the same frame, how late
 * frames came against their due and system times, and how many frames were skipped. ReadFrameLog
 * supplies the records that the measuring functions take, and these keep no state between calls.
 * Frames clocked before nFrom are left out, so a start-up phase can be excluded. SecondsBetween
 * stands apart and times the gap between two messages in a text log.
 */
#include "SkewAnalysis.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

// A file that cannot be opened gives an empty list, and a line without a name and two numbers is
// skipped.
std::vector<PresentedFrame> ReadFrameLog(const std::string& strPath)
{
    std::vector<PresentedFrame> frames;
    std::ifstream in(strPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        PresentedFrame frame;
        long long nPts = 0, nClock = 0, nDue = 0, nSystem = 0;
        if (fields >> frame.strFile >> nPts >> nClock) {
            frame.nPts = nPts;
            frame.nClock = nClock;
            // Zero stands for a time the sink could not tell.
            if (fields >> nDue >> nSystem) {
                frame.nDue = nDue > 0 ? nDue : -1;
                frame.nSystem = nSystem > 0 ? nSystem : -1;
            }
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

std::vector<FrameSkew> MatchFrames(const std::vector<PresentedFrame>& a, const std::vector<PresentedFrame>& b, int64_t nFrom)
{
    // The same frame can be shown more than once, so each key keeps all its showings. The pointers
    // refer into b.
    std::map<std::pair<std::string, int64_t>, std::vector<const PresentedFrame*>> byFrame;
    for (const PresentedFrame& frame : b)
        byFrame[{frame.strFile, frame.nPts}].push_back(&frame);
    // An unknown time on either side gives NaN, which callers must filter out before sorting or
    // averaging.
    const auto difference = [](int64_t nA, int64_t nB) {
        return nA >= 0 && nB >= 0 ? double(nA - nB) : std::nan("");
    };
    std::vector<FrameSkew> skews;
    for (const PresentedFrame& frame : a) {
        if (frame.nClock < nFrom)
            continue;
        const auto it = byFrame.find({frame.strFile, frame.nPts});
        if (it == byFrame.end())
            continue;
        const PresentedFrame* pBest = nullptr;
        for (const PresentedFrame* pOther : it->second)
            if (pBest == nullptr || std::llabs(pOther->nClock - frame.nClock) < std::llabs(pBest->nClock - frame.nClock))
                pBest = pOther;
        // pBest is set here, since a key exists only with at least one showing. A nearest showing
        // this far away counts as another pass, not as skew. Positive results mean a was later.
        if (std::llabs(pBest->nClock - frame.nClock) < 500000000)
            skews.push_back({double(frame.nClock - pBest->nClock), difference(frame.nDue, pBest->nDue),
                             difference(frame.nSystem, pBest->nSystem)});
    }
    return skews;
}

namespace {

std::vector<double> Differences(const std::vector<PresentedFrame>& frames, int64_t nFrom, int64_t PresentedFrame::*pnOther)
{
    std::vector<double> differences;
    for (const PresentedFrame& frame : frames)
        if (frame.nClock >= nFrom && frame.*pnOther >= 0)
            differences.push_back(double(frame.nClock - frame.*pnOther));
    return differences;
}

}  // namespace

std::vector<double> WakeLateness(const std::vector<PresentedFrame>& frames, int64_t nFrom)
{
    return Differences(frames, nFrom, &PresentedFrame::nDue);
}

std::vector<double> ClockError(const std::vector<PresentedFrame>& frames, int64_t nFrom)
{
    return Differences(frames, nFrom, &PresentedFrame::nSystem);
}

int DroppedFrames(const std::vector<PresentedFrame>& frames, int64_t nFrom, int64_t nFrameNs)
{
    int nDropped = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const PresentedFrame& prev = frames[i - 1];
        const PresentedFrame& cur = frames[i];
        if (prev.nClock < nFrom || cur.strFile != prev.strFile || cur.nPts <= prev.nPts)
            continue;
        const int64_t nStep = cur.nPts - prev.nPts;
        // A step the clock did not take as well is a seek, not a drop.
        const int64_t nClockStep = cur.nClock - prev.nClock;
        // With nFrameNs 40000000, a step of 120000000 exceeds 60000000; if the clock advanced by
        // 110000000, within 20000000 of it, 3 - 1 = 2 drops are added.
        if (nStep > nFrameNs * 3 / 2 && std::llabs(nClockStep - nStep) < nFrameNs / 2)
            nDropped += int(nStep / nFrameNs) - 1;
    }
    return nDropped;
}

double SecondsBetween(const std::string& strLogPath, const std::string& strFrom, const std::string& strTo)
{
    std::ifstream in(strLogPath);
    std::string strLine;
    QDateTime from;
    while (std::getline(in, strLine)) {
        // 29 characters hold a date and time with milliseconds and a UTC offset, as in
        // 2024-01-01T12:00:00.000+01:00.
        const QDateTime time = QDateTime::fromString(QString::fromStdString(strLine.substr(0, 29)), Qt::ISODateWithMs);
        if (!time.isValid())
            continue;
        // Only the first strFrom line starts the measurement, and strTo must come on a later line;
        // otherwise the result is -1.
        if (!from.isValid() && strLine.find(strFrom) != std::string::npos)
            from = time;
        else if (from.isValid() && strLine.find(strTo) != std::string::npos)
            return double(from.msecsTo(time)) / 1000.0;
    }
    return -1.0;
}
