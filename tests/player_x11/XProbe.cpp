#include "XProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

CXProbe::CXProbe() : m_pDisplay(XOpenDisplay(nullptr)) {}

CXProbe::~CXProbe()
{
    if (m_pDisplay != nullptr)
        XCloseDisplay(m_pDisplay);
}

// A missing property, one of another type or one not in format 32 gives an empty list, so callers
// can't tell these cases apart.
std::vector<long> CXProbe::Property(uint64_t uWindow, const char* pszName, unsigned long uType)
{
    std::vector<long> values;
    Atom atom = XInternAtom(m_pDisplay, pszName, False);
    Atom actualType;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    // The length 1024 counts 32-bit units, so at most 1024 values are read. On a type mismatch the
    // call still succeeds, but with zero items.
    if (XGetWindowProperty(m_pDisplay, uWindow, atom, 0, 1024, False, uType, &actualType, &nFormat, &nItems,
                           &nAfter, &pData) == Success
        && pData != nullptr) {
        if (nFormat == 32) {
            const long* pLongs = reinterpret_cast<const long*>(pData);  // format 32 arrives as longs
            values.assign(pLongs, pLongs + nItems);
        }
        XFree(pData);
    }
    return values;
}

bool CXProbe::HasWindowManager()
{
    // Passing False keeps queued events, here and in the other queries; discarding them would lose
    // configure notifications that TakeConfigures() has yet to count.
    XSync(m_pDisplay, False);
    return !Property(DefaultRootWindow(m_pDisplay), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

// Climbs from parent to parent until the next one up is the root. With root > frame > client it
// returns the frame; for a client directly under the root it returns the client. If a query fails,
// it falls back to uWindow.
uint64_t CXProbe::FrameOf(uint64_t uWindow)
{
    Window root = 0, parent = 0;
    Window* pChildren = nullptr;
    unsigned nChildren = 0;
    Window current = uWindow;
    for (;;) {
        if (!XQueryTree(m_pDisplay, current, &root, &parent, &pChildren, &nChildren))
            return uWindow;
        if (pChildren != nullptr)
            XFree(pChildren);
        if (parent == root || parent == 0)
            return current;
        current = parent;
    }
}

QRect CXProbe::ClientGeometry(uint64_t uWindow)
{
    XSync(m_pDisplay, False);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_pDisplay, uWindow, &attributes))
        return {};
    int x = 0, y = 0;
    Window child;
    // The attributes give a position relative to the parent, which may be a frame, so the client's
    // own origin is translated to the root instead. A client at (4, 24) in a borderless frame at
    // (100, 50) gives (104, 74).
    XTranslateCoordinates(m_pDisplay, uWindow, DefaultRootWindow(m_pDisplay), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QRect CXProbe::FrameGeometry(uint64_t uWindow)
{
    XSync(m_pDisplay, False);
    const Window frame = FrameOf(uWindow);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_pDisplay, frame, &attributes))
        return {};
    // X leaves the border out of width and height, while x and y mark its outer corner. A width of
    // 800 with a border of 1 gives 802. The frame is a child of the root, so x and y are already
    // root coordinates.
    return QRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                 attributes.height + 2 * attributes.border_width);
}

bool CXProbe::IsMapped(uint64_t uWindow)
{
    XSync(m_pDisplay, False);
    XWindowAttributes attributes;
    // IsViewable needs every ancestor mapped too, so a mapped client in an unmapped frame counts
    // as not mapped.
    return XGetWindowAttributes(m_pDisplay, uWindow, &attributes) && attributes.map_state == IsViewable;
}

bool CXProbe::IsAbove(uint64_t uWindow)
{
    XSync(m_pDisplay, False);
    const long above = static_cast<long>(XInternAtom(m_pDisplay, "_NET_WM_STATE_ABOVE", False));
    const std::vector<long> states = Property(uWindow, "_NET_WM_STATE", XA_ATOM);
    return std::find(states.begin(), states.end(), above) != states.end();
}

std::vector<long> CXProbe::FrameExtents(uint64_t uWindow)
{
    XSync(m_pDisplay, False);
    return Property(uWindow, "_NET_FRAME_EXTENTS", XA_CARDINAL);
}

std::vector<uint64_t> CXProbe::Stacking()
{
    XSync(m_pDisplay, False);
    const std::vector<long> clients = Property(DefaultRootWindow(m_pDisplay), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return std::vector<uint64_t>(clients.begin(), clients.end());
}

std::vector<std::string> CXProbe::AllowedActions(uint64_t uWindow)
{
    XSync(m_pDisplay, False);
    std::vector<std::string> names;
    for (long atom : Property(uWindow, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM)) {
        if (char* pszName = XGetAtomName(m_pDisplay, Atom(atom))) {
            names.emplace_back(pszName);
            XFree(pszName);
        }
    }
    return names;
}

std::optional<std::string> CXProbe::TextProperty(uint64_t uWindow, const char* pszName)
{
    XSync(m_pDisplay, False);
    Atom actualType;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    if (XGetWindowProperty(m_pDisplay, uWindow, XInternAtom(m_pDisplay, pszName, False), 0, 1024, False,
                           AnyPropertyType, &actualType, &nFormat, &nItems, &nAfter, &pData)
            != Success
        || actualType == None) {
        if (pData != nullptr)
            XFree(pData);
        return std::nullopt;
    }
    // An existing property that isn't in format 8 gives an empty string, not nullopt. The read
    // stops at 4096 bytes (1024 units of 4).
    std::string text(reinterpret_cast<const char*>(pData), nFormat == 8 ? nItems : 0);
    XFree(pData);
    return text;
}

uint64_t CXProbe::FocusWindow()
{
    Window focus = 0;
    int nRevert = 0;
    // Needs no XSync before it, as this call itself waits for the server's reply. The result can
    // be None or PointerRoot, which are not real windows; IsInside() accepts both and answers
    // false.
    XGetInputFocus(m_pDisplay, &focus, &nRevert);
    return focus;
}

uint64_t CXProbe::ActiveWindow()
{
    XSync(m_pDisplay, False);
    const std::vector<long> active = Property(DefaultRootWindow(m_pDisplay), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : uint64_t(active.front());
}

std::vector<uint64_t> CXProbe::Children(uint64_t uWindow)
{
    Window root = 0, parent = 0;
    Window* pChildren = nullptr;
    unsigned nChildren = 0;
    std::vector<uint64_t> children;
    if (XQueryTree(m_pDisplay, uWindow, &root, &parent, &pChildren, &nChildren) && pChildren != nullptr) {
        children.assign(pChildren, pChildren + nChildren);
        XFree(pChildren);
    }
    return children;
}

bool CXProbe::IsInside(uint64_t uDescendant, uint64_t uWindow)
{
    Window current = uDescendant;
    while (current != 0 && current != PointerRoot) {
        if (current == uWindow)
            return true;
        Window root = 0, parent = 0;
        Window* pChildren = nullptr;
        unsigned nChildren = 0;
        if (!XQueryTree(m_pDisplay, current, &root, &parent, &pChildren, &nChildren))
            return false;
        if (pChildren != nullptr)
            XFree(pChildren);
        // Tested after the comparison above, so the root itself still counts as containing its
        // descendants.
        if (current == root)
            return false;
        current = parent;
    }
    return false;
}

QImage CXProbe::FillAndRead(uint64_t uWindow, unsigned long uRgb, const QRect& area)
{
    QImage image;
    // Reading beyond the screen would be an error.
    const int nScreen = DefaultScreen(m_pDisplay);
    const QRect screenArea = area.intersected(QRect(0, 0, DisplayWidth(m_pDisplay, nScreen), DisplayHeight(m_pDisplay, nScreen)));
    if (screenArea.isEmpty())
        return image;
    XGrabServer(m_pDisplay);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_pDisplay, uWindow, &attributes)) {
        GC gc = XCreateGC(m_pDisplay, uWindow, 0, nullptr);
        XSetForeground(m_pDisplay, gc, uRgb);
        XFillRectangle(m_pDisplay, uWindow, gc, 0, 0, unsigned(attributes.width), unsigned(attributes.height));
        XFreeGC(m_pDisplay, gc);
        if (XImage* pImage = XGetImage(m_pDisplay, DefaultRootWindow(m_pDisplay), screenArea.x(), screenArea.y(),
                                       unsigned(screenArea.width()), unsigned(screenArea.height()), AllPlanes, ZPixmap)) {
            image = QImage(screenArea.size(), QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, QRgb(XGetPixel(pImage, x, y)) | 0xff000000u);
            XDestroyImage(pImage);
        }
    }
    XUngrabServer(m_pDisplay);
    XSync(m_pDisplay, False);
    return image;
}

void CXProbe::AskToClose(uint64_t uWindow)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = uWindow;
    event.xclient.message_type = XInternAtom(m_pDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_pDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(m_pDisplay, uWindow, False, NoEventMask, &event);

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = uWindow;
    request.xclient.message_type = XInternAtom(m_pDisplay, "_NET_CLOSE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = CurrentTime;
    request.xclient.data.l[1] = 2;  // from a pager, which a manager obeys more readily than an application
    // Sent to the root with the substructure masks because the window manager listens there; the
    // window field tells it which client is meant.
    XSendEvent(m_pDisplay, DefaultRootWindow(m_pDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XSync(m_pDisplay, False);
}

void CXProbe::WatchConfigures(uint64_t uWindow)
{
    m_uWatched = uWindow;
    XSelectInput(m_pDisplay, uWindow, StructureNotifyMask);
    // Drops what was queued before the watch, so the next count starts from zero.
    TakeConfigures();
}

int CXProbe::TakeConfigures()
{
    XSync(m_pDisplay, False);
    int nConfigures = 0;
    while (XPending(m_pDisplay) > 0) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        // Events of other types or windows are removed from the queue without being counted,
        // including those of a window watched earlier.
        nConfigures += event.type == ConfigureNotify && event.xconfigure.window == m_uWatched;
    }
    return nConfigures;
}

bool CXProbe::FrameTakesPointerAt(uint64_t uWindow, QPoint ptRoot)
{
    const Window frame = FrameOf(uWindow);
    const QPoint pt = ptRoot - FrameGeometry(uWindow).topLeft();
    int nCount = 0, nOrdering = 0;
    XRectangle* pRects = XShapeGetRectangles(m_pDisplay, frame, ShapeInput, &nCount, &nOrdering);
    bool bTakes = false;
    for (int i = 0; i < nCount; ++i)
        bTakes = bTakes || QRect(pRects[i].x, pRects[i].y, pRects[i].width, pRects[i].height).contains(pt);
    if (pRects != nullptr)
        XFree(pRects);
    return bTakes;
}
