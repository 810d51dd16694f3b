/*
 * Finds a process's windows, follows their moves and reads the frame number a coded clip shows,
 * over one X connection. WindowsOf yields windows to hand to Watch, which selects their events and
 * stores the frame extents. NextConfigure then records position and origin of a matching event,
 * and WaitFrameAt and NextFramePosition subtract the extents from that record, so Watch has to
 * come before them. ShownFrame needs no watching: it samples one row of pixels and leaves the
 * check to DecodeStripes.
 */
#include "XWatch.h"

#include "CodedClip.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>

namespace {

constexpr int kEdgeLevel = 45;  // letterbox black below, any stripe above

// Mean of the three 8-bit channels of a 0xRRGGBB pixel: 0x2080c0 gives (32 + 128 + 192) / 3 = 117.
int Level(unsigned long pixel)
{
    return int(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF)) / 3;
}

// X errors (a window gone between two requests) are expected here.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

CXWatch::CXWatch() : m_pDisplay(XOpenDisplay(nullptr))
{
    // Xlib's default handler ends the process on an error. This one applies process-wide, so
    // failures show only in what the calls return.
    XSetErrorHandler(IgnoreError);
}

CXWatch::~CXWatch()
{
    if (m_pDisplay != nullptr)
        XCloseDisplay(m_pDisplay);
}

std::vector<unsigned long> CXWatch::WindowsOf(long nPid)
{
    std::vector<unsigned long> windows;
    const Atom clients = XInternAtom(m_pDisplay, "_NET_CLIENT_LIST", False);
    const Atom pid = XInternAtom(m_pDisplay, "_NET_WM_PID", False);
    Atom type;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    // An absent property still returns Success, with null data, hence both tests.
    if (XGetWindowProperty(m_pDisplay, DefaultRootWindow(m_pDisplay), clients, 0, 4096, False, XA_WINDOW, &type,
                           &nFormat, &nItems, &nAfter, &pData)
            != Success
        || pData == nullptr)
        return windows;
    // Xlib hands out 32-bit property items as longs, even where long has 64 bits.
    const auto* pWindows = reinterpret_cast<const Window*>(pData);
    for (unsigned long i = 0; i < nItems; ++i) {
        unsigned char* pPid = nullptr;
        unsigned long nPidItems = 0;
        if (XGetWindowProperty(m_pDisplay, pWindows[i], pid, 0, 1, False, XA_CARDINAL, &type, &nFormat, &nPidItems,
                               &nAfter, &pPid)
                == Success
            && pPid != nullptr) {
            XWindowAttributes attributes;
            // IsViewable also rules out a mapped window whose ancestor is unmapped.
            if (nPidItems == 1 && *reinterpret_cast<const long*>(pPid) == nPid
                && XGetWindowAttributes(m_pDisplay, pWindows[i], &attributes) && attributes.map_state == IsViewable)
                windows.push_back(pWindows[i]);
            XFree(pPid);
        }
    }
    XFree(pData);
    return windows;
}

void CXWatch::Watch(const std::vector<unsigned long>& windows)
{
    for (unsigned long window : windows)
        XSelectInput(m_pDisplay, window, StructureNotifyMask);
    // Windows from an earlier call keep their event selection; NextConfigure drops their events
    // because they are no longer in this list.
    m_watched = windows;
    // The frame's left and top, for a single watched window.
    m_extentLeft = m_extentTop = 0;
    Atom type;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    if (windows.size() == 1
        && XGetWindowProperty(m_pDisplay, windows.front(), XInternAtom(m_pDisplay, "_NET_FRAME_EXTENTS", False), 0, 4,
                              False, XA_CARDINAL, &type, &nFormat, &nItems, &nAfter, &pData)
               == Success
        && pData != nullptr) {
        if (nItems == 4) {
            // The order is left, right, top, bottom, so the top is item 2.
            const auto* pExtents = reinterpret_cast<const long*>(pData);
            m_extentLeft = int(pExtents[0]);
            m_extentTop = int(pExtents[2]);
        }
        XFree(pData);
    }
    // Moves from before this call must not answer a later wait.
    Drain();
}

void CXWatch::Drain()
{
    // The round trip brings in events caused by earlier requests, so the loop below discards those
    // too.
    XSync(m_pDisplay, False);
    while (XPending(m_pDisplay) > 0) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
    }
}

std::optional<unsigned long> CXWatch::NextConfigure(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Xlib may already have read events off the socket, where poll would not see them, so its
        // queue is emptied first. This also lets a zero timeout return a queued event.
        while (XPending(m_pDisplay) > 0) {
            XEvent event;
            XNextEvent(m_pDisplay, &event);
            if (event.type == ConfigureNotify
                && std::find(m_watched.begin(), m_watched.end(), event.xconfigure.window) != m_watched.end()) {
                // Set for events a client sent, which carry root coordinates; the server's own are
                // relative to the parent window.
                m_bLastSent = event.xconfigure.send_event;
                m_nLastX = event.xconfigure.x;
                m_nLastY = event.xconfigure.y;
                return event.xconfigure.window;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{ConnectionNumber(m_pDisplay), POLLIN, 0};
        poll(&fd, 1, int(left.count()));
    }
}

bool CXWatch::WaitFrameAt(int x, int y, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each pass gets only the time left, so other moves do not extend the wait. With extents 4
        // and 24, a sent event at 104,124 matches 100,100.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !NextConfigure(left))
            return false;
        // Sent by the manager, in root coordinates of the client area.
        if (m_bLastSent && m_nLastX - m_extentLeft == x && m_nLastY - m_extentTop == y)
            return true;
    }
}

std::optional<std::pair<int, int>> CXWatch::NextFramePosition(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        // Clamped to zero, so an event already queued at the deadline still counts.
        if (!NextConfigure(std::max(left, std::chrono::milliseconds(0))))
            return std::nullopt;
        if (m_bLastSent)
            return std::pair(m_nLastX - m_extentLeft, m_nLastY - m_extentTop);
    }
}

std::optional<int> CXWatch::ShownFrame(unsigned long window)
{
    Window root;
    int x, y;
    unsigned nWidth, nHeight, nBorder, nDepth;
    if (!XGetGeometry(m_pDisplay, window, &root, &x, &y, &nWidth, &nHeight, &nBorder, &nDepth) || nWidth < 2 * kCodeStripes)
        return std::nullopt;
    // The middle row avoids letterbox bars above and below the picture. A window that has gone or
    // been unmapped gives null here.
    XImage* pImage = XGetImage(m_pDisplay, window, 0, int(nHeight / 2), nWidth, 1, AllPlanes, ZPixmap);
    if (pImage == nullptr)
        return std::nullopt;
    int nLeft = -1, nRight = -1;
    for (int i = 0; i < int(nWidth); ++i) {
        if (Level(XGetPixel(pImage, i, 0)) > kEdgeLevel) {
            if (nLeft < 0)
                nLeft = i;
            nRight = i;
        }
    }
    std::optional<int> frame;
    if (nLeft >= 0 && nRight - nLeft + 1 >= 2 * kCodeStripes) {
        int anLevels[kCodeStripes];
        // Kept fractional so rounding does not add up across stripes: a 640-pixel picture has
        // stripes of 26.67, sampled at offsets 13 to 626.
        const double dStripe = double(nRight - nLeft + 1) / kCodeStripes;
        for (int i = 0; i < kCodeStripes; ++i)
            anLevels[i] = Level(XGetPixel(pImage, nLeft + int((i + 0.5) * dStripe), 0));
        // A row that fails the check yields no frame instead of a wrong number.
        if (const int n = DecodeStripes(anLevels); n >= 0)
            frame = n;
    }
    XDestroyImage(pImage);
    return frame;
}
