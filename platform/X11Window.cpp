#include "X11Window.h"

#include "X11Display.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QVariant>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// _MOTIF_WM_HINTS fields.
constexpr long kHintsFunctions = 1L << 0;
constexpr long kHintsDecorations = 1L << 1;
constexpr long kFunctionResize = 1L << 1;
constexpr long kFunctionMove = 1L << 2;
constexpr long kDecorationBorder = 1L << 1;
constexpr long kDecorationResizeHandle = 1L << 2;
constexpr long kDecorationTitle = 1L << 3;

// _NET_WM_STATE client message actions.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;


// An unmapped window carries its state in the property, read when it is mapped.
void EditStateProperty(Display* pDisplay, Window window, Atom state, const Atom (&atoms)[2], bool bAdd)
{
    std::vector<Atom> values;
    Atom actualType;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    if (XGetWindowProperty(pDisplay, window, state, 0, 1024, False, XA_ATOM, &actualType, &nFormat, &nItems, &nAfter,
                           &pData) == Success
        && pData != nullptr) {
        if (nFormat == 32) {
            const auto* pAtoms = reinterpret_cast<const Atom*>(pData);  // format 32 arrives as longs
            values.assign(pAtoms, pAtoms + nItems);
        }
        XFree(pData);
    }
    for (Atom atom : atoms) {
        values.erase(std::remove(values.begin(), values.end(), atom), values.end());
        if (bAdd)
            values.push_back(atom);
    }
    XChangeProperty(pDisplay, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
}

}  // namespace

Display* X11Display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return pX11 != nullptr ? pX11->display() : nullptr;
}

bool SetPlayerFrame(QWidget* pWnd, bool bCaption)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr)
        return false;
    const Window window = pWnd->winId();
    const Atom hints = XInternAtom(pDisplay, "_MOTIF_WM_HINTS", False);
    // Border only without a caption: few window managers draw a resize handle
    // without a title bar, and some bring the whole title bar back for it.
    const long nDecorations = bCaption ? kDecorationBorder | kDecorationResizeHandle | kDecorationTitle
                                       : kDecorationBorder;
    long values[5] = {kHintsFunctions | kHintsDecorations, kFunctionMove | kFunctionResize, nDecorations, 0, 0};
    XChangeProperty(pDisplay, window, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values), 5);
    const Atom utf8 = XInternAtom(pDisplay, "UTF8_STRING", False);
    XChangeProperty(pDisplay, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XChangeProperty(pDisplay, window, XInternAtom(pDisplay, "_NET_WM_NAME", False), utf8, 8, PropModeReplace, nullptr,
                    0);
    XFlush(pDisplay);
    return true;
}

bool SetX11StaysOnTop(QWidget* pWnd, bool bOnTop)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr)
        return false;
    const Window window = pWnd->winId();
    const Atom state = XInternAtom(pDisplay, "_NET_WM_STATE", False);
    const Atom atoms[2] = {XInternAtom(pDisplay, "_NET_WM_STATE_ABOVE", False),
                           XInternAtom(pDisplay, "_NET_WM_STATE_STAYS_ON_TOP", False)};
    // Both ways: the property for a window that is not (yet) mapped, the
    // message for one the manager already has.
    EditStateProperty(pDisplay, window, state, atoms, bOnTop);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = bOnTop ? kStateAdd : kStateRemove;
    event.xclient.data.l[1] = long(atoms[0]);
    event.xclient.data.l[2] = long(atoms[1]);
    event.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(pDisplay, DefaultRootWindow(pDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(pDisplay);
    return true;
}

bool X11DeclareNoFrame(unsigned long uWindow)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr || uWindow == 0)
        return false;
    const long aExtents[4] = {0, 0, 0, 0};
    XChangeProperty(pDisplay, uWindow, XInternAtom(pDisplay, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(aExtents), 4);
    return true;
}

bool X11SetBlackBackground(unsigned long uWindow)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr || uWindow == 0)
        return false;
    XSetWindowBackground(pDisplay, uWindow, BlackPixel(pDisplay, DefaultScreen(pDisplay)));
    XFlush(pDisplay);
    return true;
}

bool X11IsExposeOf(const QByteArray& eventType, const void* pMessage, unsigned long uWindow)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* pEvent = static_cast<const xcb_generic_event_t*>(pMessage);
    return (pEvent->response_type & 0x7f) == XCB_EXPOSE && static_cast<const xcb_expose_event_t*>(pMessage)->window == uWindow;
}

bool X11HasWindowManager()
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr)
        return false;
    const Atom check = XInternAtom(pDisplay, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom actualType;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* pData = nullptr;
    const bool bFound = XGetWindowProperty(pDisplay, DefaultRootWindow(pDisplay), check, 0, 1, False, XA_WINDOW,
                                           &actualType, &nFormat, &nItems, &nAfter, &pData) == Success
                        && pData != nullptr && nItems == 1;
    if (pData != nullptr)
        XFree(pData);
    return bFound;
}

namespace {

const char* const kFrameProperty = "veltrane-wm-frame";

int g_nShapeEventBase = -1;

bool HasInputShapes(Display* pDisplay)
{
    // Input regions came with version 1.1 of the extension. Asked once: the
    // question is a round trip, and windows are shown at tracker rate.
    static const bool bInputShapes = [pDisplay] {
        int nEvent = 0, nError = 0, nMajor = 0, nMinor = 0;
        const bool b = XShapeQueryExtension(pDisplay, &nEvent, &nError)
                       && XShapeQueryVersion(pDisplay, &nMajor, &nMinor) && (nMajor > 1 || nMinor >= 1);
        g_nShapeEventBase = nEvent;
        return b;
    }();
    return bInputShapes;
}

// A ShapeNotify event as the X server sends it.
struct ShapeNotifyEvent {
    uint8_t uResponseType;
    uint8_t uKind;
    uint16_t uSequence;
    uint32_t uWindow;
    int16_t nX, nY;
    uint16_t uWidth, uHeight;
    uint32_t uTime;
    uint8_t uShaped;
    uint8_t aPad[11];
};

// The frames whose input follows their window's, by frame window.
std::map<Window, QPointer<QWidget>>& FollowedFrames()
{
    static std::map<Window, QPointer<QWidget>> frames;
    return frames;
}

// The windows that let the pointer through, by their X window.
std::map<Window, QPointer<QWidget>>& PassThroughWindows()
{
    static std::map<Window, QPointer<QWidget>> windows;
    return windows;
}

// ReparentNotify and PropertyNotify as the X server sends them (the fields read here).
struct ReparentNotifyEvent {
    uint8_t uResponseType;
    uint8_t uPad;
    uint16_t uSequence;
    uint32_t uEvent;
    uint32_t uWindow;
    uint32_t uParent;
};
struct PropertyNotifyEvent {
    uint8_t uResponseType;
    uint8_t uPad;
    uint16_t uSequence;
    uint32_t uWindow;
    uint32_t uAtom;
};
constexpr uint8_t kReparentNotify = 21;
constexpr uint8_t kPropertyNotify = 28;

// The frame follows once Qt has taken in the event that changed it.
void FollowLater(QWidget* pWnd)
{
    QMetaObject::invokeMethod(
        pWnd, [pWnd] { X11FollowFrameInput(pWnd); }, Qt::QueuedConnection);
}

// Keeps the frames of pass-through windows to their own parts: a manager
// frames a window anew each time it is shown (a new frame, a reparent, new
// frame extents), and may give its frame back its whole input region when it
// resizes it (openbox does). Our own region arrives as a shaped one and is
// left alone.
class CFrameShapeWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || g_nShapeEventBase < 0)
            return false;
        const uint8_t uType = static_cast<const uint8_t*>(pMessage)[0] & 0x7f;
        if (uType == kReparentNotify || uType == kPropertyNotify) {
            const uint32_t uWindow = uType == kReparentNotify ? static_cast<const ReparentNotifyEvent*>(pMessage)->uWindow
                                                              : static_cast<const PropertyNotifyEvent*>(pMessage)->uWindow;
            auto it = PassThroughWindows().find(uWindow);
            if (it == PassThroughWindows().end() || it->second.isNull())
                return false;
            if (uType == kPropertyNotify && static_cast<const PropertyNotifyEvent*>(pMessage)->uAtom != m_frameExtents)
                return false;
            if (uType == kReparentNotify && it->second->windowHandle() != nullptr)
                it->second->windowHandle()->setProperty(kFrameProperty, QVariant());  // a new frame
            FollowLater(it->second.data());
            return false;
        }
        const auto* pEvent = static_cast<const ShapeNotifyEvent*>(pMessage);
        if (uType != g_nShapeEventBase || pEvent->uKind != ShapeInput || pEvent->uShaped)
            return false;
        auto it = FollowedFrames().find(pEvent->uWindow);
        if (it == FollowedFrames().end())
            return false;
        if (it->second.isNull()) {
            FollowedFrames().erase(it);
            return false;
        }
        // Only a region of the frame's own parts is asked for again; a window
        // that takes the pointer leaves the frame as the manager made it.
        QWindow* pWindow = it->second->windowHandle();
        if (pWindow != nullptr && pWindow->property("veltrane-pass-through").toBool())
            X11FollowFrameInput(it->second.data());
        return false;
    }

    Atom m_frameExtents = 0;
};

CFrameShapeWatch* FrameShapeWatch(Display* pDisplay)
{
    static CFrameShapeWatch* pWatch = nullptr;
    if (pWatch == nullptr) {
        pWatch = new CFrameShapeWatch;
        pWatch->m_frameExtents = XInternAtom(pDisplay, "_NET_FRAME_EXTENTS", False);
        qApp->installNativeEventFilter(pWatch);
    }
    return pWatch;
}

// The window manager's frame around window: the child of the root that holds
// it, or window itself when it is not framed.
Window FrameWindowOf(Display* pDisplay, Window window)
{
    Window current = window;
    for (;;) {
        Window root = 0, parent = 0;
        Window* pChildren = nullptr;
        unsigned nChildren = 0;
        if (!XQueryTree(pDisplay, current, &root, &parent, &pChildren, &nChildren))
            return window;
        if (pChildren != nullptr)
            XFree(pChildren);
        if (parent == 0 || parent == root)
            return current;
        current = parent;
    }
}

}  // namespace

bool X11SetPointerPassThrough(QWidget* pWnd, bool bPassThrough)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr || !HasInputShapes(pDisplay))
        return false;
    const Window window = pWnd->winId();
    if (bPassThrough)
        XShapeCombineRectangles(pDisplay, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    else
        XShapeCombineMask(pDisplay, window, ShapeInput, 0, 0, None, ShapeSet);
    pWnd->windowHandle()->setProperty("veltrane-pass-through", bPassThrough);
    FrameShapeWatch(pDisplay);
    PassThroughWindows()[window] = pWnd;
    X11FollowFrameInput(pWnd);
    XFlush(pDisplay);
    return true;
}

bool X11FollowFrameInput(QWidget* pWnd)
{
    Display* pDisplay = X11Display();
    QWindow* pWindow = pWnd->windowHandle();
    if (pDisplay == nullptr || pWindow == nullptr || !HasInputShapes(pDisplay))
        return false;
    const bool bPassThrough = pWindow->property("veltrane-pass-through").toBool();
    const QMargins margins = pWindow->frameMargins();
    Window frame = static_cast<Window>(pWindow->property(kFrameProperty).toULongLong());
    if (frame == 0) {
        // Not framed yet (or no manager): nothing to follow. Found once,
        // as it costs round trips; a resize only reshapes.
        if (margins.isNull())
            return false;
        frame = FrameWindowOf(pDisplay, pWnd->winId());
        if (frame == pWnd->winId())
            return false;
        pWindow->setProperty(kFrameProperty, qulonglong(frame));
        FrameShapeWatch(pDisplay);
        FollowedFrames()[frame] = pWnd;
        XShapeSelectInput(pDisplay, frame, ShapeNotifyMask);
    }
    // Managers that leave a client's input region to the client (openbox
    // does) would take the pointer over the picture in their frame: the
    // frame takes it over its own parts only.
    if (!bPassThrough) {
        XShapeCombineMask(pDisplay, frame, ShapeInput, 0, 0, None, ShapeSet);
    } else {
        const int w = pWnd->width(), h = pWnd->height();
        const int l = margins.left(), t = margins.top(), r = margins.right(), b = margins.bottom();
        XRectangle parts[4] = {
            {0, 0, static_cast<unsigned short>(l + w + r), static_cast<unsigned short>(t)},
            {0, static_cast<short>(t + h), static_cast<unsigned short>(l + w + r), static_cast<unsigned short>(b)},
            {0, static_cast<short>(t), static_cast<unsigned short>(l), static_cast<unsigned short>(h)},
            {static_cast<short>(l + w), static_cast<short>(t), static_cast<unsigned short>(r), static_cast<unsigned short>(h)},
        };
        XShapeCombineRectangles(pDisplay, frame, ShapeInput, 0, 0, parts, 4, ShapeSet, Unsorted);
    }
    XFlush(pDisplay);
    return true;
}
