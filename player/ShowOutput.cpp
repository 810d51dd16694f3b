/*
 * Turns a configured screen number into an actual screen and keeps that choice right as screens
 * come, go, move or change size. Configuration and the application's screen signals all lead to
 * one resolving step, which compares the result with the screen and geometry last seen and
 * announces only a real difference. Two helpers stand apart from that state: one puts the screens
 * in a fixed order for numbering, the other picks a window's first position.
 */
#include "ShowOutput.h"

#include "EventLog.h"

#include <QGuiApplication>

#include <algorithm>
#include <string>

std::vector<QScreen*> OrderedScreens()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QScreen*> ordered(screens.begin(), screens.end());
    // Screens at (1920,0), (0,1080) and (0,0) become numbers 3, 2 and 1. The stable sort leaves
    // mirrored screens, which share a corner, in Qt's order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const QScreen* a, const QScreen* b) {
        const QPoint pa = a->geometry().topLeft(), pb = b->geometry().topLeft();
        return pa.x() != pb.x() ? pa.x() < pb.x() : pa.y() < pb.y();
    });
    return ordered;
}

CShowOutput::CShowOutput(QObject* pParent) : QObject(pParent)
{
    WatchScreens();
}

void CShowOutput::WatchScreens()
{
    // Queued: a screen removed is still listed while its signal is delivered.
    const auto resolve = [this] { Resolve(); };
    // A new screen needs its own geometry watch, and it may be the configured one that was absent
    // until now.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, resolve](QScreen* pScreen) {
        connect(pScreen, &QScreen::geometryChanged, this, resolve, Qt::QueuedConnection);
        Resolve();
    }, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, resolve, Qt::QueuedConnection);
    // The primary screen matters because Resolve falls back to it.
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, resolve, Qt::QueuedConnection);
    for (QScreen* pScreen : QGuiApplication::screens())
        connect(pScreen, &QScreen::geometryChanged, this, resolve, Qt::QueuedConnection);
}

void CShowOutput::Configure(int nScreen, bool bFullscreen, bool bHideCursor)
{
    // A negative number counts as 0, the whole desktop.
    m_nScreen = std::max(0, nScreen);
    m_bFullscreen = bFullscreen;
    m_bHideCursor = bHideCursor;
    // A new configuration may warn again, even about the same number.
    m_bWarned = false;
    Resolve();
}

void CShowOutput::SetFullscreen(bool bFullscreen)
{
    if (bFullscreen == m_bFullscreen)
        return;
    m_bFullscreen = bFullscreen;
    Q_EMIT Changed();
}

// With number 0 the screen stays null and its rectangle empty. With number 2 and a single screen,
// the primary one stands in until a second appears.
void CShowOutput::Resolve()
{
    QScreen* pScreen = nullptr;
    if (m_nScreen > 0) {
        const std::vector<QScreen*> screens = OrderedScreens();
        if (static_cast<size_t>(m_nScreen) <= screens.size()) {
            pScreen = screens[static_cast<size_t>(m_nScreen) - 1];
            // Found again, so a later loss of this screen is logged anew; while it stays missing,
            // repeated signals log nothing more.
            m_bWarned = false;
        } else {
            pScreen = QGuiApplication::primaryScreen();
            if (!m_bWarned) {
                LogEvent(LogLevel::Warning, "Screen " + std::to_string(m_nScreen) + " does not exist ("
                                                + std::to_string(screens.size())
                                                + " found); the player uses the primary screen");
                m_bWarned = true;
            }
        }
    }
    const QRect rScreen = pScreen != nullptr ? pScreen->geometry() : QRect();
    if (pScreen == m_pScreen && rScreen == m_rScreen)
        return;
    // Stored before the signal, so that slots reading Origin or FullscreenRect get the new values.
    m_pScreen = pScreen;
    m_rScreen = rScreen;
    Q_EMIT Changed();
}

QPoint CShowOutput::Origin() const
{
    // The pointer clears itself when Qt deletes the screen, so until the queued Resolve runs this
    // gives (0, 0) and not a stale corner.
    return m_pScreen != nullptr ? m_rScreen.topLeft() : QPoint(0, 0);
}

QRect CShowOutput::FullscreenRect(QPoint ptWindow) const
{
    if (m_pScreen != nullptr)
        return m_rScreen;
    // No screen is found for a point in a gap between screens or off the desktop; the primary one
    // serves then.
    QScreen* pScreen = QGuiApplication::screenAt(ptWindow);
    if (pScreen == nullptr)
        pScreen = QGuiApplication::primaryScreen();
    return pScreen != nullptr ? pScreen->geometry() : QRect();
}

// On a 1920x1080 screen at (0,0) with bars of 800x100 in its corner, a 1280x720 window wanted at
// (100,50) goes to (640,360). On 1024x768 a 1000x700 window would land at (24,68), still over the
// bars, so it moves down to (24,100). QRect's right and bottom are the last pixels inside, hence
// the added ones.
QPoint FirstPlacement(const QRect& rcScreen, const QSize& frameSize, const QRect& rcKeepClear, const QPoint& ptWanted)
{
    const QRect rcWanted(ptWanted, frameSize);
    if (!rcKeepClear.intersects(rcWanted) || !rcScreen.intersects(rcKeepClear))
        return ptWanted;
    // The screen's bottom right corner, away from where windows start.
    QPoint pt(rcScreen.right() + 1 - frameSize.width(), rcScreen.bottom() + 1 - frameSize.height());
    // Still over the bars on a small screen: just below them, as far right as it goes.
    if (QRect(pt, frameSize).intersects(rcKeepClear))
        pt.setY(rcKeepClear.bottom() + 1);
    // A window wider than the screen would start left of it: 1280 on 1024 gives -256, which
    // becomes the screen's left edge.
    pt.setX(std::max(pt.x(), rcScreen.left()));
    return pt;
}
