#include "PlaybinEngine.h"

#include "PlaybinSinks.h"

#include <QFileInfo>

#include <gst/video/videooverlay.h>

#include <cmath>
#include <cstring>

namespace {

// Demuxers whose instant rate change works through playbin. Others (Ogg, AVI)
// accept the seek and change nothing, so they get a flushing seek instead.
bool IsInstantRateDemuxer(const char* pszFactory)
{
    static const char* const kNames[] = {"qtdemux", "matroskademux", "tsdemux"};
    for (const char* pszName : kNames)
        if (std::strcmp(pszFactory, pszName) == 0)
            return true;
    return false;
}

void SetForceAspectRatio(GstElement* pSink, bool bKeep)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pSink), "force-aspect-ratio") != nullptr)
        g_object_set(pSink, "force-aspect-ratio", bKeep ? TRUE : FALSE, nullptr);
}

// A flushing seek stops the picture until the pipeline has prerolled again;
// rate changes that need one are spaced so that playback runs in between.
constexpr int kFlushSpacingMs = 250;

bool SameDirection(double a, double b)
{
    return (a < 0) == (b < 0);
}

}  // namespace

CPlaybinEngine::CPlaybinEngine(bool bOverlay, QObject* pParent) : QObject(pParent), m_bOverlay(bOverlay)
{
    m_stateTimer.setSingleShot(true);
    m_stateTimer.setInterval(0);
    connect(&m_stateTimer, &QTimer::timeout, this, &CPlaybinEngine::ApplyState);
    m_rateTimer.setSingleShot(true);
    connect(&m_rateTimer, &QTimer::timeout, this, &CPlaybinEngine::ApplyQueuedRate);

    if (!gst_init_check(nullptr, nullptr, nullptr))
        return;
    m_pPipeline = gst_element_factory_make("playbin", nullptr);
    if (m_pPipeline == nullptr)
        return;
    gst_object_ref_sink(m_pPipeline);

    // Each Make* hands over a full reference; playbin takes its own.
    const auto setElement = [this](const char* pszProperty, GstElement* pElement) {
        if (pElement == nullptr)
            return;
        g_object_set(m_pPipeline, pszProperty, pElement, nullptr);
        gst_object_unref(pElement);
    };
    setElement("video-sink", MakePlayerVideoSink(m_bOverlay));
    setElement("audio-sink", MakePlayerAudioSink());
    setElement("audio-filter", MakeBalanceFilter(&m_pPanorama));
    g_signal_connect(m_pPipeline, "deep-element-added", G_CALLBACK(OnDeepElementAdded), this);

    m_pBus = gst_element_get_bus(m_pPipeline);
    gst_bus_set_sync_handler(m_pBus, &CPlaybinEngine::OnSyncMessage, this, nullptr);
    GPollFD pollFd{};
    gst_bus_get_pollfd(m_pBus, &pollFd);
    m_pBusNotifier = new QSocketNotifier(pollFd.fd, QSocketNotifier::Read, this);
    connect(m_pBusNotifier, &QSocketNotifier::activated, this, &CPlaybinEngine::DrainBus);
}

CPlaybinEngine::~CPlaybinEngine()
{
    if (m_pPipeline != nullptr) {
        // NULL joins every streaming thread, so nothing calls back after this.
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);
        g_signal_handlers_disconnect_by_data(m_pPipeline, this);
    }
    delete m_pBusNotifier;  // before the bus that owns its descriptor
    if (m_pBus != nullptr) {
        gst_bus_set_sync_handler(m_pBus, nullptr, nullptr, nullptr);
        gst_object_unref(m_pBus);
    }
    if (m_pOverlaySink != nullptr)
        gst_object_unref(m_pOverlaySink);
    if (m_pPanorama != nullptr)
        gst_object_unref(m_pPanorama);
    if (m_pPipeline != nullptr)
        gst_object_unref(m_pPipeline);
}

// Runs on whichever thread posts the message.
GstBusSyncReply CPlaybinEngine::OnSyncMessage(GstBus*, GstMessage* pMessage, gpointer pData)
{
    auto* pSelf = static_cast<CPlaybinEngine*>(pData);
    if (gst_is_video_overlay_prepare_window_handle_message(pMessage)) {
        const uintptr_t uHandle = pSelf->m_uWindowHandle.load();
        GstElement* pSink = GST_ELEMENT(GST_MESSAGE_SRC(pMessage));
        // Without a native window the sink opens a window of its own.
        if (uHandle != 0) {
            SetForceAspectRatio(pSink, pSelf->m_bKeepAspect.load());
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(pSink), uHandle);
            std::lock_guard lock(pSelf->m_overlayMutex);
            if (pSelf->m_pOverlaySink != pSink) {
                if (pSelf->m_pOverlaySink != nullptr)
                    gst_object_unref(pSelf->m_pOverlaySink);
                pSelf->m_pOverlaySink = GST_ELEMENT(gst_object_ref(pSink));
            }
        }
    }
    return GST_BUS_PASS;
}

void CPlaybinEngine::OnDeepElementAdded(GstBin*, GstBin*, GstElement* pElement, gpointer pData)
{
    GstElementFactory* pFactory = gst_element_get_factory(pElement);
    if (pFactory != nullptr && IsInstantRateDemuxer(GST_OBJECT_NAME(pFactory)))
        static_cast<CPlaybinEngine*>(pData)->m_bInstantRateDemuxer = true;
}

void CPlaybinEngine::DrainBus()
{
    if (m_pBus == nullptr)
        return;
    while (GstMessage* pMessage = gst_bus_pop(m_pBus)) {
        HandleMessage(pMessage);
        gst_message_unref(pMessage);
    }
}

void CPlaybinEngine::HandleMessage(GstMessage* pMessage)
{
    switch (GST_MESSAGE_TYPE(pMessage)) {
    case GST_MESSAGE_ERROR:
        Fail();
        break;
    case GST_MESSAGE_EOS:
        OnEndOfStream();
        break;
    case GST_MESSAGE_ASYNC_DONE:
        OnAsyncDone();
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(pMessage) == GST_OBJECT(m_pPipeline)) {
            GstState eNew;
            gst_message_parse_state_changed(pMessage, nullptr, &eNew, nullptr);
            m_eCurrentState = eNew;
        }
        break;
    case GST_MESSAGE_CLOCK_LOST:
        // The clock's provider went away: a new clock is chosen on the way to PLAYING.
        if (m_eTargetState == GST_STATE_PLAYING) {
            gst_element_set_state(m_pPipeline, GST_STATE_PAUSED);
            gst_element_set_state(m_pPipeline, GST_STATE_PLAYING);
        }
        break;
    case GST_MESSAGE_ELEMENT:
        if (gst_is_video_overlay_prepare_window_handle_message(pMessage) && m_uWindowHandle.load() != 0) {
            m_bOverlayPrepared = true;
            UpdateVideoVisible();
        }
        break;
    default:
        break;
    }
}

GstElement* CPlaybinEngine::OverlaySink() const
{
    // A reference, so that the sink is called without our lock held.
    std::lock_guard lock(m_overlayMutex);
    return m_pOverlaySink != nullptr ? GST_ELEMENT(gst_object_ref(m_pOverlaySink)) : nullptr;
}

void CPlaybinEngine::SetWindowHandle(uintptr_t uHandle)
{
    if (m_uWindowHandle.exchange(uHandle) == uHandle)
        return;
    if (GstElement* pSink = OverlaySink()) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(pSink), uHandle);
        gst_object_unref(pSink);
    }
}

void CPlaybinEngine::Expose()
{
    if (!m_bVideoVisible)
        return;
    if (GstElement* pSink = OverlaySink()) {
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(pSink));
        gst_object_unref(pSink);
    }
}

void CPlaybinEngine::ResetFileState()
{
    m_stateTimer.stop();
    m_rateTimer.stop();
    m_sinceFlush.invalidate();
    if (m_pPipeline != nullptr)
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);  // also flushes the bus
    m_eTargetState = GST_STATE_NULL;
    m_eCurrentState = GST_STATE_NULL;
    m_eWanted = Wanted::Paused;
    m_bFailed = false;
    m_bPrerolled = false;
    m_bHasVideo = false;
    m_bSeeking = false;
    m_bRateQueued = false;
    m_bRestartQueued = false;
    m_bEnded = false;
    m_nCompletedPlays = 0;
    m_dAppliedRate = 1.0;
    m_dSegmentRate = 1.0;
    m_bInstantRateDemuxer = false;
    UpdateVideoVisible();
}

void CPlaybinEngine::Load(const std::string& strPath)
{
    ResetFileState();
    m_strFile = strPath;
    const QFileInfo info(QString::fromLocal8Bit(strPath.c_str()));
    gchar* pszUri = nullptr;
    if (m_pPipeline != nullptr && info.isFile() && info.isReadable())
        pszUri = gst_filename_to_uri(strPath.c_str(), nullptr);
    if (pszUri == nullptr) {
        m_bFailed = true;
        return;
    }
    g_object_set(m_pPipeline, "uri", pszUri, nullptr);
    g_free(pszUri);
    ScheduleState();
}

void CPlaybinEngine::SetPlayCount(int32_t lCount)
{
    m_lPlayCount = lCount;
}

void CPlaybinEngine::SetRewindAtEnd(bool bRewind)
{
    m_bRewindAtEnd = bRewind;
}

void CPlaybinEngine::SetKeepAspect(bool bKeep)
{
    m_bKeepAspect = bKeep;
    if (GstElement* pSink = OverlaySink()) {
        SetForceAspectRatio(pSink, bKeep);
        gst_object_unref(pSink);
    }
}

void CPlaybinEngine::Play()
{
    if (m_bFailed || m_strFile.empty())
        return;
    m_eWanted = Wanted::Playing;
    if (m_bEnded) {
        m_bEnded = false;
        m_nCompletedPlays = 0;
        Restart();
    }
    ScheduleState();
}

void CPlaybinEngine::Pause()
{
    if (m_bFailed || m_strFile.empty())
        return;
    m_eWanted = Wanted::Paused;
    ScheduleState();
}

bool CPlaybinEngine::IsPlaying() const
{
    return !m_bFailed && !m_bEnded && !m_bSeeking && m_eCurrentState == GST_STATE_PLAYING;
}

void CPlaybinEngine::ScheduleState()
{
    // State changes wait for the event loop, so a pause that the same turn
    // takes back (pause, change the rate, play) never stops the picture.
    if (!m_stateTimer.isActive())
        m_stateTimer.start();
}

void CPlaybinEngine::ApplyState()
{
    if (m_pPipeline == nullptr || m_bFailed || m_strFile.empty())
        return;
    const GstState eTarget = m_eWanted == Wanted::Playing ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (eTarget == m_eTargetState)
        return;
    m_eTargetState = eTarget;
    if (gst_element_set_state(m_pPipeline, eTarget) == GST_STATE_CHANGE_FAILURE)
        Fail();
}

void CPlaybinEngine::Fail()
{
    // The file stays named but nothing more is done with it until the next Load.
    ResetFileState();
    m_bFailed = true;
}

void CPlaybinEngine::OnAsyncDone()
{
    if (m_bFailed)
        return;
    if (!m_bPrerolled) {
        m_bPrerolled = true;
        gint nVideo = 0;
        g_object_get(m_pPipeline, "n-video", &nVideo, nullptr);
        m_bHasVideo = nVideo > 0;
        UpdateVideoVisible();
        // A rate asked for before the file was ready starts the file's first segment.
        if (m_dRate != m_dAppliedRate) {
            m_dAppliedRate = m_dRate;
            if (!SeekToStart())
                m_dRate = m_dAppliedRate = m_dSegmentRate = 1.0;
        }
        return;
    }
    if (!m_bSeeking)
        return;
    m_bSeeking = false;
    m_sinceFlush.start();
    if (m_bRestartQueued) {
        m_bRestartQueued = false;
        m_bRateQueued = false;
        m_rateTimer.stop();
        m_dAppliedRate = m_dRate;
        if (!SeekToStart())
            m_bEnded = true;
    } else if (m_bRateQueued) {
        ApplyQueuedRate();
    }
}

void CPlaybinEngine::ApplyQueuedRate()
{
    if (!m_bRateQueued || m_bSeeking || m_bFailed || !m_bPrerolled)
        return;
    m_bRateQueued = false;
    if (!ApplyRate(m_dRate))
        m_dRate = m_dAppliedRate;
}

void CPlaybinEngine::OnEndOfStream()
{
    if (m_bFailed || !m_bPrerolled)
        return;
    ++m_nCompletedPlays;
    if (m_lPlayCount <= 0 || m_nCompletedPlays < m_lPlayCount) {
        Restart();
        return;
    }
    if (m_bRewindAtEnd) {
        // Rest on the first frame; Play goes on from there.
        Restart();
        m_eWanted = Wanted::Paused;
        ScheduleState();
        return;
    }
    m_bEnded = true;
}

void CPlaybinEngine::SetRate(double dRate)
{
    if (!std::isfinite(dRate) || dRate == 0.0 || dRate == m_dRate)
        return;
    if (m_pPipeline == nullptr || m_bFailed || !m_bPrerolled) {
        m_dRate = dRate;  // applied once the file has prerolled
        return;
    }
    if (m_bSeeking || m_bRateQueued) {
        // Coalesced: only the latest rate is sought once the running seek is done.
        m_dRate = dRate;
        m_bRateQueued = true;
        return;
    }
    m_dRate = ApplyRate(dRate) ? dRate : m_dAppliedRate;
}

bool CPlaybinEngine::ApplyRate(double dRate)
{
    if (dRate == m_dAppliedRate)
        return true;
    if (m_bInstantRateDemuxer.load() && SameDirection(dRate, m_dSegmentRate)) {
        if (gst_element_seek(m_pPipeline, dRate, GST_FORMAT_TIME, GST_SEEK_FLAG_INSTANT_RATE_CHANGE,
                             GST_SEEK_TYPE_NONE, 0, GST_SEEK_TYPE_NONE, 0)) {
            m_dAppliedRate = dRate;
            return true;
        }
    }
    if (m_sinceFlush.isValid() && m_sinceFlush.elapsed() < kFlushSpacingMs) {
        // Accepted; sought once playback has run for a while since the last seek.
        m_bRateQueued = true;
        m_rateTimer.start(int(kFlushSpacingMs - m_sinceFlush.elapsed()));
        return true;
    }
    gint64 nPosition = 0;
    if (!gst_element_query_position(m_pPipeline, GST_FORMAT_TIME, &nPosition) || nPosition < 0)
        nPosition = 0;
    return FlushingSeek(dRate, nPosition);
}

bool CPlaybinEngine::FlushingSeek(double dRate, int64_t nFrom)
{
    const auto eFlags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    gboolean bOk;
    if (dRate > 0) {
        bOk = gst_element_seek(m_pPipeline, dRate, GST_FORMAT_TIME, eFlags, GST_SEEK_TYPE_SET, nFrom,
                               GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
    } else {
        // Backwards from nFrom towards the start.
        bOk = gst_element_seek(m_pPipeline, dRate, GST_FORMAT_TIME, eFlags, GST_SEEK_TYPE_SET, 0,
                               nFrom >= 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, nFrom);
    }
    if (!bOk)
        return false;
    m_dAppliedRate = m_dSegmentRate = dRate;
    m_bSeeking = true;
    m_bEnded = false;
    return true;
}

void CPlaybinEngine::Restart()
{
    if (!m_bPrerolled)
        return;  // a file that has not prerolled starts at its start anyway
    if (m_bSeeking) {
        m_bRestartQueued = true;
        return;
    }
    if (!SeekToStart())
        m_bEnded = true;
}

bool CPlaybinEngine::SeekToStart()
{
    const double dRate = m_dAppliedRate;
    if (dRate > 0)
        return FlushingSeek(dRate, 0);
    gint64 nDuration = -1;
    if (!gst_element_query_duration(m_pPipeline, GST_FORMAT_TIME, &nDuration))
        nDuration = -1;
    return FlushingSeek(dRate, nDuration);
}

void CPlaybinEngine::SetVolumeGain(double dGain)
{
    if (m_pPipeline != nullptr)
        g_object_set(m_pPipeline, "volume", dGain, nullptr);
}

double CPlaybinEngine::VolumeGain() const
{
    gdouble dGain = 1.0;
    if (m_pPipeline != nullptr)
        g_object_get(m_pPipeline, "volume", &dGain, nullptr);
    return dGain;
}

void CPlaybinEngine::SetPanorama(double dPanorama)
{
    if (m_pPanorama != nullptr)
        g_object_set(m_pPanorama, "panorama", static_cast<gfloat>(dPanorama), nullptr);
}

double CPlaybinEngine::Panorama() const
{
    gfloat fPanorama = 0.0f;
    if (m_pPanorama != nullptr)
        g_object_get(m_pPanorama, "panorama", &fPanorama, nullptr);
    return fPanorama;
}

std::optional<int64_t> CPlaybinEngine::Position() const
{
    gint64 nPosition = 0;
    if (m_pPipeline == nullptr || m_bFailed || !m_bPrerolled
        || !gst_element_query_position(m_pPipeline, GST_FORMAT_TIME, &nPosition))
        return std::nullopt;
    return nPosition;
}

void CPlaybinEngine::UpdateVideoVisible()
{
    const bool bVisible = m_bOverlayPrepared && m_bPrerolled && m_bHasVideo && !m_bFailed;
    if (bVisible == m_bVideoVisible)
        return;
    m_bVideoVisible = bVisible;
    Q_EMIT VideoVisibleChanged(bVisible);
}
