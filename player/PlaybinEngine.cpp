#include "PlaybinEngine.h"

#include "EventLog.h"
#include "FrameLog.h"
#include "GstStartup.h"
#include "LazySinkBin.h"
#include "PlaybinSinks.h"
#include "RateHold.h"
#include "RateRequestBin.h"
#include "RealtimeThread.h"

#include <QFileInfo>

#include <malloc.h>

#include <gst/video/videooverlay.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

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

// An instant change keeps what is already queued at the old rate and only
// retimes it; past this ratio to the rate the queue was filled at, the
// picture would stall or race for seconds, so a flushing seek is made.
constexpr double kInstantRatio = 2.0;

// Playbins made and not yet finalised, in every engine.
std::atomic<int> g_nLivePlaybins{0};

// Rate, volume and balance changes reach GStreamer at most this often: a
// tracker may drive them at hundreds of hertz, and each instant rate change
// travels the whole pipeline and back, while nobody sees or hears a change
// that lasts less than a frame.
constexpr qint64 kFrameNs = 1000000000 / 60;

// Below the priorities sound servers give their threads (PipeWire's 88,
// JACK's 70 and more), above none of the normal class.
constexpr int kRealtimePriority = 10;

// Files shorter than this have nothing to loop (a still image, an empty stream).
constexpr int64_t kShortestLoop = GST_MSECOND;

bool SimilarSize(double a, double b)
{
    const double dLow = std::min(std::fabs(a), std::fabs(b));
    const double dHigh = std::max(std::fabs(a), std::fabs(b));
    return dLow > 0 && dHigh <= dLow * kInstantRatio;
}

// Adds the time spent in scope to a counter.
class CBusyTime {
public:
    explicit CBusyTime(int64_t& nTotal) : m_nTotal(nTotal) {}
    ~CBusyTime()
    {
        m_nTotal += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count();
    }
    CBusyTime(const CBusyTime&) = delete;
    CBusyTime& operator=(const CBusyTime&) = delete;

private:
    int64_t& m_nTotal;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace

// One file's playbin and what belongs to it. Made on the GUI thread, taken
// down on the worker; GStreamer's threads reach it through its callbacks,
// which all end before the playbin has reached NULL.
struct CPlaybinEngine::Pipeline : std::enable_shared_from_this<Pipeline> {
    CPlaybinEngine* pEngine = nullptr;  // outlives every pipeline
    std::unique_ptr<CPipelineWorker> pWorker;
    GstElement* pPlaybin = nullptr;
    GstBus* pBus = nullptr;
    GstElement* pPanorama = nullptr;
    GstElement* pVideoSink = nullptr;  // the sink inside its rate request bin
    std::atomic<bool> bInstantRateDemuxer{false};
    // Of the last instant-rate request handed to the worker; streaming threads.
    std::atomic<guint32> nRequestSeqnum{GST_SEQNUM_INVALID};
    // Worker thread only.
    bool bRetired = false;
    guint32 nInstantSeqnum = GST_SEQNUM_INVALID;  // of the latest instant rate change
    uint64_t nGeneration = 0;  // the engine's, for this file

    std::mutex overlayMutex;
    GstElement* pOverlaySink = nullptr;  // guarded by overlayMutex

    ~Pipeline()
    {
        if (pPlaybin != nullptr) {
            // Already NULL when retired; NULL joins every streaming thread.
            gst_element_set_state(pPlaybin, GST_STATE_NULL);
            g_signal_handlers_disconnect_by_data(pPlaybin, this);
        }
        if (pBus != nullptr) {
            // Messages still queued hold the elements that posted them.
            gst_bus_set_flushing(pBus, TRUE);
            gst_bus_set_sync_handler(pBus, nullptr, nullptr, nullptr);
            gst_object_unref(pBus);
        }
        if (pOverlaySink != nullptr)
            gst_object_unref(pOverlaySink);
        if (pPanorama != nullptr)
            gst_object_unref(pPanorama);
        if (pVideoSink != nullptr)
            gst_object_unref(pVideoSink);
        if (pPlaybin != nullptr)
            gst_object_unref(pPlaybin);
        // A file's decoders and queues free megabytes spread over the heaps of
        // their threads, which the allocator would otherwise keep.
        malloc_trim(0);
    }
};

CPlaybinEngine::CPlaybinEngine(bool bOverlay, QObject* pParent) : QObject(pParent), m_bOverlay(bOverlay)
{
    m_passTimer.setSingleShot(true);
    m_passTimer.setInterval(0);
    connect(&m_passTimer, &QTimer::timeout, this, [this] {
        CBusyTime busy(m_nHandlerNs);
        ApplyState();
    });
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &CPlaybinEngine::OnFrame);
    m_rateTimer.setSingleShot(true);
    connect(&m_rateTimer, &QTimer::timeout, this, &CPlaybinEngine::ScheduleFrame);
    WaitForGStreamerInit();
}

CPlaybinEngine::~CPlaybinEngine()
{
    DropTimedRates();
    Retire();
    m_pWorkers->WaitAllEnded();  // every pipeline is down before the engine goes
    if (m_pPipelineClock != nullptr)
        gst_object_unref(m_pPipelineClock);
}

std::shared_ptr<CPlaybinEngine::Pipeline> CPlaybinEngine::MakePipeline(const char* pszUri)
{
    // Whichever thread lets go of it last (a streaming thread answering a
    // rate request may), the pipeline is taken down on its worker.
    auto* pNew = new Pipeline;
    pNew->pWorker = std::make_unique<CPipelineWorker>(m_pWorkers);
    std::shared_ptr<Pipeline> pPipeline = pNew->pWorker->ShareDestroyedHere(pNew);
    pPipeline->pEngine = this;
    pPipeline->nGeneration = m_nGeneration;
    pPipeline->pPlaybin = gst_element_factory_make("playbin", nullptr);
    if (pPipeline->pPlaybin == nullptr)
        return nullptr;
    GstElement* pPlaybin = pPipeline->pPlaybin;
    gst_object_ref_sink(pPlaybin);
    ++g_nLivePlaybins;
    g_object_weak_ref(G_OBJECT(pPlaybin), [](gpointer, GObject*) { --g_nLivePlaybins; }, nullptr);

    // Each Make* hands over a full reference; playbin takes its own.
    const auto setElement = [pPlaybin](const char* pszProperty, GstElement* pElement) {
        if (pElement == nullptr)
            return;
        g_object_set(pPlaybin, pszProperty, pElement, nullptr);
        gst_object_unref(pElement);
    };
    const auto wrapped = [&pPipeline](GstElement* pSink) {
        return pSink != nullptr ? MakeRateRequestBin(pSink, &CPlaybinEngine::OnRateRequest, pPipeline.get()) : nullptr;
    };
    GstElement* pVideoSink = MakePlayerVideoSink(m_bOverlay);
    if (pVideoSink != nullptr)
        pPipeline->pVideoSink = GST_ELEMENT(gst_object_ref(pVideoSink));
    if (pVideoSink != nullptr && m_bRealtimeVideo)
        AskRealtime(pVideoSink);
    setElement("video-sink", wrapped(pVideoSink));
    // The sink is made when a stream with sound first plays through it (the
    // pipeline outlives the bin). The volume element in front of it is where
    // playbin sets the volume; without one there playbin would put one of its
    // own into every file's audio chain, and keep it after the file's end.
    const auto makeAudioSink = [pData = pPipeline.get()]() -> GstElement* {
        GstElement* pSink = MakePlayerAudioSink();
        return pSink != nullptr ? MakeRateRequestBin(pSink, &CPlaybinEngine::OnRateRequest, pData) : nullptr;
    };
    if (GstElement* pVolume = gst_element_factory_make("volume", nullptr))
        setElement("audio-sink", MakeLazySinkBin(GST_ELEMENT(gst_object_ref_sink(pVolume)), makeAudioSink));
    setElement("audio-filter", MakeBalanceFilter(&pPipeline->pPanorama));
    setElement("video-filter", MakeVideoFilter());
    g_signal_connect(pPlaybin, "deep-element-added", G_CALLBACK(OnDeepElementAdded), pPipeline.get());
    g_object_set(pPlaybin, "uri", pszUri, "volume", m_dVolumeGain, nullptr);
    if (pPipeline->pPanorama != nullptr)
        g_object_set(pPipeline->pPanorama, "panorama", static_cast<gfloat>(m_dPanorama), nullptr);
    m_dVolumeSent = m_dVolumeGain;
    m_dPanoramaSent = m_dPanorama;
    m_bVolumeDue = m_bPanoramaDue = false;

    // Audio sinks place samples by their segment alone, so an instant rate
    // change passes them by: as the pipeline's clock, the audio sink would
    // hold the whole stream back after each one (a fifth of the asked advance
    // lost at 120 changes a second). The system clock keeps the pipeline's
    // time, and the audio sink follows it by correcting its drift.
    GstClock* pClock = PipelineClock();
    gst_pipeline_use_clock(GST_PIPELINE(pPlaybin), pClock);
    gst_object_unref(pClock);
    pPipeline->pBus = gst_element_get_bus(pPlaybin);
    gst_bus_set_sync_handler(pPipeline->pBus, &CPlaybinEngine::OnSyncMessage, pPipeline.get(), nullptr);
    return pPipeline;
}

void CPlaybinEngine::Retire()
{
    if (m_pBusNotifier != nullptr) {
        // Possibly called from the notifier's own signal.
        m_pBusNotifier->setEnabled(false);
        m_pBusNotifier->deleteLater();
        m_pBusNotifier = nullptr;
    }
    if (!m_pCurrent)
        return;
    // Down on the worker, while this task still holds the pipeline: its
    // callbacks may run until NULL is reached. The last reference goes there too.
    CPipelineWorker* pWorker = m_pCurrent->pWorker.get();
    pWorker->Post([pPipeline = std::move(m_pCurrent)] {
        pPipeline->bRetired = true;
        gst_element_set_state(pPipeline->pPlaybin, GST_STATE_NULL);
    });
}

template <typename Fn>
void CPlaybinEngine::Later(uint64_t nGeneration, Fn fn)
{
    QMetaObject::invokeMethod(
        this,
        [this, nGeneration, fn] {
            if (nGeneration != m_nGeneration)
                return;
            CBusyTime busy(m_nHandlerNs);
            fn();
        },
        Qt::QueuedConnection);
}

// Runs on whichever thread posts the message.
GstBusSyncReply CPlaybinEngine::OnSyncMessage(GstBus*, GstMessage* pMessage, gpointer pData)
{
    auto* pPipeline = static_cast<Pipeline*>(pData);
    // Only what HandleMessage reads reaches the GUI thread; a file start
    // alone posts a hundred state changes of elements and stream statuses.
    // A dropped message is ours to release, on the worker: it may hold the
    // last reference to an element taken out of the pipeline (a stream
    // status posted as a streaming thread ends does), which must not be
    // finalised on one of its own streaming threads.
    const auto drop = [pMessage, pPipeline] {
        pPipeline->pWorker->Post([pMessage] { gst_message_unref(pMessage); });
        return GST_BUS_DROP;
    };
    switch (GST_MESSAGE_TYPE(pMessage)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_CLOCK_LOST:
        return GST_BUS_PASS;
    case GST_MESSAGE_STATE_CHANGED:
        return GST_MESSAGE_SRC(pMessage) == GST_OBJECT(pPipeline->pPlaybin) ? GST_BUS_PASS : drop();
    case GST_MESSAGE_ELEMENT:
        break;
    default:
        return drop();
    }
    if (gst_is_video_overlay_prepare_window_handle_message(pMessage)) {
        const uintptr_t uHandle = pPipeline->pEngine->m_uWindowHandle.load();
        GstElement* pSink = GST_ELEMENT(GST_MESSAGE_SRC(pMessage));
        // Without a native window the sink opens a window of its own.
        if (uHandle != 0) {
            SetForceAspectRatio(pSink, pPipeline->pEngine->m_bKeepAspect.load());
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(pSink), uHandle);
            std::lock_guard lock(pPipeline->overlayMutex);
            if (pPipeline->pOverlaySink != pSink) {
                if (pPipeline->pOverlaySink != nullptr)
                    gst_object_unref(pPipeline->pOverlaySink);
                pPipeline->pOverlaySink = GST_ELEMENT(gst_object_ref(pSink));
            }
        }
        return GST_BUS_PASS;
    }
    return drop();
}

void CPlaybinEngine::OnDeepElementAdded(GstBin*, GstBin*, GstElement* pElement, gpointer pData)
{
    AttachFrameLog(pElement, static_cast<Pipeline*>(pData)->pPlaybin);
    GstElementFactory* pFactory = gst_element_get_factory(pElement);
    if (pFactory == nullptr || !IsInstantRateDemuxer(GST_OBJECT_NAME(pFactory)))
        return;
    auto* pPipeline = static_cast<Pipeline*>(pData);
    pPipeline->bInstantRateDemuxer = true;
    // Once instant rate changes have retimed a sink, GStreamer's sinks move
    // the time of their quality reports back by the difference but not the
    // lateness with it, and make a report that GStreamer refuses (a critical
    // warning, and a null event pushed upstream). The video sink of a file
    // whose rate may change that way sends none.
    GstElement* pSink = pPipeline->pVideoSink;
    if (pSink != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(pSink), "qos") != nullptr)
        g_object_set(pSink, "qos", FALSE, nullptr);
}

// On a streaming thread. The pipeline would answer by sending an event to
// itself under its state lock, right here, while this thread holds its pad's
// stream lock: a state change waiting for this thread would then never end.
// The worker answers it instead, in turn with the pipeline's state changes.
void CPlaybinEngine::OnRateRequest(GstElement* pBin, GstMessage* pRequest, gpointer pData)
{
    std::shared_ptr<Pipeline> pPipeline = static_cast<Pipeline*>(pData)->weak_from_this().lock();
    // Every sink asks for the same change; the pipeline times it on the first
    // request and tells all the sinks at once, and would only repeat that for
    // the others. Passed on, their requests would also end the next change's
    // wait before the sinks have it.
    const guint32 nSeqnum = gst_message_get_seqnum(pRequest);
    if (!pPipeline || pPipeline->nRequestSeqnum.exchange(nSeqnum) == nSeqnum) {
        gst_message_unref(pRequest);  // a pipeline that never played, or a repeat
        return;
    }
    gst_object_ref(pBin);
    pPipeline->pWorker->Post([pPipeline, pBin, pRequest] {
        // A sink answering a change that a flushing seek has replaced would
        // bring the old rate back and move the time anchor.
        if (pPipeline->bRetired || gst_message_get_seqnum(pRequest) != pPipeline->nInstantSeqnum) {
            gst_message_unref(pRequest);
        } else {
            PassRateRequestOn(pBin, pRequest);
            CPlaybinEngine* pEngine = pPipeline->pEngine;
            pEngine->Later(pPipeline->nGeneration, [pEngine] { pEngine->OnInstantRateDone(); });
        }
        gst_object_unref(pBin);
    });
}

void CPlaybinEngine::DrainBus()
{
    CBusyTime busy(m_nHandlerNs);
    // A message may end this file (an error); the rest then go with its bus.
    // No reference is kept here, so the last one always goes on the worker.
    const Pipeline* pPipeline = m_pCurrent.get();
    while (pPipeline != nullptr && pPipeline == m_pCurrent.get()) {
        GstMessage* pMessage = gst_bus_pop(m_pCurrent->pBus);
        if (pMessage == nullptr)
            break;
        HandleMessage(pMessage);
        gst_message_unref(pMessage);
    }
}

void CPlaybinEngine::HandleMessage(GstMessage* pMessage)
{
    switch (GST_MESSAGE_TYPE(pMessage)) {
    case GST_MESSAGE_ERROR: {
        GError* pError = nullptr;
        gst_message_parse_error(pMessage, &pError, nullptr);
        LogEvent(LogLevel::Error, "Cannot play " + m_strFile + ": " + (pError != nullptr ? pError->message : "error"));
        g_clear_error(&pError);
        Fail();
        break;
    }
    case GST_MESSAGE_EOS:
        OnEndOfStream();
        break;
    case GST_MESSAGE_ASYNC_DONE:
        OnAsyncDone();
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(pMessage) == GST_OBJECT(m_pCurrent->pPlaybin)) {
            GstState eNew;
            gst_message_parse_state_changed(pMessage, nullptr, &eNew, nullptr);
            m_eCurrentState = eNew;
            Q_EMIT TimelineChanged();
        }
        break;
    case GST_MESSAGE_CLOCK_LOST:
        // The clock's provider went away: a new clock is chosen on the way to PLAYING.
        if (m_eTargetState == GST_STATE_PLAYING) {
            m_pCurrent->pWorker->Post([pPipeline = m_pCurrent] {
                if (pPipeline->bRetired)
                    return;
                gst_element_set_state(pPipeline->pPlaybin, GST_STATE_PAUSED);
                gst_element_set_state(pPipeline->pPlaybin, GST_STATE_PLAYING);
            });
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

void CPlaybinEngine::WithOverlaySink(std::function<void(GstElement*)> fn)
{
    // The sink draws under its own locks, which its streaming thread holds
    // while it shows a frame: called from the worker, never from here.
    if (!m_pCurrent)
        return;
    m_pCurrent->pWorker->Post([pPipeline = m_pCurrent, fn = std::move(fn)] {
        GstElement* pSink = nullptr;
        {
            std::lock_guard lock(pPipeline->overlayMutex);
            if (pPipeline->pOverlaySink != nullptr)
                pSink = GST_ELEMENT(gst_object_ref(pPipeline->pOverlaySink));
        }
        if (pSink == nullptr || pPipeline->bRetired) {
            if (pSink != nullptr)
                gst_object_unref(pSink);
            return;
        }
        fn(pSink);
        gst_object_unref(pSink);
    });
}

void CPlaybinEngine::SetWindowHandle(uintptr_t uHandle)
{
    if (m_uWindowHandle.exchange(uHandle) == uHandle)
        return;
    WithOverlaySink([uHandle](GstElement* pSink) { gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(pSink), uHandle); });
}

void CPlaybinEngine::Expose()
{
    if (!m_bVideoVisible)
        return;
    WithOverlaySink([](GstElement* pSink) { gst_video_overlay_expose(GST_VIDEO_OVERLAY(pSink)); });
}

void CPlaybinEngine::ResetFileState()
{
    ++m_nGeneration;
    // A rate change still waiting for its time is the next file's rate.
    if (m_lastTimedRate)
        m_dRate = *m_lastTimedRate;
    DropTimedRates();
    m_rateTimer.stop();
    m_sinceFlush.invalidate();
    m_anchorClock.invalidate();
    m_eTargetState = GST_STATE_NULL;
    m_eCurrentState = GST_STATE_NULL;
    m_eWanted = Wanted::Paused;
    m_bFailed = false;
    m_bPrerolled = false;
    m_bHasVideo = false;
    m_bOverlayPrepared = false;
    m_bSeeking = false;
    m_bInstantInFlight = false;
    m_bRestartQueued = false;
    m_bEnded = false;
    m_nCompletedPlays = 0;
    m_nFlushingSeeks = 0;
    m_nDuration = -1;
    m_dAppliedRate = 1.0;
    m_dSegmentRate = 1.0;
    UpdateVideoVisible();
}

void CPlaybinEngine::Load(const std::string& strPath)
{
    Retire();
    ResetFileState();
    m_strFile = strPath;
    const QFileInfo info(QString::fromLocal8Bit(strPath.c_str()));
    gchar* pszUri = nullptr;
    if (info.isFile() && info.isReadable())
        pszUri = gst_filename_to_uri(strPath.c_str(), nullptr);
    if (pszUri != nullptr) {
        m_pCurrent = MakePipeline(pszUri);
        g_free(pszUri);
    }
    if (!m_pCurrent) {
        m_bFailed = true;
        Q_EMIT StateChanged();
        return;
    }
    GPollFD pollFd{};
    gst_bus_get_pollfd(m_pCurrent->pBus, &pollFd);
    // Readable while messages wait on the bus; the bus writes to it only
    // after a message is queued, so none is left behind.
    m_pBusNotifier = new QSocketNotifier(pollFd.fd, QSocketNotifier::Read, this);
    connect(m_pBusNotifier, &QSocketNotifier::activated, this, &CPlaybinEngine::DrainBus);
    // A new file goes through PAUSED whatever this pass asks next, so it
    // starts prerolling now, not after the pass: at start-up the pass comes
    // only once the rest of the program is built.
    ApplyState();
    SchedulePass();
    Q_EMIT StateChanged();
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
    if (m_bKeepAspect.exchange(bKeep) == bKeep)
        return;
    WithOverlaySink([bKeep](GstElement* pSink) { SetForceAspectRatio(pSink, bKeep); });
}

void CPlaybinEngine::Play()
{
    if (m_bFailed || !m_pCurrent)
        return;
    const bool bChanged = m_eWanted != Wanted::Playing || m_bEnded;
    m_eWanted = Wanted::Playing;
    if (m_bEnded) {
        m_bEnded = false;
        m_nCompletedPlays = 0;
        Restart();
    }
    SchedulePass();
    if (bChanged)
        Q_EMIT StateChanged();
}

void CPlaybinEngine::Pause()
{
    if (m_bFailed || !m_pCurrent)
        return;
    const bool bChanged = m_eWanted != Wanted::Paused;
    m_eWanted = Wanted::Paused;
    SchedulePass();
    if (bChanged)
        Q_EMIT StateChanged();
}

bool CPlaybinEngine::IsPlaying() const
{
    return !m_bFailed && !m_bEnded && !m_bSeeking && m_dRate == m_dAppliedRate
        && m_eCurrentState == GST_STATE_PLAYING;
}

int CPlaybinEngine::LivePlaybins()
{
    return g_nLivePlaybins.load();
}

bool CPlaybinEngine::HasInstantRate() const
{
    return m_pCurrent && m_pCurrent->bInstantRateDemuxer.load();
}

void CPlaybinEngine::SchedulePass()
{
    // What one turn of the event loop asks reaches GStreamer once, after it:
    // a pause that the same turn takes back (pause, change the rate, play)
    // never stops the picture, nor costs a timer.
    const GstState eTarget = m_eWanted == Wanted::Playing ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (eTarget == m_eTargetState)
        m_passTimer.stop();
    else if (!m_passTimer.isActive())
        m_passTimer.start();
}

void CPlaybinEngine::ScheduleFrame()
{
    if (m_frameTimer.isActive())
        return;
    const qint64 nSinceNs = m_sinceFrameSent.isValid() ? m_sinceFrameSent.nsecsElapsed() : kFrameNs;
    m_frameTimer.start(nSinceNs >= kFrameNs ? 0 : int((kFrameNs - nSinceNs + 999999) / 1000000));
}

void CPlaybinEngine::OnFrame()
{
    CBusyTime busy(m_nHandlerNs);
    ++m_nFramePasses;
    const bool bRateSent = ApplyRateIfDue();
    const bool bAudioSent = ApplyAudio();
    if (bRateSent || bAudioSent)
        m_sinceFrameSent.start();
}

void CPlaybinEngine::ApplyState()
{
    if (!m_pCurrent || m_bFailed)
        return;
    const GstState eTarget = m_eWanted == Wanted::Playing ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (eTarget == m_eTargetState)
        return;
    if (eTarget == GST_STATE_PLAYING && m_bPrerolled)
        Anchor(Position().value_or(IntendedPosition()), m_dAppliedRate);
    else if (eTarget == GST_STATE_PAUSED)
        m_anchorClock.invalidate();
    m_eTargetState = eTarget;
    m_pCurrent->pWorker->Post([this, pPipeline = m_pCurrent, eTarget, nGeneration = m_nGeneration] {
        if (pPipeline->bRetired)
            return;
        if (gst_element_set_state(pPipeline->pPlaybin, eTarget) == GST_STATE_CHANGE_FAILURE)
            Later(nGeneration, [this] { Fail(); });
    });
}

void CPlaybinEngine::Fail()
{
    // The file stays named but nothing more is done with it until the next Load.
    Retire();
    ResetFileState();
    m_bFailed = true;
    Q_EMIT StateChanged();
}

void CPlaybinEngine::OnAsyncDone()
{
    if (m_bFailed)
        return;
    Q_EMIT TimelineChanged();
    if (!m_bPrerolled) {
        m_bPrerolled = true;
        gint nVideo = 0;
        g_object_get(m_pCurrent->pPlaybin, "n-video", &nVideo, nullptr);
        m_bHasVideo = nVideo > 0;
        gint64 nDuration = -1;
        if (gst_element_query_duration(m_pCurrent->pPlaybin, GST_FORMAT_TIME, &nDuration))
            m_nDuration = nDuration;
        UpdateVideoVisible();
        // A rate asked for before the file was ready starts the file's first segment.
        if (m_dRate != m_dAppliedRate)
            SeekToStart();
        Q_EMIT StateChanged();
        return;
    }
    if (!m_bSeeking)
        return;
    m_bSeeking = false;
    m_sinceFlush.start();
    if (m_bRestartQueued) {
        m_bRestartQueued = false;
        SeekToStart();
    } else {
        ScheduleFrame();
    }
}

void CPlaybinEngine::OnEndOfStream()
{
    if (m_bFailed || !m_bPrerolled)
        return;
    ++m_nCompletedPlays;
    // Restarting a file without length would end again at once, for ever.
    const bool bHasLength = m_nDuration >= kShortestLoop;
    if (bHasLength && (m_lPlayCount <= 0 || m_nCompletedPlays < m_lPlayCount)) {
        Restart();
        return;
    }
    if (m_bRewindAtEnd && bHasLength) {
        // Rest on the first frame; Play goes on from there. Paused before the
        // seek is made, or the file would play on from its start until the
        // pause arrived.
        m_eWanted = Wanted::Paused;
        ApplyState();
        SchedulePass();
        Restart();
        Q_EMIT StateChanged();
        return;
    }
    m_bEnded = true;
    Q_EMIT StateChanged();
}

void CPlaybinEngine::SetRate(double dRate)
{
    if (m_routeRate) {
        m_routeRate(dRate);
        return;
    }
    ApplyRate(dRate);
}

void CPlaybinEngine::ApplyRate(double dRate)
{
    if (!std::isfinite(dRate) || dRate == 0.0 || dRate == m_dRate)
        return;
    m_dRate = dRate;  // applied by the next frame tick, or once the file has prerolled
    if (!m_pCurrent || m_bFailed || !m_bPrerolled || m_dRate == m_dAppliedRate)
        return;
    // A tracker sends a rate with every report. While a change in place is on
    // its way, or one is held and may still wait, the newest value needs no
    // pass of its own: the answer to the one in flight, or the held one's
    // timer, brings it.
    if (m_bInstantInFlight)
        return;
    if (!m_bRateTimed && m_rateHeld.isValid() && m_rateTimer.isActive() && !m_bSeeking && CanChangeInPlace()
        && HoldRateChange())
        return;
    ScheduleFrame();
}

bool CPlaybinEngine::CanChangeInPlace() const
{
    // Backwards, the demuxers here hand out whole key-frame spans, and an
    // instant change there leaves the picture standing: a seek each time.
    return m_pCurrent->bInstantRateDemuxer.load() && m_dRate > 0 && m_dSegmentRate > 0
        && SimilarSize(m_dRate, m_dSegmentRate);
}

bool CPlaybinEngine::HoldRateChange()
{
    const double dDelta = std::max(m_dHeldDelta, std::fabs(m_dRate - m_dAppliedRate));
    const std::optional<int64_t> left = RateHoldLeftNs(dDelta, m_rateHeld.nsecsElapsed(), kFrameNs);
    if (!left)
        return false;
    m_dHeldDelta = dDelta;
    ++m_nHeldRateChanges;
    // A larger change held makes the time it may wait shorter.
    const int nLeftMs = int((*left + 999999) / 1000000);
    if (!m_rateTimer.isActive() || m_rateTimer.remainingTime() > nLeftMs)
        m_rateTimer.start(nLeftMs);
    return true;
}

bool CPlaybinEngine::ApplyRateIfDue()
{
    if (m_dRate == m_dAppliedRate)
        m_rateHeld.invalidate();
    if (!m_pCurrent || m_bFailed || !m_bPrerolled || m_bSeeking || m_bInstantInFlight || m_dRate == m_dAppliedRate)
        return false;
    if (CanChangeInPlace()) {
        // A change too small to show by the next frame waits for the next one.
        if (!m_rateHeld.isValid()) {
            m_rateHeld.start();
            m_dHeldDelta = 0;
        }
        // A timed change is due now: never held.
        if (!m_bRateTimed && HoldRateChange())
            return false;
        m_rateHeld.invalidate();
        m_rateTimer.stop();
        m_bRateTimed = false;
        InstantRate(m_dRate);
        return true;
    }
    if (m_sinceFlush.isValid() && m_sinceFlush.elapsed() < kFlushSpacingMs) {
        // Sought once playback has run for a while since the last seek.
        if (!m_rateTimer.isActive())
            m_rateTimer.start(int(kFlushSpacingMs - m_sinceFlush.elapsed()));
        return false;
    }
    m_bRateTimed = false;
    FlushingSeek(m_dRate, IntendedPosition(), false);
    return true;
}

void CPlaybinEngine::OnInstantRateDone()
{
    m_bInstantInFlight = false;
    Q_EMIT TimelineChanged();
    ScheduleFrame();
}

void CPlaybinEngine::InstantRate(double dRate)
{
    // One at a time: changes in flight together reach the sinks out of turn,
    // and the pipeline then times the stream by a stale rate.
    m_bInstantInFlight = true;
    ++m_nInstantChanges;
    const double dOldApplied = m_dAppliedRate;
    if (m_anchorClock.isValid())
        Anchor(IntendedPosition(), dRate);
    m_dAppliedRate = dRate;
    m_pCurrent->pWorker->Post([this, pPipeline = m_pCurrent, dRate, dOldApplied, dSegment = m_dSegmentRate,
                   nGeneration = m_nGeneration] {
        if (pPipeline->bRetired)
            return;
        GstEvent* pSeek = gst_event_new_seek(dRate, GST_FORMAT_TIME, GST_SEEK_FLAG_INSTANT_RATE_CHANGE,
                                             GST_SEEK_TYPE_NONE, 0, GST_SEEK_TYPE_NONE, 0);
        pPipeline->nInstantSeqnum = gst_event_get_seqnum(pSeek);
        if (!gst_element_send_event(pPipeline->pPlaybin, pSeek))
            Later(nGeneration, [=, this] { OnSeekRefused(dOldApplied, dSegment, false); });
    });
}

void CPlaybinEngine::FlushingSeek(double dRate, int64_t nFrom, bool bRestart)
{
    const double dOldApplied = m_dAppliedRate;
    const double dOldSegment = m_dSegmentRate;
    m_rateTimer.stop();
    m_dAppliedRate = m_dSegmentRate = dRate;
    m_bSeeking = true;
    m_bInstantInFlight = false;  // what the sinks would still answer is flushed
    m_bEnded = false;
    ++m_nFlushingSeeks;
    if (m_eTargetState == GST_STATE_PLAYING)
        Anchor(std::max<int64_t>(nFrom, 0), dRate);
    m_pCurrent->pWorker->Post([this, pPipeline = m_pCurrent, dRate, nFrom, bRestart, dOldApplied, dOldSegment,
                   nGeneration = m_nGeneration] {
        if (pPipeline->bRetired)
            return;
        pPipeline->nInstantSeqnum = GST_SEQNUM_INVALID;
        const auto eFlags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        gboolean bOk;
        if (dRate > 0) {
            bOk = gst_element_seek(pPipeline->pPlaybin, dRate, GST_FORMAT_TIME, eFlags, GST_SEEK_TYPE_SET,
                                   std::max<int64_t>(nFrom, 0), GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
        } else {
            // Backwards from nFrom towards the start.
            bOk = gst_element_seek(pPipeline->pPlaybin, dRate, GST_FORMAT_TIME, eFlags, GST_SEEK_TYPE_SET, 0,
                                   nFrom >= 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, nFrom);
        }
        if (!bOk)
            Later(nGeneration, [=, this] { OnSeekRefused(dOldApplied, dOldSegment, bRestart); });
    });
}

void CPlaybinEngine::OnSeekRefused(double dAppliedRate, double dSegmentRate, bool bRestart)
{
    m_bSeeking = false;
    m_bInstantInFlight = false;
    m_anchorClock.invalidate();
    if (bRestart) {
        m_bEnded = true;
        Q_EMIT StateChanged();
        return;
    }
    // GStreamer keeps the rate it had; so does the control.
    m_dRate = m_dAppliedRate = dAppliedRate;
    m_dSegmentRate = dSegmentRate;
}

void CPlaybinEngine::Restart()
{
    if (!m_bPrerolled)
        return;  // a file that has not prerolled starts at its start anyway
    if (m_bSeeking) {
        m_bRestartQueued = true;
        return;
    }
    SeekToStart();
}

void CPlaybinEngine::SeekToStart()
{
    // The newest rate asked for, so that no restart holds back a queued one.
    const double dRate = m_dRate;
    const int64_t nFrom = dRate > 0 ? 0 : m_nDuration;
    FlushingSeek(dRate, nFrom, true);
    Q_EMIT Restarted(std::max<int64_t>(nFrom, 0));
}

int64_t CPlaybinEngine::IntendedPosition() const
{
    if (m_anchorClock.isValid() && m_eTargetState == GST_STATE_PLAYING) {
        const double dNs = double(m_nAnchorPosition) + m_dAnchorRate * double(m_anchorClock.nsecsElapsed());
        const double dEnd = m_nDuration > 0 ? double(m_nDuration) : 1e18;
        return int64_t(std::clamp(dNs, 0.0, dEnd));
    }
    return Position().value_or(0);
}

void CPlaybinEngine::Anchor(int64_t nPosition, double dRate)
{
    m_nAnchorPosition = nPosition;
    m_dAnchorRate = dRate;
    m_anchorClock.start();
}

void CPlaybinEngine::SetVolumeGain(double dGain)
{
    m_dVolumeGain = dGain;
    m_bVolumeDue = true;
    ScheduleFrame();
}

double CPlaybinEngine::VolumeGain() const
{
    if (m_bVolumeDue || !m_pCurrent)
        return m_dVolumeGain;
    // The sound server may have changed the stream's volume since.
    gdouble dGain = m_dVolumeGain;
    g_object_get(m_pCurrent->pPlaybin, "volume", &dGain, nullptr);
    return dGain;
}

void CPlaybinEngine::SetPanorama(double dPanorama)
{
    // The element keeps single precision; so does what is reported.
    m_dPanorama = static_cast<gfloat>(dPanorama);
    m_bPanoramaDue = true;
    ScheduleFrame();
}

double CPlaybinEngine::Panorama() const
{
    if (m_bPanoramaDue || !m_pCurrent || m_pCurrent->pPanorama == nullptr)
        return m_dPanorama;
    gfloat fPanorama = 0.0f;
    g_object_get(m_pCurrent->pPanorama, "panorama", &fPanorama, nullptr);
    return fPanorama;
}

bool CPlaybinEngine::ApplyAudio()
{
    if (!m_pCurrent)
        return false;
    int nSent = 0;
    if (m_bVolumeDue && m_dVolumeGain != m_dVolumeSent) {
        g_object_set(m_pCurrent->pPlaybin, "volume", m_dVolumeGain, nullptr);
        m_dVolumeSent = m_dVolumeGain;
        ++nSent;
    }
    if (m_bPanoramaDue && m_pCurrent->pPanorama != nullptr && m_dPanorama != m_dPanoramaSent) {
        g_object_set(m_pCurrent->pPanorama, "panorama", static_cast<gfloat>(m_dPanorama), nullptr);
        m_dPanoramaSent = m_dPanorama;
        ++nSent;
    }
    m_bVolumeDue = m_bPanoramaDue = false;
    m_nAudioChanges += nSent;
    return nSent > 0;
}

std::optional<int64_t> CPlaybinEngine::Position() const
{
    gint64 nPosition = 0;
    if (!m_pCurrent || m_bFailed || !m_bPrerolled
        || !gst_element_query_position(m_pCurrent->pPlaybin, GST_FORMAT_TIME, &nPosition))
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

// Synchronised playback: a start at a given clock time, a pause on a given
// frame, a rate change at a given clock time.

namespace {

// A flushing, accurate seek to nPosition at dRate; backwards from there.
bool Seek(GstElement* pPlaybin, int64_t nPosition, double dRate)
{
    const auto eFlags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (dRate > 0)
        return gst_element_seek(pPlaybin, dRate, GST_FORMAT_TIME, eFlags, GST_SEEK_TYPE_SET, nPosition,
                                GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
    return gst_element_seek(pPlaybin, dRate, GST_FORMAT_TIME, eFlags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET,
                            nPosition);
}

// On the worker, which may wait: the pipeline's state change or seek done.
bool WaitForPreroll(GstElement* pPlaybin)
{
    return gst_element_get_state(pPlaybin, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
}

bool PauseAndWait(GstElement* pPlaybin)
{
    return gst_element_set_state(pPlaybin, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE && WaitForPreroll(pPlaybin);
}

}  // namespace

int64_t CPlaybinEngine::BeginTimedSeek(Wanted eWanted, int64_t nPosition)
{
    m_passTimer.stop();
    DropTimedRates();
    m_eWanted = eWanted;
    m_eTargetState = eWanted == Wanted::Playing ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    m_bSeeking = true;
    m_bInstantInFlight = false;
    m_bRestartQueued = false;
    m_bEnded = false;
    ++m_nFlushingSeeks;
    return std::max<int64_t>(nPosition, 0);
}

bool CPlaybinEngine::IsPausedSettled() const
{
    return m_pCurrent && !m_bFailed && m_bPrerolled && !m_bSeeking && m_eWanted == Wanted::Paused
        && m_eTargetState == GST_STATE_PAUSED && m_eCurrentState == GST_STATE_PAUSED;
}

void CPlaybinEngine::PlayAt(int64_t nPosition, double dRate, GstClockTime nClockTime)
{
    if (!m_pCurrent || m_bFailed || !std::isfinite(dRate) || dRate == 0.0 || !GST_CLOCK_TIME_IS_VALID(nClockTime))
        return;
    // The engine's own state as after a flushing seek that plays on.
    m_rateTimer.stop();
    nPosition = BeginTimedSeek(Wanted::Playing, nPosition);
    m_dRate = m_dAppliedRate = m_dSegmentRate = dRate;
    Anchor(nPosition, dRate);
    m_pCurrent->pWorker->Post([this, pPipeline = m_pCurrent, nPosition, dRate, nClockTime,
                               pClock = PipelineClock(), nGeneration = m_nGeneration] {
        GstElement* pPlaybin = pPipeline->pPlaybin;
        bool bOk = !pPipeline->bRetired;
        // The worker may wait: for the pause, and for the seek's preroll, so
        // that the pipeline reaches PLAYING with the base time set here.
        bOk = bOk && PauseAndWait(pPlaybin);
        bool bSought = false;
        if (bOk) {
            pPipeline->nInstantSeqnum = GST_SEQNUM_INVALID;
            bSought = Seek(pPlaybin, nPosition, dRate) && WaitForPreroll(pPlaybin);
        }
        if (bOk) {
            // After the seek, running time 0 is the frame at nPosition.
            gst_pipeline_use_clock(GST_PIPELINE(pPlaybin), pClock);
            gst_element_set_clock(pPlaybin, pClock);
            if (bSought) {
                gst_element_set_start_time(pPlaybin, GST_CLOCK_TIME_NONE);
                gst_element_set_base_time(pPlaybin, nClockTime);
            }
            bOk = gst_element_set_state(pPlaybin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
            // Later pauses and seeks time the pipeline as usual again.
            gst_element_set_start_time(pPlaybin, 0);
        }
        if (bOk && !bSought)
            Later(nGeneration, [this] { m_bSeeking = false; });
        gst_object_unref(pClock);
        if (!bOk && !pPipeline->bRetired)
            Later(nGeneration, [this] { Fail(); });
    });
}

void CPlaybinEngine::PauseAt(int64_t nPosition)
{
    if (!m_pCurrent || m_bFailed)
        return;
    m_anchorClock.invalidate();
    nPosition = BeginTimedSeek(Wanted::Paused, nPosition);
    m_pCurrent->pWorker->Post([this, pPipeline = m_pCurrent, nPosition, dRate = m_dSegmentRate,
                               nGeneration = m_nGeneration] {
        GstElement* pPlaybin = pPipeline->pPlaybin;
        if (pPipeline->bRetired)
            return;
        const bool bOk = PauseAndWait(pPlaybin);
        pPipeline->nInstantSeqnum = GST_SEQNUM_INVALID;
        if (!bOk)
            Later(nGeneration, [this] { Fail(); });
        else if (!Seek(pPlaybin, nPosition, dRate))
            Later(nGeneration, [this] { m_bSeeking = false; });
    });
}

void CPlaybinEngine::SetRateAt(double dRate, GstClockTime nClockTime)
{
    if (!std::isfinite(dRate) || dRate == 0.0)
        return;
    GstClock* pClock = PipelineClock();
    const GstClockTime nNow = gst_clock_get_time(pClock);
    if (!GST_CLOCK_TIME_IS_VALID(nClockTime) || nNow >= nClockTime || !m_pCurrent || !m_bPrerolled) {
        gst_object_unref(pClock);
        ApplyTimedRate(dRate);
        return;
    }
    // Those that have fired long ago are let go as new ones come.
    std::erase_if(m_timedRates, [nNow](GstClockID id) {
        if (gst_clock_id_get_time(id) + GST_SECOND > nNow)
            return false;
        gst_clock_id_unref(id);
        return true;
    });
    // The clock's thread calls back at the time, and hands over to the
    // pipeline's worker, which is there as long as the pipeline (as for the
    // sinks' rate requests); the change itself is made on the GUI thread, by
    // the path every rate change takes.
    struct Timed {
        std::weak_ptr<Pipeline> pPipeline;
        std::function<void()> apply;
    };
    const uint64_t nOrder = ++m_nTimedRateOrder;
    m_lastTimedRate = dRate;
    auto* pTimed = new Timed{m_pCurrent, [this, dRate, nOrder, nEpoch = m_nTimedRateEpoch] {
        if (nEpoch != m_nTimedRateEpoch)
            return;
        if (nOrder == m_nTimedRateOrder)
            m_lastTimedRate.reset();
        ApplyTimedRate(dRate);
    }};
    GstClockID id = gst_clock_new_single_shot_id(pClock, nClockTime);
    gst_object_unref(pClock);
    const GstClockReturn eResult = gst_clock_id_wait_async(
        id,
        [](GstClock*, GstClockTime, GstClockID, gpointer pData) -> gboolean {
            auto* p = static_cast<Timed*>(pData);
            if (std::shared_ptr<Pipeline> pPipeline = p->pPipeline.lock()) {
                pPipeline->pWorker->Post([pPipeline, apply = p->apply] {
                    if (!pPipeline->bRetired)
                        pPipeline->pEngine->Later(pPipeline->nGeneration, apply);
                });
            }
            return TRUE;
        },
        pTimed, [](gpointer pData) { delete static_cast<Timed*>(pData); });
    if (eResult != GST_CLOCK_OK) {
        gst_clock_id_unref(id);
        ApplyTimedRate(dRate);
        return;
    }
    m_timedRates.push_back(id);
}

void CPlaybinEngine::ApplyTimedRate(double dRate)
{
    ApplyRate(dRate);
    m_bRateTimed = m_dRate != m_dAppliedRate;
    // Sent now, not at the next frame tick, where nothing stands in the
    // way (else as soon as it can be): its time is now.
    if (m_bRateTimed && m_pCurrent && !m_bFailed && m_bPrerolled) {
        m_frameTimer.stop();
        OnFrame();
    }
}

void CPlaybinEngine::DropTimedRates()
{
    ++m_nTimedRateEpoch;
    m_lastTimedRate.reset();
    m_bRateTimed = false;
    for (GstClockID id : m_timedRates) {
        gst_clock_id_unschedule(id);
        gst_clock_id_unref(id);
    }
    m_timedRates.clear();
}

void CPlaybinEngine::SetRealtimeVideo(bool bRealtime)
{
    if (bRealtime && !m_bRealtimeVideo && m_pCurrent && m_pCurrent->pVideoSink != nullptr)
        AskRealtime(m_pCurrent->pVideoSink);
    m_bRealtimeVideo = bRealtime;
}

void CPlaybinEngine::AskRealtime(GstElement* pVideoSink)
{
    GstPad* pPad = gst_element_get_static_pad(pVideoSink, "sink");
    if (pPad == nullptr)
        return;
    // On the streaming thread, as its first frame passes: each thread asks once.
    gst_pad_add_probe(
        pPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer) {
            thread_local bool bAsked = false;
            if (!bAsked) {
                bAsked = true;
                const std::string strRefused = MakeThisThreadRealtime(kRealtimePriority);
                static std::atomic<bool> bLogged{false};
                if (!bLogged.exchange(true))
                    LogEvent(LogLevel::Notice,
                             strRefused.empty()
                                 ? "the video's streaming thread runs in the real-time class (round robin, priority "
                                       + std::to_string(kRealtimePriority) + ")"
                                 : "the video's streaming thread stays in the normal class (" + strRefused
                                       + "); allow it the real-time class with rtprio in limits.conf or LimitRTPRIO=");
            }
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(pPad);
}
