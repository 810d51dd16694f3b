// CMainFrame's commands: one action per command id, shared by the menus, the
// toolbar and the accelerators, and the routing that decides who answers.
#include "MainFrame.h"

#include "DocManager.h"
#include "Document.h"
#include "MDIChildWnd.h"
#include "Resources.h"

#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

// Must run before BuildMenuBar and UpdateCommandUI: the first uses the placeholder made here, the
// second looks up the two bar actions with at(), which throws for an id that has no action.
void CMainFrame::CreateActions(unsigned nIDResource)
{
    // Every command of every menu, so that any menu can be shown.
    for (unsigned nIDMenu : {unsigned(IDR_MAINFRAME), unsigned(IDR_CONTROLTYPE), unsigned(IDR_MATRIXTYPE)}) {
        for (const MenuPopup& popup : LoadMenu(nIDMenu)) {
            for (const MenuItem& item : popup.items) {
                // A null text is a separator. The recent-file item's text belongs to the
                // placeholder, so it must not become the text of the first file's action.
                if (item.pszText != nullptr && item.nID != ID_FILE_MRU_FIRST)
                    MakeAction(item.nID)->setText(QString::fromUtf8(item.pszText));
            }
        }
    }
    for (unsigned nID = ID_FILE_MRU_FIRST; nID <= ID_FILE_MRU_LAST; ++nID)
        MakeAction(nID);

    // Keys of the accelerator table work wherever the focus is in this window.
    std::map<unsigned, QList<QKeySequence>> keys;
    // Keys are gathered per command first because setShortcuts replaces the whole list: set one by
    // one, a command with two keys would keep just the last.
    for (const Accelerator& accelerator : LoadAccelerators(nIDResource))
        keys[accelerator.nID].append(QKeySequence(accelerator.key));
    for (const auto& [nID, sequences] : keys)
        MakeAction(nID)->setShortcuts(sequences);

    m_actions.at(ID_VIEW_TOOLBAR)->setCheckable(true);
    m_actions.at(ID_VIEW_STATUS_BAR)->setCheckable(true);

    // Kept out of m_actions, so UpdateCommandUI cannot enable it.
    m_pRecentFilePlaceholder = new QAction(this);
    m_pRecentFilePlaceholder->setEnabled(false);
    m_pRecentFilePlaceholder->setStatusTip(CommandStatusText(ID_FILE_MRU_FIRST));
}

// Safe to call repeatedly for one id: the first call creates and registers the action, later ones
// return the same object. Callers can therefore set its text or shortcuts without checking whether
// it exists.
QAction* CMainFrame::MakeAction(unsigned nID)
{
    if (QAction* pExisting = GetCommandAction(nID))
        return pExisting;
    auto* pAction = new QAction(this);
    pAction->setData(nID);
    // Every id from ID_WINDOW_CHILD_FIRST up counts as a window list entry and shares one status
    // text, so ordinary command ids must stay below it.
    if (nID >= ID_WINDOW_CHILD_FIRST) {
        pAction->setStatusTip(LoadResString(IDS_MDICHILD));
    } else {
        pAction->setStatusTip(CommandStatusText(nID));
        pAction->setToolTip(CommandToolTip(nID));
        if (pAction->text().isEmpty())
            pAction->setText(CommandToolTip(nID));
    }
    // The target is looked up at each trigger, not bound here, so one action serves whichever view
    // or document is active then.
    connect(pAction, &QAction::triggered, this, [this, nID] { OnCmdMsg(nID); });
    // Adding the action to the frame itself keeps its shortcut working when no menu now in the bar
    // contains it.
    addAction(pAction);
    m_actions.emplace(nID, pAction);
    return pAction;
}

QAction* CMainFrame::GetCommandAction(unsigned nID) const
{
    auto it = m_actions.find(nID);
    return it != m_actions.end() ? it->second : nullptr;
}

// The first target whose HandlesCommand says yes wins. Enabling, check marks and execution all go
// through this one lookup, so they agree on who answers.
CCmdTarget* CMainFrame::FindCommandTarget(unsigned nID) const
{
    if (CMDIChildWnd* pChild = MDIGetActive()) {
        if (auto* pView = dynamic_cast<CView*>(pChild->GetActiveView()); pView != nullptr && pView->HandlesCommand(nID))
            return pView;
        if (CDocument* pDocument = pChild->GetActiveDocument(); pDocument != nullptr && pDocument->HandlesCommand(nID))
            return pDocument;
    }
    if (HandlesCommand(nID))
        return const_cast<CMainFrame*>(this);
    if (m_docManager.HandlesCommand(nID))
        return &m_docManager;
    if (m_pAppTarget != nullptr && m_pAppTarget->HandlesCommand(nID))
        return m_pAppTarget;
    return nullptr;
}

bool CMainFrame::OnCmdMsg(unsigned nID)
{
    CCmdTarget* pTarget = FindCommandTarget(nID);
    if (pTarget == nullptr)
        return false;
    pTarget->OnCommand(nID);
    // The command may have closed its own view or document, so pTarget is not touched after
    // OnCommand.
    UpdateCommandUI();
    return true;
}

bool CMainFrame::IsCommandEnabled(unsigned nID) const
{
    return FindCommandTarget(nID) != nullptr;
}

void CMainFrame::UpdateCommandUI()
{
    for (const auto& [nID, pAction] : m_actions)
        pAction->setEnabled(IsCommandEnabled(nID));
    for (const auto& [nID, pAction] : m_actions) {
        if (nID == ID_VIEW_TOOLBAR || nID == ID_VIEW_STATUS_BAR)
            continue;
        // Only toggles: the window list marks its own entries.
        const CCmdTarget* pTarget = FindCommandTarget(nID);
        // A negative answer means the command is no toggle and leaves the action's check state
        // alone; 0 unchecks it and 1 checks it.
        const int nCheck = pTarget != nullptr ? pTarget->CommandCheck(nID) : -1;
        if (nCheck >= 0) {
            pAction->setCheckable(true);
            pAction->setChecked(nCheck == 1);
        }
    }
    // isHidden tells whether the bar itself was hidden. isVisible would also be false while the
    // whole frame is still hidden, and would clear both marks.
    if (m_toolBar != nullptr)
        m_actions.at(ID_VIEW_TOOLBAR)->setChecked(!m_toolBar->isHidden());
    if (m_statusBar != nullptr)
        m_actions.at(ID_VIEW_STATUS_BAR)->setChecked(!m_statusBar->isHidden());
}

// Only the menus are replaced. The command actions belong to the frame and survive, so their
// shortcuts and states carry over to the new menu bar.
void CMainFrame::BuildMenuBar(unsigned nIDMenu)
{
    QMenuBar* pBar = menuBar();
    pBar->clear();
    // A command chosen from a menu may lead here while that menu is still busy.
    for (QMenu* pMenu : m_menus)
        pMenu->deleteLater();
    m_menus.clear();
    m_pWindowMenu = nullptr;
    // These pointers refer to the old Window menu, so they must be dropped before UpdateWindowList
    // would try to remove them from the new one.
    m_windowListItems.clear();

    for (const MenuPopup& popup : LoadMenu(nIDMenu)) {
        auto* pMenu = new QMenu(QString::fromUtf8(popup.pszTitle), this);
        for (const MenuItem& item : popup.items) {
            if (item.pszText == nullptr) {
                pMenu->addSeparator();
            } else if (item.nID == ID_FILE_MRU_FIRST) {
                m_pRecentFilePlaceholder->setText(QString::fromUtf8(item.pszText));
                AddRecentFileItems(pMenu);
            } else {
                QAction* pAction = MakeAction(item.nID);
                // The text is set again because the action is shared, and another menu may have
                // worded the same command differently.
                pAction->setText(QString::fromUtf8(item.pszText));
                pMenu->addAction(pAction);
            }
            // The Window menu is recognised by containing this command, not by its title; a menu
            // resource without it gets no window list.
            if (item.nID == ID_WINDOW_NEW)
                m_pWindowMenu = pMenu;
        }
        connect(pMenu, &QMenu::aboutToShow, this, [this, pMenu] {
            // The list is filled first, so that entries created just now get their enabled state
            // from the update that follows.
            if (pMenu == m_pWindowMenu)
                UpdateWindowList();
            UpdateCommandUI();
        });
        pBar->addMenu(pMenu);
        m_menus.push_back(pMenu);
    }
    m_nMenuShown = nIDMenu;
}

void CMainFrame::AddRecentFileItems(QMenu* pMenu)
{
    const CRecentFileList& files = m_docManager.GetRecentFileList();
    if (files.GetSize() == 0) {
        pMenu->addAction(m_pRecentFilePlaceholder);
        return;
    }
    // File i takes the id ID_FILE_MRU_FIRST + i; files beyond the last reserved id are left out.
    for (int i = 0; i < files.GetSize() && ID_FILE_MRU_FIRST + i <= ID_FILE_MRU_LAST; ++i) {
        QAction* pAction = MakeAction(ID_FILE_MRU_FIRST + i);
        pAction->setText(files.GetDisplayName(i));
        pMenu->addAction(pAction);
    }
}

void CMainFrame::UpdateWindowList()
{
    if (m_pWindowMenu == nullptr)
        return;
    // removeAction only detaches an entry. The numbered window actions stay in m_actions and are
    // reused by position the next time.
    for (QAction* pItem : m_windowListItems)
        m_pWindowMenu->removeAction(pItem);
    m_windowListItems.clear();

    const std::vector<QMdiSubWindow*> windows = ChildWindows();
    if (windows.empty())
        return;
    m_windowListItems.push_back(m_pWindowMenu->addSeparator());
    QMdiSubWindow* pActive = MDIGetActive();
    for (size_t i = 0; i < windows.size(); ++i) {
        QAction* pAction = MakeAction(ID_WINDOW_CHILD_FIRST + static_cast<unsigned>(i));
        QString strTitle = windows[i]->windowTitle();
        // A single ampersand would mark a shortcut letter. A second window titled "R&D" becomes
        // "&2 R&&D", shown as "2 R&D" with 2 as its key. The title is inserted last, so a percent
        // sign and digit in it are not taken for a placeholder.
        strTitle.replace(QLatin1Char('&'), QStringLiteral("&&"));
        pAction->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(strTitle));
        // Only the active window carries a mark; the others show no empty box.
        pAction->setCheckable(windows[i] == pActive);
        pAction->setChecked(windows[i] == pActive);
        m_pWindowMenu->addAction(pAction);
        m_windowListItems.push_back(pAction);
    }
}
