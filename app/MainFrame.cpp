/*
 * Runs the main window: it builds the MDI area, toolbar, status bar and menus, and routes command
 * ids to window actions. LoadFrame does the building and must succeed before commands are sent
 * here. From then on, signals from the MDI area and the document manager lead to
 * OnActiveChildChanged, which picks the menu, follows the active child's title and refreshes the
 * commands. MDIGetActive is the common source for which child counts as active, and ChildWindows
 * for the numbering of the window commands.
 */
#include "MainFrame.h"

#include "DocManager.h"
#include "DocTemplate.h"
#include "Document.h"
#include "LockKeyPanes.h"
#include "MDIChildWnd.h"
#include "PrintSetup.h"
#include "Resources.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>

namespace {
// The text of a menu item without its mnemonic, e.g. "Toolbar" for the toolbar's title.
QString PlainMenuText(unsigned nIDMenu, unsigned nID)
{
    // The first item with this id wins, and an id without text gives an empty string. The part
    // after the tab is the shortcut: "&Toolbar\tCtrl+T" becomes "Toolbar".
    for (const MenuPopup& popup : LoadMenu(nIDMenu)) {
        for (const MenuItem& item : popup.items) {
            if (item.nID == nID && item.pszText != nullptr)
                return QString::fromUtf8(item.pszText).section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        }
    }
    return QString();
}
}

CMainFrame::CMainFrame(CDocManager& docManager, QWidget* pParent)
    : QMainWindow(pParent)
    , m_docManager(docManager)
{
}

CMainFrame::~CMainFrame()
{
    // The documents' frames live in the MDI area; they and their documents go
    // now, while this object can still take the signals they raise.
    disconnect(&m_docManager, nullptr, this, nullptr);
    if (m_pMdiArea != nullptr) {
        disconnect(m_pMdiArea, nullptr, this, nullptr);
        disconnect(m_titleConnection);
        disconnect(m_stateConnection);
        // The manager may have been given another area since, and that one must stay.
        if (m_docManager.GetMdiArea() == m_pMdiArea)
            m_docManager.SetMdiArea(nullptr);
        delete m_pMdiArea;
    }
}

bool CMainFrame::LoadFrame(unsigned nIDResource)
{
    // Set first, because OnCreate and LoadToolBar's caller read the resource id from this member.
    m_nIDResource = nIDResource;
    setObjectName(QStringLiteral("mainframe%1").arg(nIDResource));
    setWindowIcon(LoadIcon(nIDResource));
    CreateActions(nIDResource);

    m_pMdiArea = new QMdiArea(this);
    m_pMdiArea->setObjectName(QStringLiteral("mdiclient"));
    setCentralWidget(m_pMdiArea);
    // A failure returns before the document manager learns of the area and before its signals are
    // connected, so a half-built frame receives none of them.
    if (OnCreate() == -1)
        return false;

    m_docManager.SetMdiArea(m_pMdiArea);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::OnActiveChildChanged);
    connect(&m_docManager, &CDocManager::documentsChanged, this, &CMainFrame::OnActiveChildChanged);
    // Rebuilds the menu now on display, which may be a document's menu and not the frame's own,
    // and then refreshes the command states for it.
    connect(&m_docManager, &CDocManager::recentFileListChanged, this, [this] {
        BuildMenuBar(m_nMenuShown);
        UpdateCommandUI();
    });
    BuildMenuBar(nIDResource);
    UpdateFrameTitle();
    UpdateCommandUI();
    return true;
}

int CMainFrame::OnCreate()
{
    // The toolbar must exist before LoadToolBar, which adds its buttons to m_toolBar. Here -1
    // means failure and 0 success, as LoadFrame expects.
    m_toolBar = CreateToolBar();
    if (m_toolBar == nullptr)
        return -1;
    m_toolBar->setObjectName(QStringLiteral("toolbar%1").arg(ID_VIEW_TOOLBAR));
    m_toolBar->setWindowTitle(PlainMenuText(m_nIDResource, ID_VIEW_TOOLBAR));
    if (!LoadToolBar(m_nIDResource))
        return -1;

    m_statusBar = CreateStatusBar();
    if (m_statusBar == nullptr)
        return -1;
    m_statusBar->setObjectName(QStringLiteral("statusbar%1").arg(ID_VIEW_STATUS_BAR));
    // The message pane stretches; prompts shown while a command is highlighted cover it.
    m_pMessagePane = new QLabel(LoadResString(IDS_IDLEMESSAGE), m_statusBar);
    m_pMessagePane->setObjectName(QStringLiteral("indicator0"));
    // Status texts name hosts from the settings file and errors: never markup.
    m_pMessagePane->setTextFormat(Qt::PlainText);
    m_statusBar->addWidget(m_pMessagePane, 1);
    m_pLockKeys = new CLockKeyPanes(m_statusBar);
    setStatusBar(m_statusBar);

    // The toolbar docks on any side and starts at the top.
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar->setMovable(true);
    m_toolBar->setFloatable(true);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    // The toolbar can also be hidden without OnCommand, for example by its own close button while
    // floating, so the command states follow its signal.
    connect(m_toolBar, &QToolBar::visibilityChanged, this, [this] { UpdateCommandUI(); });
    return 0;
}

QToolBar* CMainFrame::CreateToolBar()
{
    return new QToolBar(this);
}

QStatusBar* CMainFrame::CreateStatusBar()
{
    return new QStatusBar(this);
}

bool CMainFrame::LoadToolBar(unsigned nIDResource)
{
    const auto buttons = LoadToolBarButtons(nIDResource);
    // A resource without buttons counts as a failure, and so does a button without an image below;
    // either one makes LoadFrame fail.
    if (buttons.empty())
        return false;
    for (unsigned nID : buttons) {
        if (nID == ID_SEPARATOR) {
            m_toolBar->addSeparator();
            continue;
        }
        const QIcon icon = LoadToolBarImage(nID);
        if (icon.isNull())
            return false;
        QAction* pAction = MakeAction(nID);
        pAction->setIcon(icon);
        m_toolBar->addAction(pAction);
    }
    m_toolBar->setIconSize(QSize(kToolBarButtonWidth, kToolBarButtonHeight));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return true;
}

QLabel* CMainFrame::GetIndicatorPane(unsigned nID) const
{
    // Null before OnCreate has made the panes, and for an id that is none of the three indicators.
    return m_pLockKeys != nullptr ? m_pLockKeys->Pane(nID) : nullptr;
}

CMDIChildWnd* CMainFrame::MDIGetActive() const
{
    if (m_pMdiArea == nullptr)
        return nullptr;
    // currentSubWindow() still names the child when the program is not the active application, so
    // title and menu do not change as the user switches to another program.
    auto* pChild = qobject_cast<CMDIChildWnd*>(m_pMdiArea->currentSubWindow());
    // A frame that was closed is hidden until it is deleted.
    return pChild != nullptr && !pChild->isHidden() ? pChild : nullptr;
}

CDocument* CMainFrame::GetActiveDocument() const
{
    CMDIChildWnd* pChild = MDIGetActive();
    return pChild != nullptr ? pChild->GetActiveDocument() : nullptr;
}

// Serves two signals, a changed active child and a changed document list, and therefore asks
// MDIGetActive instead of using the signal's argument.
void CMainFrame::OnActiveChildChanged()
{
    CMDIChildWnd* pChild = MDIGetActive();
    CDocument* pDocument = pChild != nullptr ? pChild->GetActiveDocument() : nullptr;
    // The frame's own menu is the fallback: with no active document, no template, or a template
    // whose resource has no menu, it is the one shown.
    unsigned nMenu = m_nIDResource;
    if (pDocument != nullptr && pDocument->GetDocTemplate() != nullptr &&
        !LoadMenu(pDocument->GetDocTemplate()->GetResourceID()).empty())
        nMenu = pDocument->GetDocTemplate()->GetResourceID();
    // The menu bar is rebuilt only when the id differs, so switching between two documents of one
    // template keeps it.
    if (nMenu != m_nMenuShown)
        BuildMenuBar(nMenu);

    // Moves the title and state connections to the new child. Without dropping the old ones, a
    // child in the background would go on triggering title updates.
    if (m_pTitleSource != pChild) {
        disconnect(m_titleConnection);
        disconnect(m_stateConnection);
        m_pTitleSource = pChild;
        if (pChild != nullptr) {
            m_titleConnection = connect(pChild, &QWidget::windowTitleChanged, this, &CMainFrame::UpdateFrameTitle);
            m_stateConnection = connect(pChild, &QMdiSubWindow::windowStateChanged, this, &CMainFrame::UpdateFrameTitle);
        }
    }
    UpdateFrameTitle();
    UpdateCommandUI();
}

void CMainFrame::UpdateFrameTitle()
{
    // The program's name, then the active document's title. A maximized child
    // window has its title added by the MDI area itself, as " - [title]".
    QString strTitle = LoadResString(m_nIDResource).section(QLatin1Char('\n'), 0, 0);
    CMDIChildWnd* pChild = MDIGetActive();
    CDocument* pDocument = pChild != nullptr ? pChild->GetActiveDocument() : nullptr;
    // With program name "Prog" and document "Doc" the title is "Prog - Doc". For a maximized child
    // it stays "Prog", or the document would be named twice; this is why windowStateChanged leads
    // here too.
    if (pDocument != nullptr && !pChild->isMaximized())
        strTitle += QStringLiteral(" - ") + pDocument->GetTitle();
    setWindowTitle(strTitle);
}

void CMainFrame::closeEvent(QCloseEvent* pEvent)
{
    // The documents are closed before the base class handles the event, and closed() is sent only
    // once the event has been accepted.
    m_docManager.CloseAllDocuments();
    QMainWindow::closeEvent(pEvent);
    if (pEvent->isAccepted())
        Q_EMIT closed();
}

// Replaces QMainWindow's default context menu, offering the same two actions as the commands. Both
// must already be in m_actions, as at() does not create them.
QMenu* CMainFrame::createPopupMenu()
{
    auto* pMenu = new QMenu(this);
    pMenu->addAction(m_actions.at(ID_VIEW_TOOLBAR));
    pMenu->addAction(m_actions.at(ID_VIEW_STATUS_BAR));
    return pMenu;
}

bool CMainFrame::HandlesCommand(unsigned nID) const
{
    switch (nID) {
    case ID_FILE_PRINT_SETUP:
    case ID_APP_EXIT:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
        return true;
    case ID_WINDOW_NEW:
    case ID_WINDOW_ARRANGE:
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE_HORZ:
        // The window commands need a child to work on, so they are unavailable while none is
        // active.
        return MDIGetActive() != nullptr;
    default:
        // Window ids count up from ID_WINDOW_CHILD_FIRST: with three windows, offsets 0 to 2 are
        // handled and 3 is not. OnCommand indexes the same list, so both agree on which window an
        // id means.
        return nID >= ID_WINDOW_CHILD_FIRST && nID - ID_WINDOW_CHILD_FIRST < ChildWindows().size();
    }
}

void CMainFrame::OnCommand(unsigned nID)
{
    switch (nID) {
    case ID_FILE_PRINT_SETUP:
        DoPrintSetupDialog(this);
        break;
    case ID_APP_EXIT:
        // Goes through closeEvent, so leaving by command closes the documents just as the window's
        // close button does.
        close();
        break;
    case ID_VIEW_TOOLBAR:
        // isHidden() tells whether the bar itself was hidden, not whether it is on screen, so the
        // toggle is right even while the frame is not shown.
        m_toolBar->setVisible(m_toolBar->isHidden());
        break;
    case ID_VIEW_STATUS_BAR:
        m_statusBar->setVisible(m_statusBar->isHidden());
        break;
    case ID_WINDOW_NEW:
        OnWindowNew();
        break;
    case ID_WINDOW_ARRANGE:
        ArrangeIcons();
        break;
    case ID_WINDOW_CASCADE:
        m_pMdiArea->cascadeSubWindows();
        break;
    case ID_WINDOW_TILE_HORZ:
        m_pMdiArea->tileSubWindows();
        break;
    default:
        if (nID >= ID_WINDOW_CHILD_FIRST) {
            const std::vector<QMdiSubWindow*> windows = ChildWindows();
            // The range is checked again here, so an id whose window has gone does nothing.
            if (nID - ID_WINDOW_CHILD_FIRST < windows.size())
                m_pMdiArea->setActiveSubWindow(windows[nID - ID_WINDOW_CHILD_FIRST]);
        }
        break;
    }
}

void CMainFrame::OnWindowNew()
{
    CMDIChildWnd* pActive = MDIGetActive();
    CDocument* pDocument = pActive != nullptr ? pActive->GetActiveDocument() : nullptr;
    if (pDocument == nullptr || pDocument->GetDocTemplate() == nullptr)
        return;
    // The new frame comes from the document's own template and shows the same document; no second
    // document is made.
    CMultiDocTemplate* pTemplate = pDocument->GetDocTemplate();
    // A view that refuses a second window leaves nothing to show.
    if (CMDIChildWnd* pFrame = pTemplate->CreateNewFrame(pDocument, pActive))
        pTemplate->InitialUpdateFrame(pFrame, pDocument);
}

void CMainFrame::ArrangeIcons()
{
    // Minimized windows in rows along the bottom of the MDI area, left to right.
    const QSize area = m_pMdiArea->viewport()->size();
    int x = 0;
    int yBottom = area.height();
    for (QMdiSubWindow* pWindow : ChildWindows()) {
        if (!pWindow->isMinimized())
            continue;
        // Example with an area of 500 by 300 and icons of 200 by 30: two land at (0, 270) and
        // (200, 270). The third would end at 600, so it starts a new row at (0, 240). The test x >
        // 0 keeps an icon wider than the area from leaving an empty row below it.
        if (x > 0 && x + pWindow->width() > area.width()) {
            x = 0;
            yBottom -= pWindow->height();
        }
        pWindow->move(x, yBottom - pWindow->height());
        x += pWindow->width();
    }
}

std::vector<QMdiSubWindow*> CMainFrame::ChildWindows() const
{
    std::vector<QMdiSubWindow*> windows;
    // Without an area the list is empty, so HandlesCommand can be asked before LoadFrame.
    if (m_pMdiArea == nullptr)
        return windows;
    // Creation order does not change with activation, so a window keeps its number until an
    // earlier one closes. Hidden windows are left out, in line with MDIGetActive.
    for (QMdiSubWindow* pWindow : m_pMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (!pWindow->isHidden())
            windows.push_back(pWindow);
    }
    return windows;
}
