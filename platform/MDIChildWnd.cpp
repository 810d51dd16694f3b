#include "MDIChildWnd.h"

#include "Document.h"
#include "StringTable.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QMdiArea>
#include <QMenu>

namespace {
// The system menu: status prompts for its commands, and Ctrl+F4 for Close on
// every platform (desktop themes may bind only their own key). Qt gives the
// menu's actions no names, so they are found by their text.
void ConfigureSystemMenu(QMenu* pMenu)
{
    if (pMenu == nullptr)
        return;
    static const struct { const char* pszText; unsigned nID; } prompts[] = {
        {"&Restore", IDS_SCRESTORE}, {"&Move", IDS_SCMOVE},         {"&Size", IDS_SCSIZE},
        {"Mi&nimize", IDS_SCMINIMIZE}, {"Ma&ximize", IDS_SCMAXIMIZE}, {"&Close", IDS_SCCLOSE},
    };
    const QKeySequence closeKey(Qt::CTRL | Qt::Key_F4);
    for (QAction* pAction : pMenu->actions()) {
        for (const auto& prompt : prompts) {
            if (pAction->text() == QLatin1String(prompt.pszText))
                pAction->setStatusTip(LoadResString(prompt.nID));
        }
        if (pAction->text() == QLatin1String("&Close") && !pAction->shortcuts().contains(closeKey)) {
            QList<QKeySequence> keys = pAction->shortcuts();
            keys.prepend(closeKey);
            pAction->setShortcuts(keys);
        }
    }
}
}

CMDIChildWnd::CMDIChildWnd()
{
    setAttribute(Qt::WA_DeleteOnClose);
    ConfigureSystemMenu(systemMenu());
}

CMDIChildWnd::~CMDIChildWnd()
{
    // The view goes while its document still exists.
    delete widget();
    if (m_pDocument != nullptr)
        m_pDocument->RemoveFrame(this);
}

bool CMDIChildWnd::LoadFrame(unsigned nIDResource, CDocument* pDocument, const ViewFactory& createView)
{
    QWidget* pView = createView ? createView(pDocument, this) : nullptr;
    if (pView == nullptr)
        return false;
    setWidget(pView);
    setWindowIcon(LoadResIcon(nIDResource));
    pDocument->AddFrame(this);
    return true;
}

void CMDIChildWnd::ResizeToFitView()
{
    // QMdiSubWindow's size hint is its view's plus the frame's decoration.
    if (widget() != nullptr)
        resize(sizeHint());
}

void CMDIChildWnd::closeEvent(QCloseEvent* pEvent)
{
    if (m_pDocument != nullptr && !m_pDocument->CanCloseFrame(this)) {
        pEvent->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(pEvent);
}

QIcon LoadResIcon(unsigned nIDResource)
{
    const QString strPath = QStringLiteral(":/icons/%1.svg").arg(nIDResource);
    return QFile::exists(strPath) ? QIcon(strPath) : QIcon();
}
