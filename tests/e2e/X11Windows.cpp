/*
 * Finds the top-level windows of a process through the properties a window manager keeps on the X
 * server, and asks a window to close. The constructor opens one display connection, which the
 * other methods share and the destructor closes; without it WindowsOf returns an empty list and
 * RequestClose does nothing. WindowsOf filters the managed windows by process id and measures each
 * with and without its frame, and the ids it returns are what RequestClose takes.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// Windows may go while they are looked at; such errors are not the test's.
int IgnoreErrors(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the process. With this one the failed call reports failure
    // to its caller, which can skip the window.
    return 0;
}

Display* Dpy(void* p)
{
    return static_cast<Display*>(p);
}

// The items of a property of 32-bit format; empty when it is missing.
std::vector<unsigned long> CardinalList(Display* pDisplay, ::Window w, const char* pszProperty, Atom type)
{
    Atom actualType;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    std::vector<unsigned long> result;
    if (XGetWindowProperty(pDisplay, w, XInternAtom(pDisplay, pszProperty, False), 0, 4096, False, type, &actualType,
                           &nFormat, &nItems, &nAfter, &pData) == Success &&
        pData != nullptr && nFormat == 32) {
        // Xlib hands out 32-bit items as an array of long, 8 bytes each on 64-bit Linux, so they
        // must not be read as 32-bit integers.
        const unsigned long* pItems = reinterpret_cast<const unsigned long*>(pData);
        result.assign(pItems, pItems + nItems);
    }
    if (pData != nullptr)
        XFree(pData);
    return result;
}

QString WindowName(Display* pDisplay, ::Window w)
{
    Atom actualType;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    QString strName;
    if (XGetWindowProperty(pDisplay, w, XInternAtom(pDisplay, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(pDisplay, "UTF8_STRING", False), &actualType, &nFormat, &nItems, &nAfter,
                           &pData) == Success &&
        pData != nullptr) {
        // The text has 8-bit items, so nItems is its length in bytes. A window without the
        // property gets an empty name.
        strName = QString::fromUtf8(reinterpret_cast<const char*>(pData), static_cast<int>(nItems));
    }
    if (pData != nullptr)
        XFree(pData);
    return strName;
}
}

CX11Windows::CX11Windows()
{
    // The handler applies to the whole process, not to this connection, and stays set after the
    // object is gone.
    XSetErrorHandler(IgnoreErrors);
    m_pDisplay = XOpenDisplay(nullptr);
}

CX11Windows::~CX11Windows()
{
    if (m_pDisplay != nullptr)
        XCloseDisplay(Dpy(m_pDisplay));
}

std::vector<CX11Windows::Window> CX11Windows::WindowsOf(long nPid)
{
    std::vector<Window> windows;
    if (m_pDisplay == nullptr)
        return windows;
    Display* pDisplay = Dpy(m_pDisplay);
    const ::Window root = DefaultRootWindow(pDisplay);
    // The window manager maintains this list on the root window; with none running it is empty.
    for (unsigned long id : CardinalList(pDisplay, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        const std::vector<unsigned long> pid = CardinalList(pDisplay, id, "_NET_WM_PID", XA_CARDINAL);
        if (pid.empty() || static_cast<long>(pid[0]) != nPid)
            continue;
        XWindowAttributes attributes;
        // The window may have closed since the list was read.
        if (!XGetWindowAttributes(pDisplay, id, &attributes))
            continue;
        int x = 0, y = 0;
        ::Window child;
        // The position in attributes is relative to the parent, which may be the window manager's
        // frame, so the client's corner is translated to root coordinates.
        XTranslateCoordinates(pDisplay, id, root, 0, 0, &x, &y, &child);
        Window w;
        w.id = id;
        w.strName = WindowName(pDisplay, id);
        w.bViewable = attributes.map_state == IsViewable;
        w.rcClient = QRect(x, y, attributes.width, attributes.height);
        // left, right, top, bottom
        std::vector<unsigned long> extents = CardinalList(pDisplay, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        // A window without the property counts as frameless: missing extents become 0.
        extents.resize(4, 0);
        // A 400x300 client at (305, 224) with extents 5, 5, 24, 5 gives a 410x329 frame at (300,
        // 200).
        w.rcFrame = w.rcClient.adjusted(-static_cast<int>(extents[0]), -static_cast<int>(extents[2]),
                                        static_cast<int>(extents[1]), static_cast<int>(extents[3]));
        windows.push_back(w);
    }
    return windows;
}

void CX11Windows::RequestClose(unsigned long id)
{
    if (m_pDisplay == nullptr)
        return;
    Display* pDisplay = Dpy(m_pDisplay);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The window's own program receives this request and closes by its normal path, unlike with
    // XKillClient, which would cut its connection.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(pDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(pDisplay, id, False, NoEventMask, &event);
    // XSendEvent merely queues the request, and no call that waits for a reply follows to push it
    // out.
    XFlush(pDisplay);
}
