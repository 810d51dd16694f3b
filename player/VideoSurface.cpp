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
    if (eventType == "xcb_generic_event_t") {
        const auto* pEvent = static_cast<const xcb_generic_event_t*>(pMessage);
        const uint8_t uType = pEvent->response_type & 0x7f;
        if (uType == XCB_EXPOSE && !updatesEnabled()) {
            if (static_cast<const xcb_expose_event_t*>(pMessage)->count == 0)
                Q_EMIT Exposed();
            return true;  // the sink redraws; Qt has nothing to paint or send
        }
        // Only Qt moves and resizes this child window, and it knows the
        // geometry it asked for: the server's word for it would cost Qt a
        // blocking read of the frame on each resize of the player window.
        // (Comparing with Qt's geometry is no test: Qt may not yet have
        // taken in a notification given to it just before.)
        if (uType == XCB_CONFIGURE_NOTIFY
            && static_cast<const xcb_configure_notify_event_t*>(pMessage)->window == internalWinId())
            return true;
    }
    return QWidget::nativeEvent(eventType, pMessage, pResult);
}
