#pragma once
// The media player control of the player window: the twelve operations that
// the property driver calls, played through GStreamer. Video is drawn into
// the control's own native window under X11; elsewhere (Qt's offscreen
// platform, for one) the control plays unseen and every operation still works.
// A file that cannot be played leaves the control black and silent.
//
// Every operation appends a line to the trace (platform/Trace.h).
#include "PlaybinEngine.h"

#include <QWidget>

#include <cstdint>
#include <string>

class CVideoSurface;

class CMediaPlayer2 : public QWidget {
    Q_OBJECT
public:
    explicit CMediaPlayer2(QWidget* pParent = nullptr);
    ~CMediaPlayer2() override;

    // Loads a local file (a path, never a URL), paused at its start.
    void SetFileName(const std::string& strFileName);
    // How many times the file plays; 0 loops endlessly.
    void SetProperty1030(int32_t lValue);
    // true keeps the picture's aspect ratio inside the control.
    void SetAutoSize(bool bValue);
    // true: back to the first frame when playback ends.
    void SetProperty1022(bool bValue);
    void Play();
    // Pauses at the current position.
    void InvokeMethod2002();
    // Playback rate; negative plays backwards where the media allows.
    void SetRate(double dRate);
    double GetRate() const;
    // Hundredths of a decibel, -10000 (silent) to 0 (full).
    void SetVolume(int32_t lVolume);
    int32_t GetVolume() const;
    // Hundredths of a decibel of attenuation: below 0 the right channel, above 0 the left.
    void SetBalance(int32_t lBalance);
    int32_t GetBalance() const;

    // For tests and measurements: the playback behind the operations.
    const CPlaybinEngine& Engine() const { return m_engine; }
    // For synchronised playback and the crop, which drive the engine directly.
    CPlaybinEngine& Engine() { return m_engine; }

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void OnVideoVisibleChanged(bool bVisible);

    CPlaybinEngine m_engine;
    CVideoSurface* m_pSurface = nullptr;  // only where windows are native X windows
    // What was last set, so that a getter answers exactly that while the
    // element still holds the gain it was given.
    int32_t m_lVolume = 0;
    double m_dVolumeGain = 1.0;
    int32_t m_lBalance = 0;
    double m_dPanorama = 0.0;
};
