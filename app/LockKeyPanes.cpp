/*
 * Keeps three status bar labels in step with the keyboard's lock keys. Update reads the key state
 * and writes the labels; it runs once at construction, then on lock key events seen by an
 * application-wide filter and on each tick of a timer. The status bar is the parent of both this
 * object and the labels.
 */
#include "LockKeyPanes.h"

#include "CommandIds.h"
#include "LockKeys.h"
#include "StringTable.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>

namespace {
// Another program may toggle a lock key while this one has no focus.
constexpr int kPollMs = 400;

QLabel* MakePane(QStatusBar* pBar, unsigned nID)
{
    auto* pLabel = new QLabel(pBar);
    pLabel->setObjectName(QStringLiteral("indicator%1").arg(nID));
    pLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pLabel->setAlignment(Qt::AlignCenter);
    // Wide enough for the text whether it shows or not, so the bar does not jump.
    const int nWidth = pLabel->fontMetrics().horizontalAdvance(LoadResString(nID)) + 10;
    pLabel->setFixedWidth(nWidth);
    pBar->addPermanentWidget(pLabel);
    return pLabel;
}
}

CLockKeyPanes::CLockKeyPanes(QStatusBar* pBar)
    : QObject(pBar)
    , m_panes{{ID_INDICATOR_CAPS, MakePane(pBar, ID_INDICATOR_CAPS)},
              {ID_INDICATOR_NUM, MakePane(pBar, ID_INDICATOR_NUM)},
              {ID_INDICATOR_SCRL, MakePane(pBar, ID_INDICATOR_SCRL)}}
{
    Update();
    // If the state cannot be read at construction, neither the filter nor the timer is started,
    // and the panes stay blank.
    if (QueryLockKeys().has_value()) {
        qApp->installEventFilter(this);
        connect(&m_poll, &QTimer::timeout, this, &CLockKeyPanes::Update);
        m_poll.start(kPollMs);
    }
}

CLockKeyPanes::~CLockKeyPanes()
{
    // The application object may already be gone when the panes are destroyed late.
    if (qApp != nullptr)
        qApp->removeEventFilter(this);
}

QLabel* CLockKeyPanes::Pane(unsigned nID) const
{
    for (const Indicator& pane : m_panes) {
        if (pane.nID == nID)
            return pane.pLabel;
    }
    return nullptr;
}

void CLockKeyPanes::Update()
{
    const LockKeyState state = QueryLockKeys().value_or(LockKeyState{});
    // Must keep the order of m_panes, since the loop pairs the two by index.
    const bool on[] = {state.bCapsLock, state.bNumLock, state.bScrollLock};
    for (int i = 0; i < 3; ++i) {
        const QString strText = on[i] ? LoadResString(m_panes[i].nID) : QString();
        if (m_panes[i].pLabel->text() != strText)
            m_panes[i].pLabel->setText(strText);
    }
}

bool CLockKeyPanes::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pEvent->type() == QEvent::KeyPress || pEvent->type() == QEvent::KeyRelease) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_CapsLock || nKey == Qt::Key_NumLock || nKey == Qt::Key_ScrollLock)
            Update();
    }
    // Key events are only observed, never consumed, so they still reach their target.
    return QObject::eventFilter(pWatched, pEvent);
}
