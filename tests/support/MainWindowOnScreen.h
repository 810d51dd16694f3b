#pragma once
// Whether the program's main window is on an X display, for tests that run
// the real program on a server of their own.
#include <QByteArray>
#include <X11/Xlib.h>

// Whether the display shows a mapped top-level window titled "VeltraneMedia - ...".
inline bool MainWindowShown(Display* pDisplay)
{
    Window root = DefaultRootWindow(pDisplay), parent = 0;
    Window* pChildren = nullptr;
    unsigned nChildren = 0;
    if (!XQueryTree(pDisplay, root, &root, &parent, &pChildren, &nChildren))
        return false;
    bool bShown = false;
    for (unsigned i = 0; i < nChildren && !bShown; ++i) {
        XWindowAttributes attributes{};
        char* pszName = nullptr;
        if (XGetWindowAttributes(pDisplay, pChildren[i], &attributes) && attributes.map_state == IsViewable
            && XFetchName(pDisplay, pChildren[i], &pszName) && pszName != nullptr)
            bShown = QByteArray(pszName).startsWith("VeltraneMedia - ");
        if (pszName != nullptr)
            XFree(pszName);
    }
    if (pChildren != nullptr)
        XFree(pChildren);
    return bShown;
}
