#pragma once
// Plays one local file at a time through a GStreamer playbin, for the player
// control. Every call runs on the GUI thread and returns without waiting for
// GStreamer: each file gets a playbin of its own, and every call that may
// wait on it (state changes, seeks, taking it down) is made on a worker
// thread of that playbin's own. Bus messages are handled on the GUI thread.
// A pause and play within one pass of the event loop reach GStreamer as
// nothing at all. Rate, volume and balance reach it at most once per display
// frame, and never before the next pass: the latest value wins, and a value
// that GStreamer already has is not sent again. A file that cannot be played
// leaves the engine idle until the next Load.
//
// The sinks are those of PlaybinSinks.h.
#include "PipelineWorker.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CPlaybinEngine : public QObject {
    Q_OBJECT
public:
    // bOverlay: video may be drawn into a native window given by SetWindowHandle.
    explicit CPlaybinEngine(bool bOverlay, QObject* pParent = nullptr);
    ~CPlaybinEngine() override;
    CPlaybinEngine(const CPlaybinEngine&) = delete;
    CPlaybinEngine& operator=(const CPlaybinEngine&) = delete;

    // The native window for video; 0 for none. GUI thread only.
    void SetWindowHandle(uintptr_t uHandle);
    // Asks the video sink to redraw its last picture.
    void Expose();

    // Stops what plays and prepares strPath (a local path), paused at its start.
    void Load(const std::string& strPath);
    // How many times a file plays; 0 or less: endlessly. A file without
    // length (a still image) plays once whatever the count.
    void SetPlayCount(int32_t lCount);
    // At the end of the last play, go back to the first frame and pause there.
    void SetRewindAtEnd(bool bRewind);
    // Keep the picture's aspect ratio inside the window (else stretch).
    void SetKeepAspect(bool bKeep);
    void Play();
    void Pause();

    // Playback rate; negative plays backwards where the media allows. Zero and
    // non-finite rates are ignored. A rate asked before the file has
    // prerolled is applied when it has.
    void SetRate(double dRate);
    // The rate in force, or the one accepted to be applied next.
    double Rate() const { return m_dRate; }

    void SetVolumeGain(double dGain);
    double VolumeGain() const;
    void SetPanorama(double dPanorama);
    double Panorama() const;

    // Observers for tests and measurements.
    const std::string& FileName() const { return m_strFile; }
    bool HasFailed() const { return m_bFailed; }
    bool IsPrerolled() const { return m_bPrerolled; }
    // In PLAYING at the asked rate, with no seek waiting for its preroll, before the end.
    bool IsPlaying() const;
    // Play was asked last (not Pause, not the rest at the end of a file).
    bool IsPlayWanted() const { return m_eWanted == Wanted::Playing; }
    // The last play of the file ended and nothing plays until Play.
    bool HasEnded() const { return m_bEnded; }
    // The file's length in nanoseconds once it has prerolled; -1 while unknown.
    int64_t Duration() const { return m_nDuration; }
    bool IsVideoVisible() const { return m_bVideoVisible; }
    // Rate changes on this file can avoid a flushing seek.
    bool HasInstantRate() const;
    int CompletedPlays() const { return m_nCompletedPlays; }
    // Flushing seeks made for this file (rate changes and restarts).
    int FlushingSeeks() const { return m_nFlushingSeeks; }
    // Instant rate changes sent for this file.
    int InstantRateChanges() const { return m_nInstantChanges; }
    // Times a rate change too small to show was held back for the next one.
    int HeldRateChanges() const { return m_nHeldRateChanges; }
    // Frame ticks run (for rate, volume and balance), in all files.
    int FramePasses() const { return m_nFramePasses; }
    // Volume and panorama values set on GStreamer's elements, in all files.
    int AudioChangesSent() const { return m_nAudioChanges; }
    // Playbins of all engines that GStreamer has not yet finalised.
    static int LivePlaybins();
    // Stream position in nanoseconds, when known.
    std::optional<int64_t> Position() const;
    // GUI-thread time spent in the engine's own handlers (event loop passes,
    // bus messages), in nanoseconds since construction.
    int64_t HandlerNanoseconds() const { return m_nHandlerNs; }

    // Synchronised playback and the picture's crop (PlaybinEngineTimeline.cpp).
    // Every pipeline made from now on runs on pClock (null: the system
    // clock); the current one takes it when PlayAt next starts it.
    void SetPipelineClock(GstClock* pClock);
    // The clock pipelines run on, as a new reference.
    GstClock* PipelineClock() const;
    // Shows only the part of the source picture that is nLeft, nTop, nRight
    // and nBottom pixels in from its edges, for files loaded from now on.
    void SetVideoCrop(int nLeft, int nTop, int nRight, int nBottom);
    // Plays the file so that the frame at nPosition shows at nClockTime of
    // the pipeline's clock, and at dRate from there: a flushing seek while
    // paused, then PLAYING with the base time that this makes.
    void PlayAt(int64_t nPosition, double dRate, GstClockTime nClockTime);
    // Paused on the frame at nPosition.
    void PauseAt(int64_t nPosition);
    // Paused as asked, prerolled, with no seek waiting.
    bool IsPausedSettled() const;
    // In PLAYING with no seek waiting, before the end, whatever rate is still
    // to be applied: the stream follows the pipeline's clock at AppliedRate.
    bool IsRunning() const;
    // The rate the pipeline was last given (Rate may be a newer one).
    double AppliedRate() const { return m_dAppliedRate; }
    // While set, the rates SetRate is asked go to fn instead, which times
    // them (a synchronised leader); null: SetRate applies them as ever.
    void RouteRateRequests(std::function<void(double)> fn) { m_routeRate = std::move(fn); }
    // The thread that brings frames to the video sink asks for the
    // real-time class (platform/RealtimeThread.h), in this file and those
    // loaded from now on, so that frames show on time on a busy machine.
    void SetRealtimeVideo(bool bRealtime);
    // SetRate that is never routed.
    void ApplyRate(double dRate);
    // The rate becomes dRate at nClockTime of the pipeline's clock: sent
    // then, without waiting for a frame tick, or at once when that time has
    // passed. PlayAt and PauseAt drop the changes still waiting; a load
    // takes the last of them for the next file.
    void SetRateAt(double dRate, GstClockTime nClockTime);

Q_SIGNALS:
    // The native window shows video (true) or should show black (false).
    void VideoVisibleChanged(bool bVisible);
    // What the observers above answer may have changed: a file loaded,
    // prerolled, failed or ended, or Play or Pause asked.
    void StateChanged();
    // Playback jumps to where its direction starts (a loop, a restart), at
    // nPositionNs.
    void Restarted(int64_t nPositionNs);
    // How clock time maps to stream time may have changed: a file prerolled,
    // playback started or paused, a seek or an instant rate change done.
    void TimelineChanged();

private:
    struct Pipeline;
    enum class Wanted { Paused, Playing };

    static GstBusSyncReply OnSyncMessage(GstBus* pBus, GstMessage* pMessage, gpointer pData);
    static void OnDeepElementAdded(GstBin* pBin, GstBin* pSubBin, GstElement* pElement, gpointer pData);
    static void OnRateRequest(GstElement* pBin, GstMessage* pRequest, gpointer pData);

    std::shared_ptr<Pipeline> MakePipeline(const char* pszUri);
    void Retire();
    // Runs fn on the GUI thread later, if the file is still the same then.
    template <typename Fn>
    void Later(uint64_t nGeneration, Fn fn);
    // Calls fn with the video sink on the worker, once the sink is known.
    void WithOverlaySink(std::function<void(GstElement*)> fn);

    void DrainBus();
    void HandleMessage(GstMessage* pMessage);
    void OnAsyncDone();
    void OnEndOfStream();
    void Fail();

    void SchedulePass();
    void ApplyState();
    // Rate, volume and balance go at the next frame tick.
    void ScheduleFrame();
    void OnFrame();
    // Each returns whether it sent anything to GStreamer.
    bool ApplyRateIfDue();
    // The change to Rate can be made in place (an instant rate change).
    bool CanChangeInPlace() const;
    // Whether the change to Rate may wait (RateHold.h) while a hold runs;
    // while it may, the rate timer is set for when it must go at the latest.
    bool HoldRateChange();
    bool ApplyAudio();
    void FlushingSeek(double dRate, int64_t nFrom, bool bRestart);
    void InstantRate(double dRate);
    // The pipeline has timed the last instant change; the next may go.
    void OnInstantRateDone();
    void OnSeekRefused(double dAppliedRate, double dSegmentRate, bool bRestart);
    // Back to where the playing direction starts; queued while a seek runs.
    void Restart();
    void SeekToStart();
    // Where the stream should be now: the last seek's target advanced by the
    // rate since, so that the stall of each flushing seek is not lost.
    int64_t IntendedPosition() const;
    void Anchor(int64_t nPosition, double dRate);
    void UpdateVideoVisible();
    void ResetFileState();
    // The crop filter for a new pipeline (a full reference), or null for none.
    GstElement* MakeVideoFilter() const;
    // The engine's state as a flushing seek to nPosition that ends wanting
    // eWanted makes it; the position clamped to the start.
    int64_t BeginTimedSeek(Wanted eWanted, int64_t nPosition);

    const bool m_bOverlay;
    const std::shared_ptr<CPipelineWorkerGroup> m_pWorkers = std::make_shared<CPipelineWorkerGroup>();
    std::shared_ptr<Pipeline> m_pCurrent;
    QSocketNotifier* m_pBusNotifier = nullptr;
    uint64_t m_nGeneration = 0;   // one per Load
    QTimer m_passTimer;           // one pass of the event loop, for the state
    QTimer m_frameTimer;          // the next frame tick, for rate and sound
    QElapsedTimer m_sinceFrameSent;  // since a frame tick last sent something
    QTimer m_rateTimer;           // spaces flushing seeks for rate changes
    QElapsedTimer m_sinceFlush;   // since the last flushing seek prerolled
    QElapsedTimer m_rateHeld;     // since a small rate change was first held back (RateHold.h)
    double m_dHeldDelta = 0;      // the largest rate difference held back since
    int64_t m_nHandlerNs = 0;

    // Read by GStreamer's threads.
    std::atomic<uintptr_t> m_uWindowHandle{0};
    std::atomic<bool> m_bKeepAspect{true};

    // GUI thread only.
    std::string m_strFile;
    Wanted m_eWanted = Wanted::Paused;
    GstState m_eTargetState = GST_STATE_NULL;   // last asked of the pipeline
    GstState m_eCurrentState = GST_STATE_NULL;  // last reported by the pipeline
    bool m_bFailed = false;
    bool m_bPrerolled = false;
    bool m_bHasVideo = false;
    bool m_bOverlayPrepared = false;
    bool m_bVideoVisible = false;
    bool m_bSeeking = false;       // a flushing seek waits for its preroll
    bool m_bInstantInFlight = false;  // an instant change waits for the sinks
    bool m_bRestartQueued = false;
    bool m_bEnded = false;
    bool m_bRewindAtEnd = false;
    int32_t m_lPlayCount = 0;
    int m_nCompletedPlays = 0;
    int m_nFlushingSeeks = 0;
    int m_nInstantChanges = 0;
    int m_nHeldRateChanges = 0;
    int m_nAudioChanges = 0;
    int m_nFramePasses = 0;
    int64_t m_nDuration = -1;
    double m_dRate = 1.0;          // reported rate
    double m_dAppliedRate = 1.0;   // rate in force in the pipeline
    double m_dSegmentRate = 1.0;   // rate of the last flushing seek
    QElapsedTimer m_anchorClock;   // valid while an anchor holds
    int64_t m_nAnchorPosition = 0;
    double m_dAnchorRate = 1.0;
    double m_dVolumeGain = 1.0;
    double m_dPanorama = 0.0;
    // What the current pipeline's elements were last given.
    double m_dVolumeSent = 1.0;
    double m_dPanoramaSent = 0.0;
    bool m_bVolumeDue = false;
    bool m_bPanoramaDue = false;
    // Synchronised playback and crop.
    GstClock* m_pPipelineClock = nullptr;  // owned; null: the system clock
    int m_anCrop[4] = {0, 0, 0, 0};        // left, top, right, bottom
    std::function<void(double)> m_routeRate;
    std::vector<GstClockID> m_timedRates;  // waiting on the pipeline's clock; owned
    uint64_t m_nTimedRateEpoch = 0;        // one per DropTimedRates
    uint64_t m_nTimedRateOrder = 0;        // one per change timed
    std::optional<double> m_lastTimedRate; // the last one waiting, until it is taken
    bool m_bRateTimed = false;             // the rate due was timed: sent as soon as it can be
    bool m_bRealtimeVideo = false;
    static void AskRealtime(GstElement* pVideoSink);
    void DropTimedRates();
    void ApplyTimedRate(double dRate);
};
