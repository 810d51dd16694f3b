/*
 * Passes each operation of the control on to the playback engine and, where windows are X windows,
 * gives the engine a child surface to draw into. Calls run down to the engine, while its
 * visibility signal comes back to show or hide the surface. Volume and balance are converted on
 * the way, and the last values set are kept beside what the engine was given, so that the getters
 * can avoid rounding errors.
 */
#include "MediaPlayer2.h"

#include "AudioGain.h"
#include "Trace.h"
#include "VideoSurface.h"

#include <QGuiApplication>
#include <QResizeEvent>

#include <algorithm>

namespace {

bool HasNativeXWindows()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

// The engine is built before there is a surface, so it gets the platform answer itself; the same
// test in the body decides whether a surface is made.
CMediaPlayer2::CMediaPlayer2(QWidget* pParent)
    : QWidget(pParent), m_engine(HasNativeXWindows())
{
    // Black wherever no picture is drawn.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    if (HasNativeXWindows()) {
        m_pSurface = new CVideoSurface(this);
        m_pSurface->setGeometry(rect());
        // Stays hidden until the engine reports visible video, so the black background shows until
        // then.
        m_pSurface->hide();
        connect(m_pSurface, &CVideoSurface::Exposed, this, [this] { m_engine.Expose(); });
        // internalWinId only reports the current handle, 0 when there is none; winId would create
        // a window.
        connect(m_pSurface, &CVideoSurface::WindowHandleChanged, this,
                [this] { m_engine.SetWindowHandle(m_pSurface->internalWinId()); });
    }
    connect(&m_engine, &CPlaybinEngine::VideoVisibleChanged, this, &CMediaPlayer2::OnVideoVisibleChanged);
}

CMediaPlayer2::~CMediaPlayer2() = default;

void CMediaPlayer2::SetFileName(const std::string& strFileName)
{
    TraceCall("SetFileName", strFileName);
    // The sink may ask for the window from its own thread; the handle is
    // made here, on the GUI thread, before anything plays.
    if (m_pSurface != nullptr)
        m_engine.SetWindowHandle(m_pSurface->winId());
    m_engine.Load(strFileName);
}

void CMediaPlayer2::SetProperty1030(int32_t lValue)
{
    TraceCall("SetProperty1030", lValue);
    m_engine.SetPlayCount(lValue);
}

void CMediaPlayer2::SetAutoSize(bool bValue)
{
    TraceCall("SetAutoSize", bValue);
    m_engine.SetKeepAspect(bValue);
}

void CMediaPlayer2::SetProperty1022(bool bValue)
{
    TraceCall("SetProperty1022", bValue);
    m_engine.SetRewindAtEnd(bValue);
}

void CMediaPlayer2::Play()
{
    TraceCall("Play");
    m_engine.Play();
}

void CMediaPlayer2::InvokeMethod2002()
{
    TraceCall("InvokeMethod2002");
    m_engine.Pause();
}

void CMediaPlayer2::SetRate(double dRate)
{
    TraceCall("SetRate", dRate);
    m_engine.SetRate(dRate);
}

double CMediaPlayer2::GetRate() const
{
    const double dRate = m_engine.Rate();
    TraceResult("GetRate", dRate);
    return dRate;
}

void CMediaPlayer2::SetVolume(int32_t lVolume)
{
    TraceCall("SetVolume", lVolume);
    // Stored clamped, so a request of 500 reads back as 0.
    m_lVolume = std::clamp(lVolume, kVolumeMin, kVolumeMax);
    m_dVolumeGain = VolumeToGain(m_lVolume);
    m_engine.SetVolumeGain(m_dVolumeGain);
}

int32_t CMediaPlayer2::GetVolume() const
{
    const double dGain = m_engine.VolumeGain();
    // Exact comparison is meant: an untouched gain returns the stored number, and any other is
    // converted, 0.5 giving -602.
    const int32_t lVolume = dGain == m_dVolumeGain ? m_lVolume : GainToVolume(dGain);
    TraceResult("GetVolume", lVolume);
    return lVolume;
}

void CMediaPlayer2::SetBalance(int32_t lBalance)
{
    TraceCall("SetBalance", lBalance);
    m_lBalance = std::clamp(lBalance, -kBalanceMax, kBalanceMax);
    m_engine.SetPanorama(BalanceToPanorama(m_lBalance));
    // The element keeps single precision; remember what it holds now.
    m_dPanorama = m_engine.Panorama();
}

int32_t CMediaPlayer2::GetBalance() const
{
    const double dPanorama = m_engine.Panorama();
    // Compared with the value read back after setting, since the computed one could differ in its
    // last digits and never match.
    const int32_t lBalance = dPanorama == m_dPanorama ? m_lBalance : PanoramaToBalance(dPanorama);
    TraceResult("GetBalance", lBalance);
    return lBalance;
}

void CMediaPlayer2::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    // No layout manages the surface, so it is fitted to the control by hand.
    if (m_pSurface != nullptr)
        m_pSurface->setGeometry(rect());
}

void CMediaPlayer2::OnVideoVisibleChanged(bool bVisible)
{
    if (m_pSurface == nullptr)
        return;
    // Shown before the redraw is asked for, so that the picture has a visible window to land in;
    // hiding needs no redraw.
    m_pSurface->setVisible(bVisible);
    if (bVisible)
        m_engine.Expose();
}
