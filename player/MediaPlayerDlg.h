#pragma once
// The player window: a top-level window hosting the media player control,
// and the property driver that applies routed values to it.
//
// Sizes: the driver's size call and the size handler both measure the client
// area (m_nWidth, m_nHeight). Positions are the outer window's top-left
// (m_nLeft, m_nTop). So a file start asks for exactly the size the window last
// reported, and repeated starts never shrink it by its frame.
#include "CountedLog.h"
#include "MediaPlayer2.h"
#include "PlayerWindowBase.h"
#include "ShowOutput.h"

#include <QRect>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CMediaAppState;

class CMediaPlayerDlg : public QWidget, public CPlayerWindowBase {
    Q_OBJECT
public:
    // Records itself as the application's player window until destroyed;
    // the application state must outlive it.
    explicit CMediaPlayerDlg(QWidget* pParent = nullptr);
    ~CMediaPlayerDlg() override;

    // Makes the window from its template; of the arguments only the parent
    // is used. The window stays hidden until shown. True on success.
    bool Create(const char* pszClassName = nullptr, const char* pszWindowName = nullptr, unsigned long dwStyle = 0,
                const QRect& rect = QRect(), QWidget* pParentWnd = nullptr, unsigned nID = 0,
                void* pContext = nullptr);
    // Frees the file list and closes the window.
    void OnFinalRelease();

    bool ApplyProperty(MediaProperty eProperty, bool bUseX, bool bUseY, bool bUseZ, Vector3 vValue) override;
    void SetFileList(std::span<const std::string> ppszFiles) override;
    std::optional<std::pair<double, double>> PropertyState(MediaProperty eProperty) const override;

    // Shows the window as start-up does: in its place, or full screen.
    void ShowFirst();
    // Before ShowFirst: a first place that leaves rcKeepClear (the main
    // window's menu bar and toolbar, in desktop pixels) uncovered, where the
    // player would cover it. The tracked position stays as it is.
    void PlaceFirst(const QRect& rcKeepClear);
    // Full screen on the player's screen, or back to the tracked geometry.
    void SetFullscreen(bool bFullscreen);
    // The screen, full screen and pointer choices of the settings, at once.
    void SetShowOutput(int nScreen, bool bFullscreen, bool bHideCursor);
    bool IsFullscreen() const { return m_showOutput.Fullscreen(); }
    const CShowOutput& ShowOutput() const { return m_showOutput; }

    // Synchronised playback: while another machine leads, routed File and
    // Rate values change nothing here (the leader's file and rate play).
    void SetTimelineFollowed(bool bFollowed) { m_bTimelineFollowed = bFollowed; }
    bool IsTimelineFollowed() const { return m_bTimelineFollowed; }
    // Starts file i of the list as a routed File value would; false when
    // there is no such file.
    bool StartListedFile(int i);

    CMediaPlayer2 m_player;

    // What was last applied (not necessarily what the screen shows).
    std::vector<std::string> m_ppszMediaFiles;  // the player's own copy of the file list
    int m_nMediaFileCount = 0;
    int m_nCurrentFile = 0;
    std::string m_strCurrentFile;
    bool m_bEnabled = true;
    double m_dRate = 1.0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nLeft = 0;
    int m_nTop = 0;
    bool m_bBlanked = false;
    int32_t m_lVolume = 0;
    int32_t m_lBalance = 0;
    bool m_bMuted = false;

    // The Rate row's range: rates beyond +-kRateMax are clamped to it.
    static constexpr double kRateMax = 100.0;

    // Size types of OnSize.
    static constexpr unsigned SIZE_RESTORED = 0;
    static constexpr unsigned SIZE_MINIMIZED = 1;
    static constexpr unsigned SIZE_MAXIMIZED = 2;

Q_SIGNALS:
    // Something observers of the playback read may have changed: the file
    // list, a property applied, or the control's playback state.
    void StateChanged();
    // The control's playback jumped back to a start of the file, at nPositionNs.
    void Restarted(int64_t nPositionNs);

protected:
    void showEvent(QShowEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    // The window has no close box: a close request from the window system (a
    // window manager's own close box, Alt+F4) is refused, so the window and
    // its X windows stay.
    void closeEvent(QCloseEvent* pEvent) override;
    // Exposes are the X server's to clear while Qt does not paint the window.
    bool nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult) override;
    // New client size cx by cy of size type nType.
    void OnSize(unsigned nType, int cx, int cy);

private:
    bool ApplyChosen(MediaProperty eProperty, double p, double q);
    bool ApplyFile(double p);
    bool ApplyEnable(double p);
    bool ApplyRate(double p);
    bool ApplySize(double p, double q);
    bool ApplyPosition(double p, double q);
    bool ApplyBlank(double p);
    bool ApplyVolume(double p);
    bool ApplyBalance(double p);
    bool ApplyMute(double p);

    void StartSequence();
    void SizeCall();
    // One traced window-position call on this window.
    void WindowCall(int hWndInsertAfter, int x, int y, int cx, int cy, unsigned nShownFlags);
    // The control to cx by cy at the client area's corner, hidden while blanked.
    void FitControl(int cx, int cy);
    // The flags of a call on the control that resizes it to the client area.
    unsigned ControlSizeFlags() const;

    // Carries the screen, full screen and pointer choices onto the window.
    void ApplyShowOutput();
    // The picture lets the pointer through to the windows beneath it, unless
    // the pointer is to hide over it (only a window that takes the pointer
    // chooses its look).
    void ApplyPointer();
    void RestoreTrackedGeometry();

    CMediaAppState* m_pAppState;
    CShowOutput m_showOutput;
    bool m_bShownFullscreen = false;  // what ApplyShowOutput last did
    bool m_bRestorePending = false;   // full screen left, tracked geometry not yet asked for
    QTimer m_restoreTimer;
    CCountedLog m_fileStarts{LogLevel::Info, "file starts"};
    unsigned m_nReachedProperties = 0;  // bit i: a routed value reached property i
    bool m_bTimelineFollowed = false;
};

// The two numbers that a property takes from a routed value and its axis
// flags: the primary is the first axis chosen, the secondary the first of y
// and z chosen. A value that is not a number counts as 0.
std::pair<double, double> PickPropertyInputs(bool bUseX, bool bUseY, bool bUseZ, const Vector3& vValue);
// Truncates toward zero and clamps to nMin..nMax; NaN gives 0 clamped and
// infinities or values beyond the integer range the nearer bound.
int TruncClamp(double d, int nMin, int nMax);
