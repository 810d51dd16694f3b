/*
 * Answers questions about another process's windows over an X connection of its own, so the
 * answers are the server's and not the program's. A search walks the window tree down from the
 * root, compares each window's owner and passes a match to the single-window query, which climbs
 * back up to find the frame. Windows may vanish at any moment: with the error handler silenced, a
 * failed request shows as a zero or null result, which becomes an empty optional or a skipped
 * window.
 */
#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// Errors for windows that vanish between two requests are expected here.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Gives the shift that brings a colour mask down to bit 0: 0xff0000 gives 16. A zero mask gives 0;
// without that test the loop would not end.
int LowestBit(unsigned long nMask)
{
    int n = 0;
    while (nMask != 0 && (nMask & 1) == 0) {
        nMask >>= 1;
        ++n;
    }
    return n;
}
}

CXWindows::CXWindows() : m_pDisplay(XOpenDisplay(nullptr))
{
    // The handler holds for the whole process, not just this connection. Xlib's default one would
    // end the process on the first vanished window.
    XSetErrorHandler(IgnoreXError);
}

CXWindows::~CXWindows()
{
    if (m_pDisplay != nullptr)
        XCloseDisplay(m_pDisplay);
}

std::optional<long> CXWindows::PidOf(unsigned long id)
{
    static const Atom kPid = XInternAtom(m_pDisplay, "_NET_WM_PID", False);
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    std::optional<long> pid;
    // Xlib hands out 32-bit property items as longs, even where a long has 64 bits, hence the cast
    // to unsigned long.
    if (XGetWindowProperty(m_pDisplay, id, kPid, 0, 1, False, XA_CARDINAL, &type, &nFormat, &nItems, &nAfter,
                           &pData) == Success && pData != nullptr && nItems == 1 && nFormat == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(pData));
    if (pData != nullptr)
        XFree(pData);
    return pid;
}

std::optional<CXWindows::Window> CXWindows::Query(unsigned long id)
{
    XSync(m_pDisplay, False);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_pDisplay, id, &attributes))
        return std::nullopt;
    Window window;
    window.id = id;
    window.clientSize = QSize(attributes.width, attributes.height);
    window.bViewable = attributes.map_state == IsViewable;
    // The frame is the ancestor just below the root.
    ::Window current = id, root = 0, parent = 0, *pChildren = nullptr;
    unsigned int nChildren = 0;
    while (XQueryTree(m_pDisplay, current, &root, &parent, &pChildren, &nChildren)) {
        if (pChildren != nullptr)
            XFree(pChildren);
        // For a window without a frame this ends the first pass, so the outer position is its own.
        // The parent is 0 only for the root itself.
        if (parent == root || parent == 0)
            break;
        current = parent;
    }
    XWindowAttributes outer;
    if (!XGetWindowAttributes(m_pDisplay, current, &outer))
        return std::nullopt;
    window.outerTopLeft = QPoint(outer.x, outer.y);
    return window;
}

void CXWindows::Collect(unsigned long parent, long nPid, int nDepth, std::vector<Window>& rFound)
{
    ::Window root = 0, parentOut = 0, *pChildren = nullptr;
    unsigned int nChildren = 0;
    if (!XQueryTree(m_pDisplay, parent, &root, &parentOut, &pChildren, &nChildren))
        return;
    for (unsigned int i = 0; i < nChildren; ++i) {
        // An empty pid compares unequal, so unlabelled frames are searched further, down to three
        // levels below the root. A match is not searched, so its own child windows are not listed.
        if (PidOf(pChildren[i]) == nPid) {
            if (std::optional<Window> window = Query(pChildren[i]); window && window->bViewable)
                rFound.push_back(*window);
        } else if (nDepth < 2) {
            // A window manager's frame holds the client one or two levels down.
            Collect(pChildren[i], nPid, nDepth + 1, rFound);
        }
    }
    if (pChildren != nullptr)
        XFree(pChildren);
}

std::vector<CXWindows::Window> CXWindows::ViewableWindowsOf(long nPid)
{
    std::vector<Window> found;
    XSync(m_pDisplay, False);
    Collect(DefaultRootWindow(m_pDisplay), nPid, 0, found);
    return found;
}

QPoint CXWindows::ClientOrigin(unsigned long id)
{
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(m_pDisplay, id, DefaultRootWindow(m_pDisplay), 0, 0, &x, &y, &child);
    return QPoint(x, y);
}

std::optional<QColor> CXWindows::PixelAt(QPoint point)
{
    XSync(m_pDisplay, False);
    XImage* pImage = XGetImage(m_pDisplay, DefaultRootWindow(m_pDisplay), point.x(), point.y(), 1, 1, AllPlanes,
                               ZPixmap);
    if (pImage == nullptr)
        return std::nullopt;
    const unsigned long nPixel = XGetPixel(pImage, 0, 0);
    const auto channel = [nPixel](unsigned long nMask) {
        // With a mask of 0xf800 the maximum is 31, so a field of 16 becomes 16 * 255 / 31 = 131.
        const unsigned long nMax = nMask >> LowestBit(nMask);
        return nMax == 0 ? 0 : static_cast<int>(((nPixel & nMask) >> LowestBit(nMask)) * 255 / nMax);
    };
    QColor color(channel(pImage->red_mask), channel(pImage->green_mask), channel(pImage->blue_mask));
    XDestroyImage(pImage);
    return color;
}
