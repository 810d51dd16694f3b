#pragma once
// The program's windows as the X server and the window manager see them.
#include <QRect>
#include <QString>
#include <vector>

class CX11Windows {
public:
    // Opens the display named by DISPLAY; IsOpen() tells whether that worked.
    CX11Windows();
    ~CX11Windows();
    CX11Windows(const CX11Windows&) = delete;
    CX11Windows& operator=(const CX11Windows&) = delete;

    bool IsOpen() const { return m_pDisplay != nullptr; }

    struct Window {
        unsigned long id = 0;
        QString strName;
        bool bViewable = false;
        QRect rcFrame;   // the window with its frame, in root coordinates
        QRect rcClient;  // the client area, in root coordinates
    };
    // The managed top-level windows of process nPid, as they are now.
    std::vector<Window> WindowsOf(long nPid);
    // Asks the window to close, as its close box does.
    void RequestClose(unsigned long id);

private:
    void* m_pDisplay = nullptr;
};
