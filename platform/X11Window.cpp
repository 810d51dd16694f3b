#include "X11Window.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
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

// The display of the X windows; null elsewhere (the offscreen platform may
// hold an X connection of its own, but its windows are not X windows).
Display* X11Display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return pX11 != nullptr ? pX11->display() : nullptr;
}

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

bool X11MoveFrame(QWidget* pWnd, int x, int y)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr)
        return false;
    const Window window = pWnd->winId();
    // North-west gravity: the position asked for is the frame's corner.
    XSizeHints* pHints = XAllocSizeHints();
    if (pHints != nullptr) {
        long nSupplied = 0;
        if (!XGetWMNormalHints(pDisplay, window, pHints, &nSupplied))
            pHints->flags = 0;
        if (!(pHints->flags & PWinGravity) || pHints->win_gravity != NorthWestGravity) {
            pHints->flags |= PWinGravity | PPosition;
            pHints->win_gravity = NorthWestGravity;
            XSetWMNormalHints(pDisplay, window, pHints);
        }
        XFree(pHints);
    }
    XMoveWindow(pDisplay, window, x, y);
    XFlush(pDisplay);
    return true;
}

bool X11ResizeClient(QWidget* pWnd, int cx, int cy)
{
    Display* pDisplay = X11Display();
    if (pDisplay == nullptr)
        return false;
    // X refuses a size of 0.
    XResizeWindow(pDisplay, pWnd->winId(), unsigned(cx < 1 ? 1 : cx), unsigned(cy < 1 ? 1 : cy));
    XFlush(pDisplay);
    return true;
}
