#pragma once
// The main window: an MDI frame with a toolbar and a status bar. Its menu bar
// follows the active child window's document type, and its commands go to
// the active view, that view's document, the frame itself, the document
// manager and the application, in that order; a command none of them
// answers is shown disabled.
#include "CmdTarget.h"
#include "StringTable.h"

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <vector>

class CDocManager;
class CDocument;
class CLockKeyPanes;
class CMDIChildWnd;
class QLabel;
class QMdiArea;
class QMdiSubWindow;

class CMainFrame : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    explicit CMainFrame(CDocManager& docManager, QWidget* pParent = nullptr);
    ~CMainFrame() override;

    // Makes the window from resource nIDResource: title, icon, menu,
    // accelerators, MDI area, toolbar and status bar, and places the document
    // manager's frames in its MDI area. The window stays hidden. False when it
    // cannot be made.
    bool LoadFrame(unsigned nIDResource = IDR_MAINFRAME);

    // Answers what nothing before it does, e.g. the About command. Not owned.
    void SetAppCommandTarget(CCmdTarget* pTarget) { m_pAppTarget = pTarget; }

    QMdiArea* GetMdiClient() const { return m_pMdiArea; }
    // The active child frame; null when there is none.
    CMDIChildWnd* MDIGetActive() const;
    CDocument* GetActiveDocument() const;

    // Carries out command nID as its menu item, button or key would. False
    // when nothing answers it, so nothing was done.
    bool OnCmdMsg(unsigned nID);
    bool IsCommandEnabled(unsigned nID) const;
    // The action of command nID (menus, toolbar and keys share it); null when the frame has none.
    QAction* GetCommandAction(unsigned nID) const;
    // Enables and checks every command as its answer now is. Runs by itself
    // when a window is activated, a document comes or goes, a menu opens and
    // after every command.
    void UpdateCommandUI();

    // The menu now in the menu bar: 128 without a child window, else the
    // active child's template id.
    unsigned GetMenuResource() const { return m_nMenuShown; }

    QToolBar* GetToolBar() const { return m_toolBar; }
    QStatusBar* GetStatusBarWidget() const { return m_statusBar; }
    QLabel* GetMessagePane() const { return m_pMessagePane; }
    // The pane of indicator nID (59137 CAP, 59138 NUM, 59139 SCRL).
    QLabel* GetIndicatorPane(unsigned nID) const;

    // The frame's own commands: Print Setup, Exit, the bars, the Window menu.
    bool HandlesCommand(unsigned nID) const override;
    void OnCommand(unsigned nID) override;

Q_SIGNALS:
    // The window was closed and every document with it: the program ends.
    void closed();

protected:
    // The window's creation steps after the MDI area exists; -1 fails the creation.
    virtual int OnCreate();
    // Makes a bar, or null when it cannot be made.
    virtual QToolBar* CreateToolBar();
    virtual QStatusBar* CreateStatusBar();

    // Closes every document without asking its frames.
    void closeEvent(QCloseEvent* pEvent) override;
    // The bars' context menu: the View menu's two toggles.
    QMenu* createPopupMenu() override;

private:
    // MainFrameCommands.cpp
    void CreateActions(unsigned nIDResource);
    QAction* MakeAction(unsigned nID);
    CCmdTarget* FindCommandTarget(unsigned nID) const;
    void BuildMenuBar(unsigned nIDMenu);
    void AddRecentFileItems(QMenu* pMenu);
    void UpdateWindowList();
    // MainFrame.cpp
    bool LoadToolBar(unsigned nIDResource);
    void OnActiveChildChanged();
    void UpdateFrameTitle();
    void OnWindowNew();
    void ArrangeIcons();
    std::vector<QMdiSubWindow*> ChildWindows() const;

    CDocManager& m_docManager;
    CCmdTarget* m_pAppTarget = nullptr;
    unsigned m_nIDResource = IDR_MAINFRAME;
    QMdiArea* m_pMdiArea = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_pMessagePane = nullptr;
    CLockKeyPanes* m_pLockKeys = nullptr;

    std::map<unsigned, QAction*> m_actions;
    QAction* m_pRecentFilePlaceholder = nullptr;
    unsigned m_nMenuShown = 0;
    std::vector<QMenu*> m_menus;
    QMenu* m_pWindowMenu = nullptr;
    std::vector<QAction*> m_windowListItems;  // the separator and the window entries now in m_pWindowMenu
    QPointer<QMdiSubWindow> m_pTitleSource;
    QMetaObject::Connection m_titleConnection;
    QMetaObject::Connection m_stateConnection;
};
