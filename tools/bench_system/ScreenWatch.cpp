/*
 * Finds the moment a colour appears on the X screen by polling over one display connection held
 * for the object's life. MarkWindows records the existing top-level windows; WaitForPicture then
 * lists the windows repeatedly and passes unmarked ones to StripFraction, which reads screen
 * pixels and counts those NearColour accepts. MarkWindows has to run before the observed program
 * starts, or its window may be taken for an old one. Without a display, ServerPid and
 * WaitForPicture return -1.
 */
#include "ScreenWatch.h"

#include "Child.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <sys/socket.h>

namespace {

// Windows come and go while we look; a vanished one is no error here.
int IgnoreXError(Display*, XErrorEvent*)
{
    // Returning lets the failed call report zero or null to its caller, which checks for it.
    // Xlib's default handler would end the process.
    return 0;
}

int Channel(unsigned long nPixel, unsigned long nMask)
{
    // Without this check a zero mask would keep the shift loop running forever.
    if (nMask == 0)
        return 0;
    int nShift = 0;
    while (((nMask >> nShift) & 1u) == 0)
        ++nShift;
    const unsigned long nMax = nMask >> nShift;
    // Scales the channel to 0..255 whatever its width: mask 0xf800 and pixel 0x8000 give 16 out of
    // 31, which becomes 131.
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
    if (m_pDisplay != nullptr)
        XSetErrorHandler(IgnoreXError);
}

CScreenWatch::~CScreenWatch()
{
    if (m_pDisplay != nullptr)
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
    return credentials.pid > 0 ? credentials.pid : -1;
}

void CScreenWatch::MarkWindows()
{
    m_marked.clear();
    if (m_pDisplay == nullptr)
        return;
    Window root = 0;
    Window parent = 0;
    Window* pChildren = nullptr;
    unsigned nChildren = 0;
    if (XQueryTree(m_pDisplay, DefaultRootWindow(m_pDisplay), &root, &parent, &pChildren, &nChildren) != 0) {
        m_marked.insert(pChildren, pChildren + nChildren);
        XFree(pChildren);
    }
}

// Callers must have checked that the display is open. The result lies between 0 and 1, and a
// window that is hidden, gone or badly placed counts as 0.
double CScreenWatch::StripFraction(unsigned long nWindow, Rgb colour)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_pDisplay, nWindow, &attributes) == 0 || attributes.map_state != IsViewable)
        return 0.0;
    const int nScreenWidth = DisplayWidth(m_pDisplay, DefaultScreen(m_pDisplay));
    const int nScreenHeight = DisplayHeight(m_pDisplay, DefaultScreen(m_pDisplay));
    // XGetImage fails if the rectangle leaves the root window, so the strip is clipped: a window
    // at x = -100 with width 640 is read from 0 to 540. For a top-level window, attributes.x and y
    // are relative to the root and so are screen coordinates.
    const int nLeft = std::max(0, attributes.x);
    const int nRight = std::min(nScreenWidth, attributes.x + attributes.width);
    constexpr int kRows = 8;
    // For y = 0 and height 480 this is 236, so rows 236 to 243 are read.
    const int nTop = attributes.y + attributes.height / 2 - kRows / 2;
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
            // With a tolerance of 40, a channel of 128 matches readings from 88 to 168.
            nMatching += NearColour(pixel, colour, 40) ? 1 : 0;
        }
    }
    XDestroyImage(pImage);
    return double(nMatching) / double(kRows * (nRight - nLeft));
}

double CScreenWatch::WaitForPicture(Rgb colour, double dFraction, double dDeadline)
{
    if (m_pDisplay == nullptr)
        return -1.0;
    // The deadline is a point on the MonotonicSeconds clock, not a duration. The tree is queried
    // again on each pass because the window can appear at any time.
    while (MonotonicSeconds() < dDeadline) {
        Window root = 0;
        Window parent = 0;
        Window* pChildren = nullptr;
        unsigned nChildren = 0;
        if (XQueryTree(m_pDisplay, DefaultRootWindow(m_pDisplay), &root, &parent, &pChildren, &nChildren) != 0) {
            // The marked set is tested first, so old windows cost no pixel read. The search stops
            // at the first match.
            bool bSeen = false;
            for (unsigned i = 0; i < nChildren && !bSeen; ++i)
                bSeen = m_marked.count(pChildren[i]) == 0 && StripFraction(pChildren[i], colour) >= dFraction;
            XFree(pChildren);
            if (bSeen)
                return MonotonicSeconds();
        }
        // This pause, plus the time the reads take, limits how finely the first appearance can be
        // timed.
        SleepSeconds(0.002);
    }
    return -1.0;
}
