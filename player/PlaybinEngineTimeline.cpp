// The engine's part in synchronised playback and the picture's crop: the
// clock pipelines run on and the crop filter. Starting at a clock time,
// pausing on a frame and rate changes timed on the clock are in
// PlaybinEngine.cpp, beside the pipeline they drive.
#include "PlaybinEngine.h"

#include <algorithm>

void CPlaybinEngine::SetPipelineClock(GstClock* pClock)
{
    if (pClock == m_pPipelineClock)
        return;
    if (pClock != nullptr)
        gst_object_ref(pClock);
    if (m_pPipelineClock != nullptr)
        gst_object_unref(m_pPipelineClock);
    m_pPipelineClock = pClock;
}

GstClock* CPlaybinEngine::PipelineClock() const
{
    return m_pPipelineClock != nullptr ? GST_CLOCK(gst_object_ref(m_pPipelineClock)) : gst_system_clock_obtain();
}

void CPlaybinEngine::SetVideoCrop(int nLeft, int nTop, int nRight, int nBottom)
{
    m_anCrop[0] = std::max(nLeft, 0);
    m_anCrop[1] = std::max(nTop, 0);
    m_anCrop[2] = std::max(nRight, 0);
    m_anCrop[3] = std::max(nBottom, 0);
}

GstElement* CPlaybinEngine::MakeVideoFilter() const
{
    if (m_anCrop[0] == 0 && m_anCrop[1] == 0 && m_anCrop[2] == 0 && m_anCrop[3] == 0)
        return nullptr;
    GstElement* pCrop = gst_element_factory_make("videocrop", nullptr);
    if (pCrop == nullptr)
        return nullptr;
    gst_object_ref_sink(pCrop);
    g_object_set(pCrop, "left", m_anCrop[0], "top", m_anCrop[1], "right", m_anCrop[2], "bottom", m_anCrop[3], nullptr);
    return pCrop;
}

bool CPlaybinEngine::IsRunning() const
{
    return m_pCurrent && !m_bFailed && !m_bEnded && !m_bSeeking && m_eCurrentState == GST_STATE_PLAYING;
}
