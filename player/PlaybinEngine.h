#pragma once
// Plays one local file at a time through a GStreamer playbin, for the player
// control. Every call runs on the GUI thread and returns without waiting for
// GStreamer; bus messages are handled on the GUI thread. A file that cannot be
// played leaves the engine idle until the next Load.
//
// The sinks are those of PlaybinSinks.h.
#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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
    // How many times a file plays; 0 or less: endlessly.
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
    // In PLAYING, with no seek waiting for its preroll, before the end.
    bool IsPlaying() const;
    bool IsVideoVisible() const { return m_bVideoVisible; }
    // Rate changes on this file avoid a flushing seek.
    bool HasInstantRate() const { return m_bInstantRateDemuxer.load(); }
    int CompletedPlays() const { return m_nCompletedPlays; }
    // Stream position in nanoseconds, when known.
    std::optional<int64_t> Position() const;

Q_SIGNALS:
    // The native window shows video (true) or should show black (false).
    void VideoVisibleChanged(bool bVisible);

private:
    enum class Wanted { Paused, Playing };

    static GstBusSyncReply OnSyncMessage(GstBus* pBus, GstMessage* pMessage, gpointer pData);
    static void OnDeepElementAdded(GstBin* pBin, GstBin* pSubBin, GstElement* pElement, gpointer pData);

    GstElement* OverlaySink() const;
    void DrainBus();
    void HandleMessage(GstMessage* pMessage);
    void OnAsyncDone();
    void OnEndOfStream();
    void Fail();

    void ScheduleState();
    void ApplyState();
    void ApplyQueuedRate();
    // Rate changes on a prerolled pipeline; false when GStreamer refused.
    bool ApplyRate(double dRate);
    bool FlushingSeek(double dRate, int64_t nFrom);
    // Back to where the playing direction starts; queued while a seek runs.
    void Restart();
    bool SeekToStart();
    void UpdateVideoVisible();
    void ResetFileState();

    const bool m_bOverlay;
    GstElement* m_pPipeline = nullptr;
    GstBus* m_pBus = nullptr;
    // Readable while messages wait on the bus; the bus writes to it only
    // after a message is queued, so none is left behind.
    QSocketNotifier* m_pBusNotifier = nullptr;
    GstElement* m_pPanorama = nullptr;
    QTimer m_stateTimer;
    QTimer m_rateTimer;           // spaces flushing seeks for rate changes
    QElapsedTimer m_sinceFlush;   // since the last flushing seek prerolled

    // Shared with GStreamer's threads.
    std::atomic<uintptr_t> m_uWindowHandle{0};
    std::atomic<bool> m_bKeepAspect{true};
    std::atomic<bool> m_bInstantRateDemuxer{false};
    mutable std::mutex m_overlayMutex;
    GstElement* m_pOverlaySink = nullptr;  // guarded by m_overlayMutex

    // GUI thread only.
    std::string m_strFile;
    Wanted m_eWanted = Wanted::Paused;
    GstState m_eTargetState = GST_STATE_NULL;   // last set on the pipeline
    GstState m_eCurrentState = GST_STATE_NULL;  // last reported by the pipeline
    bool m_bFailed = false;
    bool m_bPrerolled = false;
    bool m_bHasVideo = false;
    bool m_bOverlayPrepared = false;
    bool m_bVideoVisible = false;
    bool m_bSeeking = false;       // a flushing seek waits for its preroll
    bool m_bRateQueued = false;
    bool m_bRestartQueued = false;
    bool m_bEnded = false;
    bool m_bRewindAtEnd = false;
    int32_t m_lPlayCount = 0;
    int m_nCompletedPlays = 0;
    double m_dRate = 1.0;          // reported rate
    double m_dAppliedRate = 1.0;   // rate in force in the pipeline
    double m_dSegmentRate = 1.0;   // rate of the last flushing seek
};
