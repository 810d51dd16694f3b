/*
 * Finds the moment a picture becomes visible by reading pixels back from the root window. The
 * constructor subscribes to the root's window events and, where the extension exists, to damage on
 * it; TakeEvents turns that queue into the set m_made and a flag that a new look is due.
 * MarkWindows empties the set, so it has to run before the program under measurement opens its
 * window. WaitForPicture then repeats three steps: take events, read a strip of each window in the
 * set, sleep in poll.
 */
#include "ScreenWatch.h"

#include "Child.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Windows come and go while we look; a vanished one is no error here.
int IgnoreXError(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the process on such an error. The value returned here is
    // ignored.
    return 0;
}

// Scales one colour channel to 0..255 whatever its width. With the mask 0x07e0 the shift is 5 and
// the maximum 63, so a stored 32 becomes 32 * 255 / 63 = 129.
int Channel(unsigned long nPixel, unsigned long nMask)
{
    // An empty mask has no set bit, and the loop below would never end.
    if (nMask == 0)
        return 0;
    int nShift = 0;
    while (((nMask >> nShift) & 1u) == 0)
        ++nShift;
    const unsigned long nMax = nMask >> nShift;
    return int(((nPixel & nMask) >> nShift) * 255 / nMax);
}

}  // namespace

bool NearColour(Rgb pixel, Rgb colour, int nTolerance)
{
    return std::abs(pixel.r - colour.r) <= nTolerance && std::abs(pixel.g - colour.g) <= nTolerance
        && std::abs(pixel.b - colour.b) <= nTolerance;
}

CScreenWatch::CScreenWatch()
{
    m_pDisplay = XOpenDisplay(nullptr);
    if (m_pDisplay == nullptr)
        return;
    // The handler holds for the whole process, not just for this connection.
    XSetErrorHandler(IgnoreXError);
    const Window root = DefaultRootWindow(m_pDisplay);
    XSelectInput(m_pDisplay, root, SubstructureNotifyMask);
    int nError = 0;
    // XDamageReportNonEmpty sends one event when the damage goes from empty to non-empty, then
    // stays silent until the damage is subtracted in TakeEvents.
    if (XDamageQueryExtension(m_pDisplay, &m_nDamageEvent, &nError) != 0)
        m_damage = XDamageCreate(m_pDisplay, root, XDamageReportNonEmpty);
    // Waits until the server has handled the requests above, so windows made after the constructor
    // returns are reported.
    XSync(m_pDisplay, False);
}

CScreenWatch::~CScreenWatch()
{
    if (m_pDisplay == nullptr)
        return;
    if (m_damage != 0)
        XDamageDestroy(m_pDisplay, m_damage);
    XCloseDisplay(m_pDisplay);
}

pid_t CScreenWatch::ServerPid() const
{
    if (m_pDisplay == nullptr)
        return -1;
    ucred credentials{};
    socklen_t nLength = sizeof credentials;
    if (getsockopt(ConnectionNumber(m_pDisplay), SOL_SOCKET, SO_PEERCRED, &credentials, &nLength) != 0)
        return -1;
    // A pid of 0 names no process and is reported as unknown too.
    return credentials.pid > 0 ? credentials.pid : -1;
}

void CScreenWatch::MarkWindows()
{
    if (m_pDisplay == nullptr)
        return;
    // Every event queued once the server has answered this belongs to before the mark.
    XSync(m_pDisplay, False);
    TakeEvents();
    // Cleared after TakeEvents, which has just added the windows created before the mark.
    m_made.clear();
}

bool CScreenWatch::TakeEvents()
{
    const Window root = DefaultRootWindow(m_pDisplay);
    bool bChanged = false;
    // XPending counts events without waiting for one, so XNextEvent does not block here.
    while (XPending(m_pDisplay) > 0) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        switch (event.type) {
        case CreateNotify:
            // A new window is not mapped yet and shows nothing, so no look is asked for until its
            // MapNotify.
            if (event.xcreatewindow.parent == root)
                m_made.insert(event.xcreatewindow.window);
            break;
        case DestroyNotify:
            m_made.erase(event.xdestroywindow.window);
            break;
        case ReparentNotify:
            // A client's window taken into its window manager's frame: the frame is what shows.
            if (event.xreparent.parent != root)
                m_made.erase(event.xreparent.window);
            bChanged = true;
            break;
        case MapNotify:
        case UnmapNotify:
        case ConfigureNotify:
            bChanged = true;
            break;
        default:
            // The extension's event codes are known only at run time and cannot be case labels.
            if (m_damage != 0 && event.type == m_nDamageEvent + XDamageNotify) {
                // Rearmed: the next drawing anywhere on the screen tells again.
                XDamageSubtract(m_pDisplay, m_damage, None, None);
                bChanged = true;
            }
            break;
        }
    }
    return bChanged;
}

double CScreenWatch::StripFraction(unsigned long nWindow, Rgb colour)
{
    XWindowAttributes attributes{};
    // A window can vanish between its event and this call; the request then fails and counts as no
    // match.
    if (XGetWindowAttributes(m_pDisplay, nWindow, &attributes) == 0 || attributes.map_state != IsViewable)
        return 0.0;
    const int nScreenWidth = DisplayWidth(m_pDisplay, DefaultScreen(m_pDisplay));
    const int nScreenHeight = DisplayHeight(m_pDisplay, DefaultScreen(m_pDisplay));
    const int nLeft = std::max(0, attributes.x);
    const int nRight = std::min(nScreenWidth, attributes.x + attributes.width);
    constexpr int kRows = 8;
    // A window at y = 100 with a height of 480 gives 100 + 240 - 4 = 336, so rows 336 to 343 are
    // read.
    const int nTop = attributes.y + attributes.height / 2 - kRows / 2;
    // XGetImage fails for a rectangle that reaches outside the screen. The sides were clipped
    // above, while a strip too high or too low is given up.
    if (nRight - nLeft < 16 || nTop < 0 || nTop + kRows > nScreenHeight)
        return 0.0;
    // The root window's pixels are what the screen shows, children included.
    XImage* pImage = XGetImage(m_pDisplay, DefaultRootWindow(m_pDisplay), nLeft, nTop, unsigned(nRight - nLeft),
                               kRows, AllPlanes, ZPixmap);
    if (pImage == nullptr)
        return 0.0;
    long nMatching = 0;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < nRight - nLeft; ++x) {
            const unsigned long nPixel = XGetPixel(pImage, x, y);
            const Rgb pixel{Channel(nPixel, pImage->red_mask), Channel(nPixel, pImage->green_mask),
                            Channel(nPixel, pImage->blue_mask)};
            // With a tolerance of 40, a channel wanted at 255 matches from 215 up.
            nMatching += NearColour(pixel, colour, 40) ? 1 : 0;
        }
    }
    XDestroyImage(pImage);
    return double(nMatching) / double(kRows * (nRight - nLeft));
}

double CScreenWatch::WaitForPicture(Rgb colour, double dFraction, double dDeadline)
{
    m_strLastLook.clear();
    if (m_pDisplay == nullptr)
        return -1.0;
    // With damage reports a look follows every change on the screen; the
    // timeout only covers what the server does not report. Without them the
    // screen is looked at every 2 ms.
    const int nQuietMs = m_damage != 0 ? 100 : 2;
    // Keeps every window that was looked at, also those destroyed since, which m_made has lost;
    // the closing message gives both counts.
    std::set<unsigned long> seen;
    double dBest = 0.0;
    bool bLook = true;
    for (;;) {
        // TakeEvents stands on the left so that it runs even when a look is already due; on the
        // right, || would skip it and leave the queue unread.
        bLook = TakeEvents() || bLook;
        if (bLook) {
            bLook = false;
            for (const unsigned long nWindow : m_made) {
                const double d = StripFraction(nWindow, colour);
                if (d >= dFraction)
                    return MonotonicSeconds();
                seen.insert(nWindow);
                dBest = std::max(dBest, d);
            }
        }
        const double dLeft = dDeadline - MonotonicSeconds();
        if (dLeft <= 0)
            break;
        // Events the looks above read in wait in Xlib's queue, not on the socket.
        if (XEventsQueued(m_pDisplay, QueuedAlready) > 0)
            continue;
        pollfd p{ConnectionNumber(m_pDisplay), POLLIN, 0};
        // The added millisecond rounds the remaining time up: with 0.4 ms left poll waits 1 ms
        // instead of returning at once in a busy loop.
        if (::poll(&p, 1, std::min(nQuietMs, int(dLeft * 1000) + 1)) == 0)
            bLook = true;
    }
    char aLook[160];
    std::snprintf(aLook, sizeof aLook, "%zu new top-level windows, %zu still there, at most %.2f of a strip matching%s",
                  seen.size(), m_made.size(), dBest, m_damage != 0 ? "" : " (no damage reports)");
    m_strLastLook = aLook;
    return -1.0;
}
