#include "VideoSurface.h"

#include <QEvent>
#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Qt looks up a native window's frame after each of its resizes: from
// _NET_FRAME_EXTENTS when the window has it, else by walking the window tree
// up to the root, a round trip a step. A child window has no frame; saying so
// spares the walk on every resize of the player window.
void DeclareNoFrame(WId window)
{
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* pDisplay = pX11 != nullptr ? pX11->display() : nullptr;
    if (pDisplay == nullptr || window == 0)
        return;
    const long aExtents[4] = {0, 0, 0, 0};
    XChangeProperty(pDisplay, window, XInternAtom(pDisplay, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(aExtents), 4);
}

}  // namespace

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
        DeclareNoFrame(internalWinId());
        Q_EMIT WindowHandleChanged();
    }
    return QWidget::event(pEvent);
}
