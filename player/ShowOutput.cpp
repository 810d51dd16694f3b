/*
 * Resolves a configured screen number to an actual screen and reports with Changed when the result
 * differs. Configure and the queued application and screen signals lead to Resolve, which compares
 * the screen and its rectangle with those kept from last time. Origin and FullscreenRect answer
 * from that kept state, so they agree with the latest Changed.
 */
#include "ShowOutput.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

std::vector<QScreen*> OrderedScreens()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QScreen*> ordered(screens.begin(), screens.end());
    // Screens at (1920,0), (0,0) and (0,1080) become numbers 3, 1 and 2. Screens that share a
    // corner keep Qt's order.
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
    // A screen added later needs its own geometry connection, as the loop below reaches only those
    // present now.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, resolve](QScreen* pScreen) {
        connect(pScreen, &QScreen::geometryChanged, this, resolve, Qt::QueuedConnection);
        Resolve();
    }, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, resolve, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, resolve, Qt::QueuedConnection);
    for (QScreen* pScreen : QGuiApplication::screens())
        connect(pScreen, &QScreen::geometryChanged, this, resolve, Qt::QueuedConnection);
}

void CShowOutput::Configure(int nScreen, bool bFullscreen, bool bHideCursor)
{
    m_nScreen = std::max(0, nScreen);
    m_bFullscreen = bFullscreen;
    m_bHideCursor = bHideCursor;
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

void CShowOutput::Resolve()
{
    QScreen* pScreen = nullptr;
    if (m_nScreen > 0) {
        const std::vector<QScreen*> screens = OrderedScreens();
        if (static_cast<size_t>(m_nScreen) <= screens.size()) {
            pScreen = screens[static_cast<size_t>(m_nScreen) - 1];
            m_bWarned = false;
        } else {
            pScreen = QGuiApplication::primaryScreen();
            if (!m_bWarned) {
                std::fprintf(stderr, "veltrane-media: screen %d does not exist (%zu found); the player uses the "
                                     "primary screen\n",
                             m_nScreen, screens.size());
                m_bWarned = true;
            }
        }
    }
    const QRect rScreen = pScreen != nullptr ? pScreen->geometry() : QRect();
    // The rectangle is compared too, because a screen that moves or changes mode keeps its
    // pointer.
    if (pScreen == m_pScreen && rScreen == m_rScreen)
        return;
    m_pScreen = pScreen;
    m_rScreen = rScreen;
    Q_EMIT Changed();
}

QPoint CShowOutput::Origin() const
{
    // The pointer clears itself when the screen is destroyed, while m_rScreen would still hold the
    // old place.
    return m_pScreen != nullptr ? m_rScreen.topLeft() : QPoint(0, 0);
}

QRect CShowOutput::FullscreenRect(QPoint ptWindow) const
{
    if (m_pScreen != nullptr)
        return m_rScreen;
    // A point outside all screens falls back to the primary one; with no screen at all the result
    // is an empty rectangle.
    QScreen* pScreen = QGuiApplication::screenAt(ptWindow);
    if (pScreen == nullptr)
        pScreen = QGuiApplication::primaryScreen();
    return pScreen != nullptr ? pScreen->geometry() : QRect();
}
