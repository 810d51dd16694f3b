#pragma once
// What the X server and the window manager say about a window, read over a
// connection of our own, so that the tests see the real screen and not Qt's
// idea of it.
#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CXProbe {
public:
    CXProbe();
    ~CXProbe();
    CXProbe(const CXProbe&) = delete;
    CXProbe& operator=(const CXProbe&) = delete;

    bool IsOpen() const { return m_pDisplay != nullptr; }
    // A window manager has announced itself on the root window.
    bool HasWindowManager();

    // Client area in root coordinates.
    QRect ClientGeometry(uint64_t uWindow);
    // The window manager's frame around the client (the client itself when unframed).
    QRect FrameGeometry(uint64_t uWindow);
    bool IsMapped(uint64_t uWindow);
    // _NET_WM_STATE holds _NET_WM_STATE_ABOVE.
    bool IsAbove(uint64_t uWindow);
    // _NET_FRAME_EXTENTS: left, right, top, bottom; empty while not set.
    std::vector<long> FrameExtents(uint64_t uWindow);
    // Managed clients from bottom to top.
    std::vector<uint64_t> Stacking();
    // The window manager's _NET_WM_ALLOWED_ACTIONS, as atom names.
    std::vector<std::string> AllowedActions(uint64_t uWindow);
    // A text property (WM_NAME, _NET_WM_NAME); nullopt when the window has none.
    std::optional<std::string> TextProperty(uint64_t uWindow, const char* pszName);
    // The window holding the keyboard focus, and the manager's active window.
    uint64_t FocusWindow();
    uint64_t ActiveWindow();
    // The X windows directly inside uWindow, bottom to top.
    std::vector<uint64_t> Children(uint64_t uWindow);
    // uDescendant is uWindow or lies inside it.
    bool IsInside(uint64_t uDescendant, uint64_t uWindow);
    // What a close box does: WM_DELETE_WINDOW to the client, and the request
    // to close it to the window manager.
    void AskToClose(uint64_t uWindow);

    // Paints all of uWindow in one colour (0xRRGGBB), as a window covering it
    // would leave it, and reads screenArea of the screen right after: the
    // server is held for this connection in between, so no other client's
    // drawing falls between the two.
    QImage FillAndRead(uint64_t uWindow, unsigned long uRgb, const QRect& screenArea);

    // Starts counting the configure notifications of uWindow (real and sent
    // by the window manager); TakeConfigures() returns those arrived since.
    void WatchConfigures(uint64_t uWindow);
    int TakeConfigures();

    // The window manager's frame of uWindow takes the pointer at ptRoot
    // (its input region holds the point).
    bool FrameTakesPointerAt(uint64_t uWindow, QPoint ptRoot);

    // A format-32 property of any type (uType 0) or of the given type.
    std::vector<long> Property(uint64_t uWindow, const char* pszName, unsigned long uType = 0);

private:
    uint64_t FrameOf(uint64_t uWindow);

    struct _XDisplay* m_pDisplay = nullptr;
    uint64_t m_uWatched = 0;
};
