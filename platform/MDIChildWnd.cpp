#include "MDIChildWnd.h"

#include "Document.h"
#include "StringTable.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QMdiArea>
#include <QMenu>

namespace {
// The system menu's status prompts. Qt gives its actions no names, so they
// are found by their text.
void SetSystemMenuPrompts(QMenu* pMenu)
{
    if (pMenu == nullptr)
        return;
    static const struct { const char* pszText; unsigned nID; } prompts[] = {
        {"&Restore", IDS_SCRESTORE}, {"&Move", IDS_SCMOVE},         {"&Size", IDS_SCSIZE},
        {"Mi&nimize", IDS_SCMINIMIZE}, {"Ma&ximize", IDS_SCMAXIMIZE}, {"&Close", IDS_SCCLOSE},
    };
    for (QAction* pAction : pMenu->actions()) {
        for (const auto& prompt : prompts) {
            if (pAction->text() == QLatin1String(prompt.pszText))
                pAction->setStatusTip(LoadResString(prompt.nID));
        }
    }
}
}

CMDIChildWnd::CMDIChildWnd()
{
    setAttribute(Qt::WA_DeleteOnClose);
    SetSystemMenuPrompts(systemMenu());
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
