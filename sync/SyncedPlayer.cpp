/*
 * Dates a stream position by reading the clock on both sides of it, keeping the tightest of up to
 * four tries.
 */
#include "SyncedPlayer.h"

std::optional<TimedPosition> PositionNow(const CSyncedPlayer& player, GstClock* pClock)
{
    std::optional<TimedPosition> best;
    for (int i = 0; i < 4 && (!best || best->nSpanNs > TimedPosition::kSpanNs); ++i) {
        const int64_t nBefore = int64_t(gst_clock_get_time(pClock));
        const std::optional<int64_t> position = player.Position();
        const int64_t nAfter = int64_t(gst_clock_get_time(pClock));
        if (!position)
            return std::nullopt;
        // Clock readings of 1000 and 1100 give time 1050 and span 100, so the time is at most 50
        // off.
        if (!best || nAfter - nBefore < best->nSpanNs)
            best = TimedPosition{*position, nBefore + (nAfter - nBefore) / 2, nAfter - nBefore};
    }
    return best;
}
