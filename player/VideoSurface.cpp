#include "VideoSurface.h"

#include "X11Window.h"

#include <QEvent>

#include <xcb/xproto.h>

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

bool CVideoSurface::nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult)
{
    if (!updatesEnabled() && eventType == "xcb_generic_event_t") {
        const auto* pEvent = static_cast<const xcb_generic_event_t*>(pMessage);
        if ((pEvent->response_type & 0x7f) == XCB_EXPOSE && static_cast<const xcb_expose_event_t*>(pMessage)->count == 0)
            Q_EMIT Exposed();
    }
    return QWidget::nativeEvent(eventType, pMessage, pResult);
}
