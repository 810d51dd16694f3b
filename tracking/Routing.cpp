#include "MatrixPanelBase.h"
#include "MediaAppState.h"

void CMatrixPanelBase::RouteTrackerUpdate(int nServerIndex, int nDeviceIndex, int32_t lDeviceValue,
                                          Vector3 vPosition)
{
    CMediaAppState& state = CMediaAppState::Current();
    if (state.m_pPlayerDlg == nullptr)
        return;
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        const CMediaMatrixRow& row = state.m_settings.m_aRows[i];
        if (row.m_nServerIndex != nServerIndex || row.m_nDeviceIndex != nDeviceIndex)
            continue;
        // Every row starts from the update's own position.
        Vector3 vValue = vPosition;
        vValue *= static_cast<double>(lDeviceValue);
        vValue *= row.m_dScale;
        vValue += row.m_dOffset;
        state.m_pPlayerDlg->ApplyProperty(static_cast<MediaProperty>(i), row.m_bUseX, row.m_bUseY, row.m_bUseZ,
                                          vValue);
    }
}
