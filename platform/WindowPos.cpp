#include "WindowPos.h"

#include <QWidget>
#include <QWindow>

namespace {

void SetStaysOnTop(QWidget* pWnd, bool bOnTop)
{
    if (pWnd->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == bOnTop)
        return;
    // QWidget::setWindowFlags would hide and re-create the native window;
    // keep the widget's record in step and change the existing QWindow.
    pWnd->overrideWindowFlags(pWnd->windowFlags() ^ Qt::WindowStaysOnTopHint);
    if (QWindow* pWindow = pWnd->windowHandle())
        pWindow->setFlag(Qt::WindowStaysOnTopHint, bOnTop);
}

void ApplyZOrder(QWidget* pWnd, int hWndInsertAfter)
{
    switch (hWndInsertAfter) {
    case HWND_TOPMOST:
        SetStaysOnTop(pWnd, true);
        pWnd->raise();
        break;
    case HWND_NOTOPMOST:
        SetStaysOnTop(pWnd, false);
        break;
    case HWND_BOTTOM:
        SetStaysOnTop(pWnd, false);
        pWnd->lower();
        break;
    case HWND_TOP:
    default:
        pWnd->raise();
        break;
    }
}

}  // namespace

bool SetWindowPos(QWidget* pWnd, int hWndInsertAfter, int x, int y, int cx, int cy, unsigned nFlags)
{
    if (pWnd == nullptr)
        return false;
    const bool bTopLevel = pWnd->isWindow();
    if (bTopLevel && !(nFlags & SWP_NOZORDER))
        ApplyZOrder(pWnd, hWndInsertAfter);
    if (!(nFlags & SWP_NOMOVE))
        pWnd->move(x, y);
    if (!(nFlags & SWP_NOSIZE))
        pWnd->resize(cx < 0 ? 0 : cx, cy < 0 ? 0 : cy);
    if (nFlags & SWP_HIDEWINDOW) {
        pWnd->hide();
    } else if ((nFlags & SWP_SHOWWINDOW) && !pWnd->isVisible()) {
        const bool bHadAttribute = pWnd->testAttribute(Qt::WA_ShowWithoutActivating);
        pWnd->setAttribute(Qt::WA_ShowWithoutActivating);
        pWnd->show();
        pWnd->setAttribute(Qt::WA_ShowWithoutActivating, bHadAttribute);
        // A window shown at the bottom goes under the others once it is mapped.
        if (bTopLevel && !(nFlags & SWP_NOZORDER) && hWndInsertAfter == HWND_BOTTOM)
            pWnd->lower();
    }
    return true;
}

const char* InsertAfterName(int hWndInsertAfter)
{
    switch (hWndInsertAfter) {
    case HWND_TOP: return "top";
    case HWND_BOTTOM: return "bottom";
    case HWND_TOPMOST: return "topmost";
    case HWND_NOTOPMOST: return "notopmost";
    default: return "?";
    }
}
