#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "MotionClock.h"

#include <bit>

namespace {
// The rows from nFirst on that are bound to the server and device, one bit
// each. A row's server stays the same from update to update, so the branch
// on it is always foreseen and an unbound row costs two instructions; the
// device changes with every update, so it is compared without a branch.
unsigned MatchingRows(const CMediaMatrixRow* aRows, int nFirst, int nServerIndex, int nDeviceIndex)
{
    unsigned nRows = 0;
#pragma GCC unroll 9
    for (int i = 0; i < kMediaPropertyCount; ++i)
        if (aRows[i].m_nServerIndex == nServerIndex)
            nRows |= static_cast<unsigned>(aRows[i].m_nDeviceIndex == nDeviceIndex) << i;
    return nRows & (~0u << nFirst);
}

// Routes one update through nRows, the rows that match it, and that
// bOnlySmoothing (when set) narrows to those whose filter needs every sample.
[[gnu::noinline]] void RouteRows(CMediaAppState& state, unsigned nRows, int nServerIndex, int nDeviceIndex,
                                 int32_t lDeviceValue, Vector3 vPosition, bool bOnlySmoothing)
{
    // The arrival time, read once and only when a row shapes or records.
    double dTime = 0.0;
    bool bHaveTime = false;
    CMediaMatrixRow* const aRows = state.m_settings.m_aRows;
    // A row is looked at in its turn, after the calls for the rows before it,
    // which may have changed it.
    while (nRows != 0) {
        const int i = std::countr_zero(nRows);
        nRows &= nRows - 1;
        CMediaMatrixRow& row = aRows[i];
        if (bOnlySmoothing && !(row.m_shaping && row.m_shaping->Smooths()))
            continue;
        // Every row starts from the update's own position.
        Vector3 vValue = vPosition;
        vValue *= static_cast<double>(lDeviceValue);
        if (row.m_map.IsEmpty()) {
            vValue *= row.m_dScale;
            vValue += row.m_dOffset;
        } else {
            vValue = row.m_map.Apply(vValue, row.m_dScale, row.m_dOffset);
        }
        if (row.m_shaping || row.m_history.IsRecording()) {
            if (!bHaveTime) {
                dTime = MotionClockSeconds();
                bHaveTime = true;
            }
            row.m_history.Record(dTime, vPosition, lDeviceValue, vValue);
            if (row.m_shaping)
                vValue = row.m_shaper.Shape(*row.m_shaping, vValue, dTime, i == int(MediaProperty::File));
        }
        state.m_pPlayerDlg->ApplyProperty(static_cast<MediaProperty>(i), row.m_bUseX, row.m_bUseY, row.m_bUseZ,
                                          vValue);
        nRows = MatchingRows(aRows, i + 1, nServerIndex, nDeviceIndex);
    }
}

// Most updates match no row: that is found inline, before the routing's own
// frame is set up.
[[gnu::always_inline]] inline void Route(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue, Vector3 vPosition,
                                         bool bOnlySmoothing)
{
    CMediaAppState& state = CMediaAppState::Current();
    if (state.m_pPlayerDlg == nullptr)
        return;
    if (const unsigned nRows = MatchingRows(state.m_settings.m_aRows, 0, nServerIndex, nDeviceIndex); nRows != 0)
        RouteRows(state, nRows, nServerIndex, nDeviceIndex, lDeviceValue, vPosition, bOnlySmoothing);
}
}

void CMatrixPanelBase::RouteTrackerUpdate(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue,
                                          Vector3 vPosition)
{
    Route(nServerIndex, nDeviceIndex, lDeviceValue, vPosition, false);
}

void RouteRepeatedUpdate(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue, Vector3 vPosition)
{
    Route(nServerIndex, nDeviceIndex, lDeviceValue, vPosition, true);
}

void ResetMotionShaping()
{
    for (CMediaMatrixRow& row : CMediaAppState::Current().m_settings.m_aRows)
        row.m_shaper.Reset();
}
