#pragma once
// What a top-level window asks of an X window manager that Qt's window flags
// cannot ask for, or can only ask for at a price. Where the program does not
// run on X11 these do nothing and return false.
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

// The frame's top-left corner to (x, y), or the client area to cx by cy,
// asked of the window manager directly: Qt sends its whole last-known
// geometry with either, and that may be out of date while the manager's
// configure events are on their way (a move could then undo a resize, or a
// resize move the window by its frame). Qt follows the configure events.
bool X11MoveFrame(QWidget* pWnd, int x, int y);
bool X11ResizeClient(QWidget* pWnd, int cx, int cy);
