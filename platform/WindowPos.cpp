#include "WindowPos.h"

#include "X11Window.h"

#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

// Lowers a window once the window manager has mapped it: a lower asked for
// while the map is still on its way is undone by the manager's own stacking
// of the newly mapped window.
class CLowerWhenExposed : public QObject {
public:
    explicit CLowerWhenExposed(QWidget* pWnd) : QObject(pWnd->windowHandle()), m_pWnd(pWnd)
    {
        parent()->installEventFilter(this);
    }

    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Expose && static_cast<QWindow*>(pObject)->isExposed()) {
            if (m_pWnd != nullptr && !m_pWnd->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                m_pWnd->lower();
            deleteLater();
            pObject->removeEventFilter(this);
        }
        return false;
    }

private:
    QPointer<QWidget> m_pWnd;
};

// Qt reads the widget attribute only when it makes the native window; the
// window's own property is what its platform reads on every show (under X11
// it becomes a user time of 0, which tells the manager not to focus it).
void ShowWithoutActivating(QWidget* pWnd)
{
    const bool bHadAttribute = pWnd->testAttribute(Qt::WA_ShowWithoutActivating);
    pWnd->setAttribute(Qt::WA_ShowWithoutActivating);
    QWindow* pWindow = pWnd->isWindow() ? pWnd->windowHandle() : nullptr;
    const char* const pszProperty = "_q_showWithoutActivating";
    const QVariant previous = pWindow != nullptr ? pWindow->property(pszProperty) : QVariant();
    if (pWindow != nullptr)
        pWindow->setProperty(pszProperty, true);
    pWnd->show();
    if (pWindow != nullptr)
        pWindow->setProperty(pszProperty, previous);
    pWnd->setAttribute(Qt::WA_ShowWithoutActivating, bHadAttribute);
}

// True when the state changed.
bool SetStaysOnTop(QWidget* pWnd, bool bOnTop)
{
    if (pWnd->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == bOnTop)
        return false;
    // QWidget::setWindowFlags would hide and re-create the native window;
    // keep the widget's record in step and change the existing window.
    pWnd->overrideWindowFlags(pWnd->windowFlags() ^ Qt::WindowStaysOnTopHint);
    if (!SetX11StaysOnTop(pWnd, bOnTop)) {
        if (QWindow* pWindow = pWnd->windowHandle())
            pWindow->setFlag(Qt::WindowStaysOnTopHint, bOnTop);
    }
    return true;
}

void ApplyZOrder(QWidget* pWnd, int hWndInsertAfter)
{
    switch (hWndInsertAfter) {
    case HWND_TOPMOST:
        // Raised when it becomes topmost; once there it stays above the
        // others without a restack per call.
        if (SetStaysOnTop(pWnd, true))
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
    const bool bMove = !(nFlags & SWP_NOMOVE);
    const bool bSize = !(nFlags & SWP_NOSIZE);
    const QSize size(cx < 0 ? 0 : cx, cy < 0 ? 0 : cy);
    if ((bMove || bSize)
        && !(bTopLevel
             && X11RequestGeometry(pWnd, bMove ? std::optional(QPoint(x, y)) : std::nullopt,
                                   bSize ? std::optional(size) : std::nullopt))) {
        if (bMove)
            pWnd->move(x, y);
        if (bSize)
            pWnd->resize(size);
    }
    if (nFlags & SWP_HIDEWINDOW) {
        pWnd->hide();
    } else if ((nFlags & SWP_SHOWWINDOW) && !pWnd->isVisible()) {
        ShowWithoutActivating(pWnd);
        if (bTopLevel && !(nFlags & SWP_NOZORDER) && hWndInsertAfter == HWND_BOTTOM && pWnd->windowHandle() != nullptr)
            new CLowerWhenExposed(pWnd);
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
