#include "VideoSurface.h"

#include <QEvent>

namespace {

int Stepped(int n)
{
    const int nStepped = n / CVideoSurface::kStep * CVideoSurface::kStep;
    return nStepped > 0 ? nStepped : n;
}

}  // namespace

CVideoSurface::CVideoSurface(QWidget* pParent) : QWidget(pParent)
{
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &CVideoSurface::Fill);
}

void CVideoSurface::Follow(QSize area)
{
    if (area == m_area)
        return;
    const bool bResizing = m_settle.isActive();
    m_area = area;
    m_settle.start();
    if (!bResizing) {
        // The first change of a burst may be the only one.
        Fill();
        return;
    }
    const QSize stepped(Stepped(area.width()), Stepped(area.height()));
    setGeometry(QRect(QPoint((area.width() - stepped.width()) / 2, (area.height() - stepped.height()) / 2), stepped));
}

void CVideoSurface::Fill()
{
    setGeometry(QRect(QPoint(), m_area));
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
