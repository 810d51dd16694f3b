#pragma once
// What the X server shows of another process's windows: its top-level
// windows, their frames' places, their client sizes, whether they are mapped,
// and the colour of a screen pixel. Read from the server, never from the
// program itself.
#include <QColor>
#include <QPoint>
#include <QSize>

#include <optional>
#include <vector>

class CXWindows {
public:
    CXWindows();  // the display of $DISPLAY
    ~CXWindows();
    CXWindows(const CXWindows&) = delete;
    CXWindows& operator=(const CXWindows&) = delete;

    bool IsOpen() const { return m_pDisplay != nullptr; }

    struct Window {
        unsigned long id = 0;
        QPoint outerTopLeft;  // of the window manager's frame, or the window's own without one
        QSize clientSize;
        bool bViewable = false;
    };
    // The windows of process nPid that are mapped and viewable, as the
    // _NET_WM_PID property names their owner.
    std::vector<Window> ViewableWindowsOf(long nPid);
    // The state of one window now; nullopt when it no longer exists.
    std::optional<Window> Query(unsigned long id);
    // Where the window's client area begins, in root coordinates.
    QPoint ClientOrigin(unsigned long id);
    // The colour the screen shows at a point (root coordinates).
    std::optional<QColor> PixelAt(QPoint point);

private:
    void Collect(unsigned long parent, long nPid, int nDepth, std::vector<Window>& rFound);
    std::optional<long> PidOf(unsigned long id);

    struct _XDisplay* m_pDisplay = nullptr;
};
