#include "MainFrameWorkspace.h"

#include <QChildEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <algorithm>

CMdiWorkspace::CMdiWorkspace(QMdiArea* pArea) : QObject(pArea), m_pViewport(pArea->viewport())
{
    pArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The windows are the viewport's children.
    m_pViewport->installEventFilter(this);
}

bool CMdiWorkspace::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // The viewport's last events come while the area is being destroyed,
    // when the area must not be called: only this pointer is compared.
    if (pWatched == m_pViewport && pEvent->type() == QEvent::ChildAdded) {
        if (auto* pWindow = qobject_cast<QMdiSubWindow*>(static_cast<QChildEvent*>(pEvent)->child()))
            pWindow->installEventFilter(this);
    } else if (pEvent->type() == QEvent::Show) {
        if (auto* pWindow = qobject_cast<QMdiSubWindow*>(pWatched)) {
            // Only the first showing places a window; later ones keep where the user put it.
            pWindow->removeEventFilter(this);
            // The area places a window while it is shown; this comes after that.
            QMetaObject::invokeMethod(
                this,
                [this, pGuard = QPointer<QMdiSubWindow>(pWindow)] {
                    if (pGuard != nullptr)
                        KeepInside(pGuard);
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(pWatched, pEvent);
}

void CMdiWorkspace::KeepInside(QMdiSubWindow* pWindow) const
{
    if (pWindow->isMaximized() || pWindow->isMinimized() || !pWindow->isVisible())
        return;
    // Positions are relative to the viewport, which shows the part from 0,0 on.
    const QSize visible = m_pViewport->size();
    const QRect frame = pWindow->geometry();
    const int x = std::max(0, std::min(frame.x(), visible.width() - frame.width()));
    const int y = std::max(0, std::min(frame.y(), visible.height() - frame.height()));
    if (x != frame.x() || y != frame.y())
        pWindow->move(x, y);
}
