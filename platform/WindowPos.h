#pragma once
// Window positioning in the style of the classic SetWindowPos call: an
// insert-after window (top, bottom, topmost, not topmost) and SWP_ flags,
// carried onto Qt widgets.
//
// On a top-level window: the position is the outer (frame) top-left, the size
// is the client area (on X11 both asked of the window manager directly, one
// request on its way at a time, the latest winning, see X11Window.h; the
// widget follows when the manager has done it); topmost keeps the window
// above all others, on the existing native window (never by hiding or
// re-creating it): on X11 through the window manager (X11Window.h), elsewhere
// by Qt::WindowStaysOnTopHint on the QWindow, raised when it becomes topmost;
// bottom takes the topmost state away and lowers the window. On a child widget only the position, size and
// visibility apply. The window is never activated by this call, so keyboard
// focus stays where the user put it.
class QWidget;

// Insert-after windows.
inline constexpr int HWND_TOP = 0;
inline constexpr int HWND_BOTTOM = 1;
inline constexpr int HWND_TOPMOST = -1;
inline constexpr int HWND_NOTOPMOST = -2;

// Flags.
inline constexpr unsigned SWP_NOSIZE = 0x0001;
inline constexpr unsigned SWP_NOMOVE = 0x0002;
inline constexpr unsigned SWP_NOZORDER = 0x0004;
inline constexpr unsigned SWP_SHOWWINDOW = 0x0040;
inline constexpr unsigned SWP_HIDEWINDOW = 0x0080;
inline constexpr unsigned SWP_NOCOPYBITS = 0x0100;  // Qt repaints what it needs; no effect

// Returns false when pWnd is null.
bool SetWindowPos(QWidget* pWnd, int hWndInsertAfter, int x, int y, int cx, int cy, unsigned nFlags);

// "top", "bottom", "topmost", "notopmost": the insert-after window as the trace writes it.
const char* InsertAfterName(int hWndInsertAfter);
