/*
 * Merges wanted geometry into one waiting request and decides when it may be sent. The caller
 * hands wishes to Want, sends what Take returns once MayGo agrees, and reports replies through
 * Answered. When MayGo refuses, WakeAt says when to try again.
 */
#include "GeometryPacer.h"

#include <algorithm>

void CGeometryPacer::Want(std::optional<QPoint> pos, std::optional<QSize> size)
{
    if (pos)
        m_waiting.pos = pos;
    if (size)
        m_waiting.size = size;
}

void CGeometryPacer::Answered()
{
    if (m_bInFlight)
        ++m_nAnswers;
    m_bInFlight = false;
}

bool CGeometryPacer::MayGo(int64_t nNowNs) const
{
    if (!HasWaiting())
        return false;
    if (m_bInFlight && nNowNs - m_nInFlightSince < kAnswerWaitNs)
        return false;
    return nNowNs >= CapsEnd();
}

int64_t CGeometryPacer::CapsEnd() const
{
    // After eight sends at 0 to 7 ms, the oldest is 0, so a ninth waits until one frame after 0.
    const int64_t nRequestCap = OldestInWindow() + m_nFrameNs;
    // A position goes without the size that waits beside it; a size alone
    // waits for its own cap too.
    if (m_waiting.pos)
        return nRequestCap;
    return std::max(nRequestCap, m_nSizeSentAt + m_nFrameNs);
}

std::optional<int64_t> CGeometryPacer::WakeAt(int64_t nNowNs) const
{
    if (!HasWaiting() || MayGo(nNowNs))
        return std::nullopt;
    const int64_t nCapsEnd = CapsEnd();
    if (!m_bInFlight)
        return nCapsEnd;
    // An answer may come first; this is when waiting for it ends.
    return std::max(nCapsEnd, m_nInFlightSince + kAnswerWaitNs);
}

CGeometryPacer::Geometry CGeometryPacer::Take(int64_t nNowNs, bool bAll)
{
    Geometry taken;
    std::swap(taken.pos, m_waiting.pos);
    if (bAll || SizeMayGo(nNowNs))
        std::swap(taken.size, m_waiting.size);
    if (!taken.pos && !taken.size)
        return taken;
    // Still in flight here means the earlier request got no answer before this one replaced it.
    if (m_bInFlight)
        ++m_nUnanswered;
    m_bInFlight = true;
    m_nInFlightSince = nNowNs;
    m_anSentAt[m_nNext] = nNowNs;
    m_nNext = (m_nNext + 1) % m_anSentAt.size();
    if (taken.size)
        m_nSizeSentAt = nNowNs;
    ++m_nSent;
    return taken;
}
