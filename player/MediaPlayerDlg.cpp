#include "MediaPlayerDlg.h"

#include "AudioGain.h"
#include "DialogUnits.h"
#include "MediaAppState.h"
#include "Trace.h"
#include "WindowPos.h"
#include "X11Window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QResizeEvent>
#include <QWindow>
#include <QTimer>

#include <cmath>

namespace {

// The window template: client size, and the control's place, in dialog units.
constexpr int kTemplateLeft = 0;
constexpr int kTemplateTop = 0;
constexpr int kTemplateWidth = 209;
constexpr int kTemplateHeight = 157;
constexpr int kControlWidth = 120;
constexpr int kControlHeight = 90;

// Window calls: flags while shown; blanked, hide-window takes show-window's place.
constexpr unsigned kSizeCallFlags = SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_NOMOVE;               // 0x0142
constexpr unsigned kPositionCallFlags = SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_NOSIZE;           // 0x0141
constexpr unsigned kBlankCallFlags = SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE;  // 0x0143

constexpr int kWindowMin = 1;
constexpr int kWindowMax = 8191;
constexpr double kRateZero = 0.1;  // a rate of exactly 0 plays slowly instead of stopping

unsigned WithVisibility(unsigned nShownFlags, bool bBlanked)
{
    return bBlanked ? (nShownFlags & ~SWP_SHOWWINDOW) | SWP_HIDEWINDOW : nShownFlags;
}

Qt::WindowFlags TemplateFlags(bool bTitleBar)
{
    // A sizing frame and no system menu, so no close box; the caption only on request.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (bTitleBar)
        flags |= Qt::WindowTitleHint;
    return flags;
}

}  // namespace

std::pair<double, double> PickPropertyInputs(bool bUseX, bool bUseY, bool bUseZ, const Vector3& vValue)
{
    const auto number = [](double d) { return std::isnan(d) ? 0.0 : d; };
    const double p = bUseX ? vValue.x : bUseY ? vValue.y : bUseZ ? vValue.z : 0.0;
    const double q = bUseY ? vValue.y : bUseZ ? vValue.z : 0.0;
    return {number(p), number(q)};
}

int TruncClamp(double d, int nMin, int nMax)
{
    if (std::isnan(d))
        d = 0.0;
    // Compared as doubles first, so the cast below never leaves the int range.
    if (d <= nMin)
        return nMin;
    if (d >= nMax)
        return nMax;
    const int n = static_cast<int>(d);
    return n < nMin ? nMin : n;
}

CMediaPlayerDlg::CMediaPlayerDlg(QWidget* pParent)
    : QWidget(pParent, TemplateFlags(false)), m_player(this), m_pAppState(&CMediaAppState::Current())
{
    m_pAppState->m_pPlayerDlg = this;
    connect(&m_player.Engine(), &CPlaybinEngine::StateChanged, this, &CMediaPlayerDlg::StateChanged);
    connect(&m_player.Engine(), &CPlaybinEngine::Restarted, this, &CMediaPlayerDlg::Restarted);
}

CMediaPlayerDlg::~CMediaPlayerDlg()
{
    if (m_pAppState->m_pPlayerDlg == this)
        m_pAppState->m_pPlayerDlg = nullptr;
}

bool CMediaPlayerDlg::Create(const char*, const char*, unsigned long, const QRect&, QWidget* pParentWnd, unsigned,
                             void*)
{
    // The window from its template, hidden until the application shows it.
    const Qt::WindowFlags flags = TemplateFlags(m_pAppState->m_settings.m_bTitleBar);
    if (pParentWnd != nullptr)
        setParent(pParentWnd, flags);
    else
        setWindowFlags(flags);
    setWindowTitle(QString());
    setFont(DialogFont());
    const CDialogUnits units(font());
    resize(units.Size(kTemplateWidth, kTemplateHeight));
    m_player.setGeometry(units.Rect(0, 0, kControlWidth, kControlHeight));
    m_player.show();
    winId();
    if (windowHandle() == nullptr)
        return false;
    SetPlayerFrame(this, m_pAppState->m_settings.m_bTitleBar);
    // Nothing in this window is Qt's to paint: the video sink draws the
    // picture and the X server clears the rest to black. Without updates Qt
    // keeps no window-sized image to remake, repaint and send on each resize.
    if (X11SetBlackBackground(winId()))
        setUpdatesEnabled(false);
    const CMediaSettings& settings = m_pAppState->m_settings;
    m_showOutput.Configure(settings.m_nPlayerScreen, settings.m_bPlayerFullscreen, settings.m_bHideCursor);
    ApplyPointer();
    // The frame's corner goes there, not the client area's (the frame is not
    // known yet), and the window manager takes it as the program's own place.
    windowHandle()->setFramePosition(QPoint(kTemplateLeft, kTemplateTop) + m_showOutput.Origin());

    // The frame is not known before the window is first shown, so the corner is
    // the one asked for; the size is the client area's, the measure of OnSize.
    m_nLeft = kTemplateLeft;
    m_nTop = kTemplateTop;
    m_nWidth = width();
    m_nHeight = height();
    SetWindowPos(&m_player, HWND_TOPMOST, 0, 0, m_nWidth, m_nHeight, ControlSizeFlags());
    connect(&m_showOutput, &CShowOutput::Changed, this, &CMediaPlayerDlg::ApplyShowOutput);
    // Should the manager leave the geometry as it was, nothing reports it.
    m_restoreTimer.setSingleShot(true);
    m_restoreTimer.setInterval(250);
    connect(&m_restoreTimer, &QTimer::timeout, this, &CMediaPlayerDlg::RestoreTrackedGeometry);
    ApplyShowOutput();
    return true;
}

void CMediaPlayerDlg::ShowFirst()
{
    // showNormal would take a full screen window out of full screen.
    if (m_showOutput.Fullscreen())
        show();
    else
        showNormal();
}

void CMediaPlayerDlg::PlaceFirst(const QRect& rcKeepClear)
{
    constexpr unsigned kPosition = 1u << static_cast<unsigned>(MediaProperty::Position);
    if (m_showOutput.Fullscreen() || (m_nReachedProperties & kPosition) != 0 || windowHandle() == nullptr)
        return;
    QScreen* pScreen = m_showOutput.Screen();
    if (pScreen == nullptr)
        pScreen = QGuiApplication::screenAt(rcKeepClear.center());
    if (pScreen == nullptr)
        return;
    // The frame is not known before the window manager has the window: room
    // for a title bar and borders of the usual size.
    const int nBorder = 8;
    const int nCaption = m_pAppState->m_settings.m_bTitleBar ? 32 : 0;
    const QSize frameSize = size() + QSize(2 * nBorder, 2 * nBorder + nCaption);
    const QPoint ptWanted = windowHandle()->framePosition();
    const QPoint pt = FirstPlacement(pScreen->availableGeometry(), frameSize, rcKeepClear, ptWanted);
    if (pt != ptWanted)
        windowHandle()->setFramePosition(pt);
}

void CMediaPlayerDlg::SetShowOutput(int nScreen, bool bFullscreen, bool bHideCursor)
{
    m_showOutput.Configure(nScreen, m_showOutput.Fullscreen(), bHideCursor);
    m_showOutput.SetFullscreen(bFullscreen);
    ApplyPointer();
}

void CMediaPlayerDlg::ApplyPointer()
{
    if (m_showOutput.HidesCursor())
        setCursor(Qt::BlankCursor);
    else
        unsetCursor();
    X11SetPointerPassThrough(this, !m_showOutput.HidesCursor());
}

void CMediaPlayerDlg::RestoreTrackedGeometry()
{
    if (!m_bRestorePending)
        return;
    m_bRestorePending = false;
    m_restoreTimer.stop();
    const QPoint ptOrigin = m_showOutput.Origin();
    SetWindowPos(this, HWND_TOPMOST, m_nLeft + ptOrigin.x(), m_nTop + ptOrigin.y(), m_nWidth, m_nHeight,
                 SWP_NOZORDER);
}

void CMediaPlayerDlg::SetFullscreen(bool bFullscreen)
{
    m_showOutput.SetFullscreen(bFullscreen);
}

void CMediaPlayerDlg::ApplyShowOutput()
{
    const QPoint ptOrigin = m_showOutput.Origin();
    if (m_showOutput.Fullscreen()) {
        const QRect rScreen = m_showOutput.FullscreenRect(frameGeometry().center());
        // The window manager covers the monitor the window is on: take it
        // there first (a full screen window may not be moved, so leave full
        // screen for the move when it changes screens).
        if (m_bShownFullscreen)
            setWindowState(windowState() & ~Qt::WindowFullScreen);
        if (X11RequestGeometry(this, rScreen.topLeft(), std::nullopt))
            X11FlushGeometry(this);  // the manager must see the move before the state
        else
            move(rScreen.topLeft());
        setWindowState(windowState() | Qt::WindowFullScreen);
        if (!X11HasWindowManager() && X11RequestGeometry(this, rScreen.topLeft(), rScreen.size()))
            X11FlushGeometry(this);
    } else if (m_bShownFullscreen) {
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        // The window manager puts back a place of its own as it takes the
        // window out of full screen; the tracked one follows once it has.
        m_bRestorePending = true;
        m_restoreTimer.start();
    } else if (windowHandle() != nullptr && isVisible()) {
        // Another screen, or the same one elsewhere: the tracked place on it.
        SetWindowPos(this, HWND_TOPMOST, m_nLeft + ptOrigin.x(), m_nTop + ptOrigin.y(), 0, 0,
                     SWP_NOZORDER | SWP_NOSIZE);
    }
    m_bShownFullscreen = m_showOutput.Fullscreen();
}

void CMediaPlayerDlg::OnFinalRelease()
{
    m_ppszMediaFiles.clear();
    m_nMediaFileCount = 0;
    hide();
}

void CMediaPlayerDlg::showEvent(QShowEvent* pEvent)
{
    // The window manager forgets a hidden window's state, and Qt follows it:
    // say it again before the window is mapped.
    if (m_showOutput.Fullscreen() && !windowState().testFlag(Qt::WindowFullScreen))
        setWindowState(windowState() | Qt::WindowFullScreen);
    QWidget::showEvent(pEvent);
    // A native window made again would have lost its input region.
    X11SetPointerPassThrough(this, !m_showOutput.HidesCursor());
}

void CMediaPlayerDlg::changeEvent(QEvent* pEvent)
{
    QWidget::changeEvent(pEvent);
    // A window shown again at once after a hide may be taken over by the
    // manager before it has forgotten the old one, without its full screen
    // state; ask again once it is shown.
    if (pEvent->type() == QEvent::WindowStateChange && m_showOutput.Fullscreen() && isVisible()
        && !windowState().testFlag(Qt::WindowFullScreen)) {
        QTimer::singleShot(0, this, [this] {
            if (m_showOutput.Fullscreen() && isVisible() && !windowState().testFlag(Qt::WindowFullScreen))
                setWindowState(windowState() | Qt::WindowFullScreen);
        });
    }
}

void CMediaPlayerDlg::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    X11FollowFrameInput(this);
    if (m_bRestorePending) {
        m_player.resize(size());
        RestoreTrackedGeometry();
        return;
    }
    const unsigned nType = isMinimized() ? SIZE_MINIMIZED : isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    // The size now, which an event queued behind a later resize would not carry.
    OnSize(nType, width(), height());
}

void CMediaPlayerDlg::closeEvent(QCloseEvent* pEvent)
{
    // Only the window system's requests: the program's own (quitting closes
    // every window first) must go through, or it could not end.
    if (pEvent->spontaneous())
        pEvent->ignore();
    else
        QWidget::closeEvent(pEvent);
}

bool CMediaPlayerDlg::nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult)
{
    // Nothing here is Qt's to paint (see Create): the X server has cleared
    // what an expose uncovers to black, and Qt would only send its image.
    if (!updatesEnabled() && X11IsExposeOf(eventType, pMessage, internalWinId()))
        return true;
    return QWidget::nativeEvent(eventType, pMessage, pResult);
}

void CMediaPlayerDlg::OnSize(unsigned nType, int cx, int cy)
{
    if (nType != SIZE_RESTORED && nType != SIZE_MAXIMIZED)
        return;
    // Full screen is not the size the rows track.
    if (!m_bShownFullscreen) {
        m_nWidth = cx;
        m_nHeight = cy;
    }
    FitControl(cx, cy);
}

void CMediaPlayerDlg::FitControl(int cx, int cy)
{
    SetWindowPos(&m_player, HWND_TOPMOST, 0, 0, cx, cy, ControlSizeFlags());
}

unsigned CMediaPlayerDlg::ControlSizeFlags() const
{
    return WithVisibility(kSizeCallFlags, m_bBlanked);
}

bool CMediaPlayerDlg::ApplyProperty(MediaProperty eProperty, bool bUseX, bool bUseY, bool bUseZ, Vector3 vValue)
{
    if (eProperty != MediaProperty::Enable && !m_bEnabled)
        return false;
    m_nReachedProperties |= 1u << static_cast<unsigned>(eProperty);
    const auto [p, q] = PickPropertyInputs(bUseX, bUseY, bUseZ, vValue);
    const bool bChanged = ApplyChosen(eProperty, p, q);
    if (bChanged)
        Q_EMIT StateChanged();
    return bChanged;
}

bool CMediaPlayerDlg::ApplyChosen(MediaProperty eProperty, double p, double q)
{
    switch (eProperty) {
    case MediaProperty::File: return ApplyFile(p);
    case MediaProperty::Enable: return ApplyEnable(p);
    case MediaProperty::Rate: return ApplyRate(p);
    case MediaProperty::Size: return ApplySize(p, q);
    case MediaProperty::Position: return ApplyPosition(p, q);
    case MediaProperty::Blank: return ApplyBlank(p);
    case MediaProperty::Volume: return ApplyVolume(p);
    case MediaProperty::Balance: return ApplyBalance(p);
    case MediaProperty::Mute: return ApplyMute(p);
    }
    return false;
}

std::optional<std::pair<double, double>> CMediaPlayerDlg::PropertyState(MediaProperty eProperty) const
{
    if ((m_nReachedProperties & (1u << static_cast<unsigned>(eProperty))) == 0)
        return std::nullopt;
    const auto flag = [](bool b) { return std::pair<double, double>(b ? 1.0 : 0.0, 0.0); };
    switch (eProperty) {
    case MediaProperty::File: return std::pair<double, double>(m_nCurrentFile, 0.0);
    case MediaProperty::Enable: return flag(m_bEnabled);
    case MediaProperty::Rate: return std::pair<double, double>(m_dRate, 0.0);
    case MediaProperty::Size: return std::pair<double, double>(m_nWidth, m_nHeight);
    case MediaProperty::Position: return std::pair<double, double>(m_nLeft, m_nTop);
    case MediaProperty::Blank: return flag(m_bBlanked);
    case MediaProperty::Volume: return std::pair<double, double>(m_lVolume, 0.0);
    case MediaProperty::Balance: return std::pair<double, double>(m_lBalance, 0.0);
    case MediaProperty::Mute: return flag(m_bMuted);
    }
    return std::nullopt;
}

bool CMediaPlayerDlg::ApplyFile(double p)
{
    if (m_bTimelineFollowed || m_ppszMediaFiles.empty() || m_nMediaFileCount <= 0)
        return false;
    const int i = TruncClamp(p, 0, m_nMediaFileCount - 1);
    m_nCurrentFile = i;
    if (m_ppszMediaFiles[i] == m_strCurrentFile)
        return false;
    m_strCurrentFile = m_ppszMediaFiles[i];
    StartSequence();
    SizeCall();
    return true;
}

bool CMediaPlayerDlg::ApplyEnable(double p)
{
    const bool bEnabled = p > 0;
    const bool bChanged = bEnabled != m_bEnabled;
    m_bEnabled = bEnabled;
    return bChanged;
}

bool CMediaPlayerDlg::ApplyRate(double p)
{
    if (m_bTimelineFollowed)
        return false;
    const double r = p >= kRateMax ? kRateMax : p < -kRateMax ? -kRateMax : p == 0.0 ? kRateZero : p;
    if (r == m_dRate)
        return false;
    m_player.InvokeMethod2002();
    m_player.SetRate(r);
    m_dRate = m_player.GetRate();
    m_player.Play();
    return true;
}

bool CMediaPlayerDlg::ApplySize(double p, double q)
{
    const int w = TruncClamp(p, kWindowMin, kWindowMax);
    const int h = TruncClamp(q, kWindowMin, kWindowMax);
    if (w == m_nWidth && h == m_nHeight)
        return false;
    m_nWidth = w;
    m_nHeight = h;
    SizeCall();
    return true;
}

bool CMediaPlayerDlg::ApplyPosition(double p, double q)
{
    const int l = TruncClamp(p, kWindowMin, kWindowMax);
    const int t = TruncClamp(q, kWindowMin, kWindowMax);
    if (l == m_nLeft && t == m_nTop)
        return false;
    m_nLeft = l;
    m_nTop = t;
    WindowCall(HWND_TOPMOST, l, t, 0, 0, kPositionCallFlags);
    return true;
}

bool CMediaPlayerDlg::ApplyBlank(double p)
{
    const bool bBlanked = p > 0;
    if (bBlanked == m_bBlanked)
        return false;
    m_bBlanked = bBlanked;
    WindowCall(HWND_BOTTOM, 0, 0, 0, 0, kBlankCallFlags);
    // A size change while blanked hid the control with the window; it shows
    // with the window again, or the window would be an empty grey until the
    // next size change.
    if (!bBlanked && m_player.isHidden())
        FitControl(width(), height());
    return true;
}

bool CMediaPlayerDlg::ApplyVolume(double p)
{
    const int32_t v = TruncClamp(p, kVolumeMin, kVolumeMax);
    if (v == m_lVolume)
        return false;
    m_lVolume = v;
    if (m_bMuted)
        return true;  // sent when the sound comes back on
    m_player.SetVolume(v);
    m_lVolume = m_player.GetVolume();
    return true;
}

bool CMediaPlayerDlg::ApplyBalance(double p)
{
    const int32_t b = TruncClamp(p, -kBalanceMax, kBalanceMax);
    if (b == m_lBalance)
        return false;
    m_lBalance = b;
    m_player.SetBalance(b);
    m_lBalance = m_player.GetBalance();
    return true;
}

bool CMediaPlayerDlg::ApplyMute(double p)
{
    // Above 0 means sound on: the opposite sense from Blank.
    const bool bMuted = !(p > 0);
    if (bMuted == m_bMuted)
        return false;
    m_bMuted = bMuted;
    m_player.SetVolume(bMuted ? kVolumeMin : m_lVolume);
    return true;
}

void CMediaPlayerDlg::SetFileList(std::span<const std::string> ppszFiles)
{
    m_ppszMediaFiles.assign(ppszFiles.begin(), ppszFiles.end());
    m_nMediaFileCount = static_cast<int>(m_ppszMediaFiles.size());
    m_nCurrentFile = 0;
    if (!m_ppszMediaFiles.empty())
        m_strCurrentFile = m_ppszMediaFiles.front();
    if (m_bEnabled && !m_strCurrentFile.empty()) {
        StartSequence();
        SizeCall();
    }
    Q_EMIT StateChanged();
}

void CMediaPlayerDlg::StartSequence()
{
    m_fileStarts.Log("Playing " + m_strCurrentFile);
    m_player.SetFileName(m_strCurrentFile);
    m_player.SetProperty1030(0);
    m_player.SetAutoSize(true);
    m_player.SetProperty1022(true);
    m_player.Play();
}

void CMediaPlayerDlg::SizeCall()
{
    WindowCall(HWND_TOPMOST, 0, 0, m_nWidth, m_nHeight, kSizeCallFlags);
}

void CMediaPlayerDlg::WindowCall(int hWndInsertAfter, int x, int y, int cx, int cy, unsigned nShownFlags)
{
    const unsigned nFlags = WithVisibility(nShownFlags, m_bBlanked);
    TraceCall("SetWindowPos", InsertAfterName(hWndInsertAfter), x, y, cx, cy, TraceHex{nFlags});
    // Full screen keeps the window where it is; its tracked place is restored
    // when full screen ends. Positions count from the player's screen.
    const unsigned nGeometry = m_showOutput.Fullscreen() ? SWP_NOMOVE | SWP_NOSIZE : 0u;
    const QPoint ptOrigin = m_showOutput.Origin();
    SetWindowPos(this, hWndInsertAfter, x + ptOrigin.x(), y + ptOrigin.y(), cx, cy, nFlags | nGeometry);
}

bool CMediaPlayerDlg::StartListedFile(int i)
{
    if (i < 0 || i >= m_nMediaFileCount || size_t(i) >= m_ppszMediaFiles.size())
        return false;
    m_nCurrentFile = i;
    m_strCurrentFile = m_ppszMediaFiles[size_t(i)];
    StartSequence();
    SizeCall();
    return true;
}
