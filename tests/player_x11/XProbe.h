#pragma once
// What the X server and the window manager say about a window, read over a
// connection of our own, so that the tests see the real screen and not Qt's
// idea of it.
#include <QRect>

#include <cstdint>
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

private:
    uint64_t FrameOf(uint64_t uWindow);
    std::vector<long> Property(uint64_t uWindow, const char* pszName, unsigned long uType);

    struct _XDisplay* m_pDisplay = nullptr;
};
