#pragma once
// When a window's next geometry request may go to the X server: at once when
// none is on its way, else as soon as the one before has been answered (a
// ConfigureNotify, real or sent by the window manager), the latest wanted
// geometry winning. Only when answers come faster than the display can show
// does a frame limit the pace: at most kPerFrame requests in any display
// frame, and of them at most one with a new size. A resize makes the X
// server, the window manager and the picture redraw (their decorations, the
// uncovered background, the scaled frame); a second size within one display
// frame is never seen, so it waits for the next frame while positions go on
// without it. A request that is never answered (a window manager that
// ignores it, a window already where it was asked to be) counts as answered
// after kAnswerWaitNs, so it never holds the queue for good.
//
// Time is given by the caller in nanoseconds of a monotonic clock; nothing
// here reads a clock or talks to X.
#include <QPoint>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>

class CGeometryPacer {
public:
    static constexpr int kPerFrame = 8;
    static constexpr int64_t kAnswerWaitNs = 50'000'000;

    struct Geometry {
        std::optional<QPoint> pos;
        std::optional<QSize> size;
    };

    explicit CGeometryPacer(int64_t nFrameNs = 16'666'667) : m_nFrameNs(nFrameNs) { m_anSentAt.fill(kLongAgo); }
    void SetFrame(int64_t nFrameNs) { m_nFrameNs = nFrameNs > 0 ? nFrameNs : 16'666'667; }

    // Merges a wanted position and/or size into what waits, latest winning.
    void Want(std::optional<QPoint> pos, std::optional<QSize> size);
    // An answer to the request on its way came (any configure notification).
    void Answered();

    bool HasWaiting() const { return m_waiting.pos || m_waiting.size; }
    bool InFlight() const { return m_bInFlight; }
    // What waits may go now.
    bool MayGo(int64_t nNowNs) const;
    // The time from which MayGo turns true on its own (the answer's wait or
    // the frame cap running out); nullopt when nothing waits, or when what
    // waits goes now or on an answer alone.
    std::optional<int64_t> WakeAt(int64_t nNowNs) const;
    // Takes what waits as sent now: the position, and the size unless one
    // went within the last frame (it keeps waiting) or bAll. Empty when
    // nothing is taken. Whether to send at all is MayGo's to say, unless the
    // caller must send now.
    Geometry Take(int64_t nNowNs, bool bAll = false);

    // Requests sent, answers taken, and requests given up waiting for.
    uint64_t Sent() const { return m_nSent; }
    uint64_t AnswersTaken() const { return m_nAnswers; }
    uint64_t Unanswered() const { return m_nUnanswered; }

private:
    static constexpr int64_t kLongAgo = INT64_MIN / 2;
    int64_t OldestInWindow() const { return m_anSentAt[m_nNext]; }
    bool SizeMayGo(int64_t nNowNs) const { return nNowNs - m_nSizeSentAt >= m_nFrameNs; }
    // When the frame caps let what waits go, ignoring the request in flight.
    int64_t CapsEnd() const;

    int64_t m_nFrameNs;
    Geometry m_waiting;
    bool m_bInFlight = false;
    int64_t m_nInFlightSince = 0;
    // When the last kPerFrame requests went out, a ring whose next slot is the oldest.
    std::array<int64_t, kPerFrame> m_anSentAt;
    size_t m_nNext = 0;
    int64_t m_nSizeSentAt = kLongAgo;
    uint64_t m_nSent = 0;
    uint64_t m_nAnswers = 0;
    uint64_t m_nUnanswered = 0;
};
