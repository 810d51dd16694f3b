#include "VideoSurface.h"

#include <QEvent>

CVideoSurface::CVideoSurface(QWidget* pParent) : QWidget(pParent)
{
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
    if (pEvent->type() == QEvent::WinIdChange)
        Q_EMIT WindowHandleChanged();
    return QWidget::event(pEvent);
}
