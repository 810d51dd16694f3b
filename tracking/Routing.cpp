#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "MotionClock.h"

void CMatrixPanelBase::RouteTrackerUpdate(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue,
                                          Vector3 vPosition)
{
    CMediaAppState& state = CMediaAppState::Current();
    if (state.m_pPlayerDlg == nullptr)
        return;
    // The arrival time, read once and only when a row shapes or records.
    double dTime = 0.0;
    bool bHaveTime = false;
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        CMediaMatrixRow& row = state.m_settings.m_aRows[i];
        if (row.m_nServerIndex != nServerIndex || row.m_nDeviceIndex != nDeviceIndex)
            continue;
        // Every row starts from the update's own position.
        Vector3 vValue = vPosition;
        vValue *= static_cast<double>(lDeviceValue);
        vValue *= row.m_dScale;
        vValue += row.m_dOffset;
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
    }
}

void ResetMotionShaping()
{
    for (CMediaMatrixRow& row : CMediaAppState::Current().m_settings.m_aRows)
        row.m_shaper.Reset();
}
