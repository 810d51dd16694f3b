// Menus, accelerators, prompts and the enabling of commands of the main frame.
#include "FrameFixture.h"
#include "Resources.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

namespace {
// Reads the bar as it stands at the moment of the call, in menu order. The ampersand that marks
// the access key stays in the text, so an expected title has to be spelled "&File" and not "File".
QStringList MenuTitles(QMenuBar* pBar)
{
    QStringList titles;
    for (QAction* pAction : pBar->actions())
        titles << pAction->text();
    return titles;
}

// Matches the whole title, ampersand included, and gives null when the bar has no such menu just
// now. The tests hand the result straight to ItemTexts, which needs a real menu, so ask only for
// titles the active panel's bar carries.
QMenu* FindMenu(QMenuBar* pBar, const QString& strTitle)
{
    for (QAction* pAction : pBar->actions()) {
        if (pAction->text() == strTitle)
            return pAction->menu();
    }
    return nullptr;
}

// Item texts of a menu, "-" for a separator.
QStringList ItemTexts(QMenu* pMenu)
{
    QStringList texts;
    // A separator is asked for before its text is read, so its place in the menu counts in the
    // comparison like any item's.
    for (QAction* pAction : pMenu->actions())
        texts << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
    return texts;
}

// A target that stands for the application's About command.
struct AboutTarget : CCmdTarget {
    // Answering for this one ID is what turns the About command on; other commands stay as the
    // frame and the active panel decide. The counter then shows how often the command arrived.
    bool HandlesCommand(unsigned nID) const override { return nID == ID_APP_ABOUT; }
    void OnCommand(unsigned) override { ++nCalls; }
    int nCalls = 0;
};
}

class MainFrameMenusTest : public FrameFixture {};

TEST_F(MainFrameMenusTest, MenuBarFollowsTheActivePanel)
{
    const QStringList mainMenus = {"&File", "&View", "&Help"};
    const QStringList docMenus = {"&File", "&Edit", "&View", "&Window", "&Help"};
    const QStringList matrixMenus = {"&File", "&Edit", "&View", "&Map", "&Window", "&Help"};
    // The pointer is taken once and read again after each change of panel, so the test also relies
    // on the frame refilling the same bar object instead of putting a new one in its place.
    QMenuBar* pBar = m_pFrame->menuBar();

    EXPECT_EQ(m_pFrame->GetMenuResource(), 128u);
    EXPECT_EQ(MenuTitles(pBar), mainMenus);
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&Help")), QStringList{"&About VeltraneMedia..."});

    OpenBothPanels();
    EXPECT_EQ(m_pFrame->GetMenuResource(), 106u) << "the panel opened last is active";
    EXPECT_EQ(MenuTitles(pBar), matrixMenus);
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&Map")),
              (QStringList{"&File...", "&Enable...", "&Rate...", "&Size...", "&Position...", "&Blank...", "&Volume...",
                           "B&alance...", "&Mute..."}));
    // The Help menu belongs to the menu resource like the others, so the About text changes with
    // the panel: another name under 106, and the first one again under 129.
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&Help")), QStringList{"&About Pemby..."});

    Activate(m_pControlView);
    EXPECT_EQ(m_pFrame->GetMenuResource(), 129u);
    EXPECT_EQ(MenuTitles(pBar), docMenus);
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&Help")), QStringList{"&About VeltraneMedia..."});

    m_docManager.CloseAllDocuments();
    EXPECT_EQ(m_pFrame->GetMenuResource(), 128u) << "no document left";
    EXPECT_EQ(MenuTitles(pBar), mainMenus);
}

TEST_F(MainFrameMenusTest, MenuItemsAsTheUserSeesThem)
{
    QMenuBar* pBar = m_pFrame->menuBar();
    // The key name is part of the item text, after a tab, which QMenu draws in the shortcut
    // column. This compares only the text; that the keys work is checked in
    // AcceleratorKeysReachTheirCommands.
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&File")),
              (QStringList{"&New\tCtrl+N", "&Open...\tCtrl+O", "-", "P&rint Setup...", "-", "Recent File", "-",
                           "E&xit"}));
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&View")),
              (QStringList{"&Toolbar", "&Status Bar", "-", "T&rackers", "Player &Fullscreen", "&Log", "Show S&ettings..."}));

    OpenBothPanels();
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&File")),
              (QStringList{"&New\tCtrl+N", "&Open...\tCtrl+O", "&Close", "&Save\tCtrl+S", "Save &As...", "-",
                           "&Print...\tCtrl+P", "Print Pre&view", "P&rint Setup...", "-", "Recent File", "-",
                           "E&xit"}));
    EXPECT_EQ(ItemTexts(FindMenu(pBar, "&Edit")),
              (QStringList{"&Undo\tCtrl+Z", "-", "Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V"}));

    // The Window menu lists the open windows after its commands, the active one checked.
    QMenu* pWindow = FindMenu(pBar, "&Window");
    // QMenu emits this signal just before it shows. Sending it by hand gives the frame the chance
    // to bring the window list up to date without a popup on the screen.
    Q_EMIT pWindow->aboutToShow();
    EXPECT_EQ(ItemTexts(pWindow), (QStringList{"&New Window", "&Cascade", "&Tile", "&Arrange Icons", "-",
                                               "&1 VeltraneMedia Control", "&2 VeltraneMedia Setup"}));
    // Positions count the separator: 0 to 3 are the commands, 4 is the separator, 5 the control
    // panel and 6 the setup panel. The setup panel was opened last, so item 6 carries the check.
    const QList<QAction*> items = pWindow->actions();
    EXPECT_FALSE(items[5]->isChecked());
    EXPECT_TRUE(items[6]->isChecked());
    items[5]->trigger();
    EXPECT_EQ(m_pFrame->GetMenuResource(), 129u) << "choosing a window activates it";
}

TEST_F(MainFrameMenusTest, CommandsThatNothingAnswersAreDisabled)
{
    OpenBothPanels();
    struct Case {
        const char* pszPanel;
        unsigned nID;
        bool bEnabled;
    };
    // The order of the rows matters. A "none" row closes all documents and nothing opens them
    // again, so the rows that activate a panel must stand before the first "none" row.
    const Case cases[] = {
        {"matrix", ID_FILE_PRINT, false},        {"matrix", ID_FILE_PRINT_PREVIEW, false},
        {"matrix", ID_EDIT_UNDO, false},         {"matrix", ID_EDIT_CUT, false},
        {"matrix", ID_EDIT_COPY, false},         {"matrix", ID_EDIT_PASTE, false},
        {"matrix", ID_NEXT_PANE, false},         {"matrix", ID_PREV_PANE, false},
        {"matrix", ID_APP_ABOUT, false},         // no application target set yet
        {"matrix", ID_FILE_NEW, true},           {"matrix", ID_FILE_OPEN, true},
        {"matrix", ID_FILE_CLOSE, true},         {"matrix", ID_FILE_SAVE, true},
        {"matrix", ID_FILE_SAVE_AS, true},       {"matrix", ID_FILE_PRINT_SETUP, true},
        {"matrix", ID_WINDOW_NEW, true},         {"matrix", ID_WINDOW_CASCADE, true},
        {"matrix", ID_APP_EXIT, true},           {"matrix", ID_VIEW_TOOLBAR, true},
        {"connection", ID_FILE_PRINT, true},     {"connection", ID_FILE_PRINT_PREVIEW, true},
        {"connection", ID_EDIT_COPY, false},     {"connection", ID_NEXT_PANE, false},
        {"none", ID_FILE_SAVE, false},           {"none", ID_FILE_CLOSE, false},
        {"none", ID_FILE_PRINT, false},          {"none", ID_WINDOW_NEW, false},
        {"none", ID_FILE_NEW, true},             {"none", ID_FILE_PRINT_SETUP, true},
    };
    for (const Case& c : cases) {
        const QString strPanel = QString::fromLatin1(c.pszPanel);
        if (strPanel == "matrix")
            Activate(m_pMatrixView);
        else if (strPanel == "connection")
            Activate(m_pControlView);
        else
            m_docManager.CloseAllDocuments();
        SCOPED_TRACE(std::string(c.pszPanel) + " active, command " + std::to_string(c.nID));
        EXPECT_EQ(m_pFrame->IsCommandEnabled(c.nID), c.bEnabled);
        // The frame may have no action for a command. Then only IsCommandEnabled is compared for
        // that row.
        if (QAction* pAction = m_pFrame->GetCommandAction(c.nID)) {
            EXPECT_EQ(pAction->isEnabled(), c.bEnabled) << "the menu item and button show it";
        }
        // Only disabled commands are sent. An enabled one would be carried out: ID_FILE_CLOSE, for
        // example, would take away the panel that later rows activate.
        if (!c.bEnabled) {
            EXPECT_FALSE(m_pFrame->OnCmdMsg(c.nID)) << "a disabled command does nothing";
        }
    }

    // The last rows left no document open, so the About command is answered here by the
    // application target alone, without help from a panel.
    AboutTarget about;
    m_pFrame->SetAppCommandTarget(&about);
    m_pFrame->UpdateCommandUI();
    EXPECT_TRUE(m_pFrame->GetCommandAction(ID_APP_ABOUT)->isEnabled());
    m_pFrame->GetCommandAction(ID_APP_ABOUT)->trigger();
    EXPECT_EQ(about.nCalls, 1);
}

TEST_F(MainFrameMenusTest, AcceleratorKeysReachTheirCommands)
{
    // A panel that answers every command of the accelerator table records what each key sends.
    AddControlTemplate({ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_PRINT, ID_EDIT_UNDO, ID_EDIT_CUT,
                        ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE, ID_PREV_PANE});
    ASSERT_NE(m_pControlTemplate->OpenDocumentFile(QString()), nullptr);
    ASSERT_NE(m_pControlView, nullptr);
    m_pControlView->setFocus();
    // Qt ignores the shortcut of a disabled action, so the enabled states are refreshed for the
    // new panel before the first key is sent.
    m_pFrame->UpdateCommandUI();

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        unsigned nID;
    } keys[] = {
        {Qt::Key_N, Qt::ControlModifier, ID_FILE_NEW},       {Qt::Key_O, Qt::ControlModifier, ID_FILE_OPEN},
        {Qt::Key_S, Qt::ControlModifier, ID_FILE_SAVE},      {Qt::Key_P, Qt::ControlModifier, ID_FILE_PRINT},
        {Qt::Key_Z, Qt::ControlModifier, ID_EDIT_UNDO},      {Qt::Key_X, Qt::ControlModifier, ID_EDIT_CUT},
        {Qt::Key_C, Qt::ControlModifier, ID_EDIT_COPY},      {Qt::Key_V, Qt::ControlModifier, ID_EDIT_PASTE},
        {Qt::Key_Backspace, Qt::AltModifier, ID_EDIT_UNDO},  {Qt::Key_Delete, Qt::ShiftModifier, ID_EDIT_CUT},
        {Qt::Key_Insert, Qt::ControlModifier, ID_EDIT_COPY}, {Qt::Key_Insert, Qt::ShiftModifier, ID_EDIT_PASTE},
        {Qt::Key_F6, Qt::NoModifier, ID_NEXT_PANE},          {Qt::Key_F6, Qt::ShiftModifier, ID_PREV_PANE},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString());
        // Emptied before each key, so the comparison with a list of one proves that the key sent
        // its command exactly once and sent nothing else. A key handled twice would leave two
        // entries and fail.
        m_pControlView->commands.clear();
        QTest::keyClick(m_pControlView, k.key, k.modifiers);
        EXPECT_EQ(m_pControlView->commands, std::vector<unsigned>{k.nID});
    }
}

TEST_F(MainFrameMenusTest, DisabledCommandKeysDoNothing)
{
    OpenBothPanels();
    m_pMatrixView->setFocus();
    QTest::keyClick(m_pMatrixView, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(m_pMatrixView, Qt::Key_F6);
    m_pControlView->commands.clear();
    Activate(m_pControlView);
    m_pControlView->setFocus();
    QTest::keyClick(m_pControlView, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(m_pControlView->commands, std::vector<unsigned>{ID_FILE_PRINT})
        << "Ctrl+P prints only where the connection panel is active";
    // This list is not cleared in the test, so it covers the keys sent to the matrix panel itself
    // as well as the later Ctrl+P in the connection panel.
    EXPECT_TRUE(m_pMatrixView->commands.empty());
}

TEST_F(MainFrameMenusTest, PromptsShowInTheStatusBarAndAsTooltips)
{
    const struct {
        unsigned nID;
        const char* pszTip;
    } buttons[] = {
        {ID_FILE_NEW, "New"},    {ID_FILE_OPEN, "Open"},   {ID_FILE_SAVE, "Save"},   {ID_EDIT_CUT, "Cut"},
        {ID_EDIT_COPY, "Copy"},  {ID_EDIT_PASTE, "Paste"}, {ID_FILE_PRINT, "Print"}, {ID_APP_ABOUT, "About"},
    };
    // No panel is open here, yet the actions for Save, Cut and Print must exist, though the menu
    // bar of the empty frame does not list them. The tip is a text of its own: "About", not the
    // menu's "&About VeltraneMedia...".
    for (const auto& b : buttons)
        EXPECT_EQ(m_pFrame->GetCommandAction(b.nID)->toolTip(), QString::fromLatin1(b.pszTip)) << b.nID;

    QStatusBar* pBar = m_pFrame->GetStatusBarWidget();
    EXPECT_EQ(m_pFrame->GetMessagePane()->text(), "Ready");
    QMenu* pFile = FindMenu(m_pFrame->menuBar(), "&File");
    // popup returns at once, where exec would wait for the user. Making an item active then stands
    // for the pointer resting on it, and its prompt appears as the status bar's temporary message,
    // apart from the "Ready" in the message pane.
    pFile->popup(QPoint(0, 0));
    pFile->setActiveAction(m_pFrame->GetCommandAction(ID_FILE_OPEN));
    EXPECT_EQ(pBar->currentMessage(), "Open an existing document");
    pFile->setActiveAction(m_pFrame->GetCommandAction(ID_APP_EXIT));
    EXPECT_EQ(pBar->currentMessage(), "Quit the application; prompts to save documents");
    pFile->hide();
}

TEST_F(MainFrameMenusTest, RecentFilesTakeThePlaceOfTheRecentFileItem)
{
    AddMatrixTemplate();
    QTemporaryDir dir;
    const QString strFirst = dir.filePath("first.med");
    const QString strSecond = dir.filePath("second.med");
    // Empty files are enough, since the entry only has to find a file to open. Each one is closed
    // when its QFile goes out of scope.
    for (const QString& strPath : {strFirst, strSecond}) {
        QFile file(strPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Looks the menu up again at each call, because the list of recent files changes its items.
    auto fileMenu = [this] { return ItemTexts(FindMenu(m_pFrame->menuBar(), "&File")); };
    EXPECT_TRUE(fileMenu().contains("Recent File"));

    m_docManager.AddToRecentFileList(strFirst);
    m_docManager.AddToRecentFileList(strSecond);
    const QStringList items = fileMenu();
    EXPECT_FALSE(items.contains("Recent File"));
    // The file added last comes first. With New, Open, a separator, Print Setup and a separator
    // ahead of it, the entry is at 5, so nAt - 2 is 3, Print Setup, and nAt + 1 is the older file.
    const int nAt = items.indexOf("&1 " + strSecond);
    ASSERT_GE(nAt, 0) << items.join('|').toStdString();
    EXPECT_EQ(items[nAt + 1], "&2 " + strFirst);
    EXPECT_EQ(items[nAt - 2], "P&rint Setup...") << "in the place of the Recent File item";
    // Entries have consecutive IDs from ID_FILE_MRU_FIRST, so + 1 is the second entry, the one for
    // strFirst.
    QAction* pEntry = m_pFrame->GetCommandAction(ID_FILE_MRU_FIRST + 1);
    EXPECT_TRUE(pEntry->isEnabled());
    EXPECT_EQ(pEntry->statusTip(), "Open this document");

    pEntry->trigger();
    ASSERT_NE(m_pMatrixView, nullptr) << "the entry opens its file";
    EXPECT_EQ(m_pFrame->GetActiveDocument()->GetPathName(), strFirst);
    EXPECT_TRUE(fileMenu().contains("&1 " + strFirst)) << "the opened file moves to the top";

    // A file that is gone leaves the list when chosen; the other entry stays.
    m_docManager.CloseAllDocuments();
    QFile::remove(strSecond);
    // The same ID now means the other file: opening strFirst moved it to the top and pushed
    // strSecond down to second place.
    m_pFrame->GetCommandAction(ID_FILE_MRU_FIRST + 1)->trigger();
    // One box in the whole test: the missing file is reported once, and the earlier opening raised
    // none.
    EXPECT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_docManager.GetRecentFileList().GetSize(), 1);
    EXPECT_EQ(m_docManager.GetRecentFileList()[0], strFirst);
}

TEST_F(MainFrameMenusTest, ViewMenuTogglesTheBars)
{
    QAction* pToolbar = m_pFrame->GetCommandAction(ID_VIEW_TOOLBAR);
    QAction* pStatus = m_pFrame->GetCommandAction(ID_VIEW_STATUS_BAR);
    EXPECT_TRUE(pToolbar->isChecked());
    EXPECT_TRUE(pStatus->isChecked());

    pToolbar->trigger();
    // isHidden tells whether the bar itself was hidden, whereas isVisible would also be false
    // while the main window is not shown.
    EXPECT_TRUE(m_pFrame->GetToolBar()->isHidden());
    EXPECT_FALSE(pToolbar->isChecked());
    pStatus->trigger();
    EXPECT_TRUE(m_pFrame->GetStatusBarWidget()->isHidden());
    EXPECT_FALSE(pStatus->isChecked());

    // Hidden another way (the bar's own context menu): the check follows.
    pToolbar->trigger();
    EXPECT_TRUE(pToolbar->isChecked());
    // Hides the widget directly, past the command, so the check mark has to follow the bar's real
    // state and not merely count the triggers.
    m_pFrame->GetToolBar()->hide();
    EXPECT_FALSE(pToolbar->isChecked());
}
