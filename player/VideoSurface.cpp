#include "VideoSurface.h"

#include "X11Window.h"

#include <QEvent>

CVideoSurface::CVideoSurface(QWidget* pParent) : QWidget(pParent)
{
    // Only this widget needs an X window: every native window costs Qt
    // round trips on each resize.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CVideoSurface::paintEvent(QPaintEvent*)
{
    Q_EMIT Exposed();
}

bool CVideoSurface::event(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::WinIdChange) {
        // A child window has no frame; saying so spares Qt a walk of the
        // window tree on every resize of the player window.
        X11DeclareNoFrame(internalWinId());
        Q_EMIT WindowHandleChanged();
    }
    return QWidget::event(pEvent);
}
