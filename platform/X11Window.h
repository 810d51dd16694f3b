#pragma once
// What a top-level window asks of an X window manager that Qt's window flags
// cannot ask for, or can only ask for at a price. Where the program does not
// run on X11 these do nothing and return false.
#include <QPoint>
#include <QSize>

#include <cstdint>
#include <optional>

class QByteArray;
class QWidget;

// A sizing border, with a caption when bCaption, and neither a close box nor a
// window menu; the caption text is empty (Qt would put the program's name
// there). Without the title hint Qt asks for no decoration at all, and with it
// for a window menu. Some managers (openbox among them) keep a close box
// whatever a window asks; the window has to refuse the close itself.
bool SetPlayerFrame(QWidget* pWnd, bool bCaption);

// Above all other windows, or back among them. Changing Qt's stays-on-top
// flag instead makes Qt destroy and re-create the X window the next time it
// is shown, and with it every native child window (a video sink's among them).
// Qt's flags are left as they are. Creates the native window when needed.
bool SetX11StaysOnTop(QWidget* pWnd, bool bOnTop);

// Asks the window manager directly for the frame's top-left corner at pos
// and/or the client area at size (Qt sends its whole last-known geometry with
// either, and that may be out of date while the manager's configure events are
// on their way: a move could undo a resize, or a resize move the window by its
// frame). Qt follows the configure events.
//
// This is the one place where a wanted geometry becomes an X request. Requests
// are merged, the latest position and size winning, and at most one is on its
// way to the server at a time: one goes at once, from this call, when none is
// on its way, the next when the window's configure notification answers it
// (CGeometryPacer: a frame limits the pace only when answers come faster than
// the display shows, a new size at most once a frame, and an answer that
// never comes stops being waited for). False where windows are not X windows.
bool X11RequestGeometry(QWidget* pWnd, std::optional<QPoint> pos, std::optional<QSize> size);
// Sends at once what X11RequestGeometry holds for the window: for a place
// that must reach the window manager before a state asked for next.
bool X11FlushGeometry(QWidget* pWnd);

// What a window's geometry queue has done: requests sent, answers taken, sent
// requests given up waiting for, whether one is on its way now, and the
// resizes that Qt was told the window's place for; nullopt for a window
// without a queue.
struct X11GeometryCounts {
    uint64_t uSent = 0;
    uint64_t uAnswered = 0;
    uint64_t uUnanswered = 0;
    bool bInFlight = false;
    uint64_t uPlaced = 0;
};
std::optional<X11GeometryCounts> X11GeometryCountsOf(QWidget* pWnd);

// Tells Qt that a native child window has no frame, so that Qt reads that
// in one request after each resize instead of walking the window tree up to
// the root, a round trip a step. False where windows are not X windows.
bool X11DeclareNoFrame(unsigned long uWindow);

// The X server itself clears exposed parts of the window to black, so that a
// window whose contents Qt does not paint never shows stale pixels. False
// where windows are not X windows.
bool X11SetBlackBackground(unsigned long uWindow);

// A native event (as QWidget::nativeEvent receives it) is an expose of uWindow.
bool X11IsExposeOf(const QByteArray& eventType, const void* pMessage, unsigned long uWindow);

// A window manager has announced itself on the root window (EWMH). Without
// one, states such as full screen are nobody's to honour.
bool X11HasWindowManager();

// Lets pointer input (clicks, drags, the wheel) pass through the window to
// whatever lies beneath it, or takes it again: an empty input region, or the
// whole window, through the X shape extension. Its child windows go with it,
// and a window manager that follows the region (openbox does) leaves its
// frame's own parts, the title bar among them, taking input. Keyboard input
// is not affected. Creates the native window when needed.
bool X11SetPointerPassThrough(QWidget* pWnd, bool bPassThrough);
// The window manager's frame around a window that lets the pointer through
// takes it over its own parts only (its title bar and borders), whatever the
// manager does with the window's region. Call after the window was framed
// and whenever its size changes; costs no round trip once its frame is known.
bool X11FollowFrameInput(QWidget* pWnd);
