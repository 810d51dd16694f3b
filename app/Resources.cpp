/*
 * Holds menus, key bindings and toolbar layouts as constant tables and looks them up by resource
 * number. The lookups return spans that point straight into these tables, so a result stays valid
 * for the whole run and needs no freeing; a number without a table gives an empty span. Images
 * come from the compiled-in Qt resources instead, which have to be registered first, so both icon
 * loaders call InitResources themselves. Command prompts come from the string table and are split
 * at newlines into status text and tooltip.
 */
#include "Resources.h"

#include "MDIChildWnd.h"

#include <QFile>

namespace {
// The File menu of the main window while no document is open.
constexpr MenuItem kMainFileMenu[] = {
    {"&New\tCtrl+N", ID_FILE_NEW},
    {"&Open...\tCtrl+O", ID_FILE_OPEN},
    {nullptr, 0},
    {"P&rint Setup...", ID_FILE_PRINT_SETUP},
    {nullptr, 0},
    {"Recent File", ID_FILE_MRU_FIRST, true},
    {nullptr, 0},
    {"E&xit", ID_APP_EXIT},
};

// Menus 129 and 106 share this table, so an edit here changes both. The null entries are
// separators, and the recent-file entry carries the grayed flag.
constexpr MenuItem kDocFileMenu[] = {
    {"&New\tCtrl+N", ID_FILE_NEW},
    {"&Open...\tCtrl+O", ID_FILE_OPEN},
    {"&Close", ID_FILE_CLOSE},
    {"&Save\tCtrl+S", ID_FILE_SAVE},
    {"Save &As...", ID_FILE_SAVE_AS},
    {nullptr, 0},
    {"&Print...\tCtrl+P", ID_FILE_PRINT},
    {"Print Pre&view", ID_FILE_PRINT_PREVIEW},
    {"P&rint Setup...", ID_FILE_PRINT_SETUP},
    {nullptr, 0},
    {"Recent File", ID_FILE_MRU_FIRST, true},
    {nullptr, 0},
    {"E&xit", ID_APP_EXIT},
};

constexpr MenuItem kEditMenu[] = {
    {"&Undo\tCtrl+Z", ID_EDIT_UNDO},
    {nullptr, 0},
    {"Cu&t\tCtrl+X", ID_EDIT_CUT},
    {"&Copy\tCtrl+C", ID_EDIT_COPY},
    {"&Paste\tCtrl+V", ID_EDIT_PASTE},
};

constexpr MenuItem kViewMenu[] = {
    {"&Toolbar", ID_VIEW_TOOLBAR},
    {"&Status Bar", ID_VIEW_STATUS_BAR},
    {nullptr, 0},
    {"T&rackers", ID_VIEW_TRACKERS},
    {"Player &Fullscreen", ID_VIEW_PLAYER_FULLSCREEN},
    {"&Log", ID_VIEW_LOG},
    {"Show S&ettings...", ID_VIEW_SHOW_SETTINGS},
};

constexpr MenuItem kWindowMenu[] = {
    {"&New Window", ID_WINDOW_NEW},
    {"&Cascade", ID_WINDOW_CASCADE},
    {"&Tile", ID_WINDOW_TILE_HORZ},
    {"&Arrange Icons", ID_WINDOW_ARRANGE},
};

// The matrix panel's own menu: a row's Map dialog.
constexpr MenuItem kMatrixMapMenu[] = {
    {"&File...", ID_MAP_ROW_FIRST + 0},    {"&Enable...", ID_MAP_ROW_FIRST + 1},  {"&Rate...", ID_MAP_ROW_FIRST + 2},
    {"&Size...", ID_MAP_ROW_FIRST + 3},    {"&Position...", ID_MAP_ROW_FIRST + 4}, {"&Blank...", ID_MAP_ROW_FIRST + 5},
    {"&Volume...", ID_MAP_ROW_FIRST + 6},  {"B&alance...", ID_MAP_ROW_FIRST + 7}, {"&Mute...", ID_MAP_ROW_FIRST + 8},
};

constexpr MenuItem kMainHelpMenu[] = {{"&About VeltraneMedia...", ID_APP_ABOUT}};
// Differs from kMainHelpMenu in its text alone; both entries send ID_APP_ABOUT.
constexpr MenuItem kMatrixHelpMenu[] = {{"&About Pemby...", ID_APP_ABOUT}};

constexpr MenuPopup kMenu128[] = {
    {"&File", kMainFileMenu},
    {"&View", kViewMenu},
    {"&Help", kMainHelpMenu},
};

constexpr MenuPopup kMenu129[] = {
    {"&File", kDocFileMenu}, {"&Edit", kEditMenu}, {"&View", kViewMenu},
    {"&Window", kWindowMenu}, {"&Help", kMainHelpMenu},
};

constexpr MenuPopup kMenu106[] = {
    {"&File", kDocFileMenu}, {"&Edit", kEditMenu}, {"&View", kViewMenu},
    {"&Map", kMatrixMapMenu}, {"&Window", kWindowMenu}, {"&Help", kMatrixHelpMenu},
};

// The clipboard commands and undo have two bindings, such as Ctrl+Z and Alt+Backspace. The menu
// texts repeat some of these keys after a tab, so a key changed here has to be changed there too.
constexpr Accelerator kAccelerators128[] = {
    {Qt::CTRL | Qt::Key_N, ID_FILE_NEW},
    {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
    {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE},
    {Qt::CTRL | Qt::Key_P, ID_FILE_PRINT},
    {Qt::CTRL | Qt::Key_Z, ID_EDIT_UNDO},
    {Qt::CTRL | Qt::Key_X, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY},
    {Qt::CTRL | Qt::Key_V, ID_EDIT_PASTE},
    {Qt::ALT | Qt::Key_Backspace, ID_EDIT_UNDO},
    {Qt::SHIFT | Qt::Key_Delete, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_Insert, ID_EDIT_COPY},
    {Qt::SHIFT | Qt::Key_Insert, ID_EDIT_PASTE},
    {QKeyCombination(Qt::Key_F6), ID_NEXT_PANE},
    {Qt::SHIFT | Qt::Key_F6, ID_PREV_PANE},
};

constexpr unsigned kToolBar128[] = {
    ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_SEPARATOR, ID_EDIT_CUT, ID_EDIT_COPY,
    ID_EDIT_PASTE, ID_SEPARATOR, ID_FILE_PRINT, ID_SEPARATOR, ID_APP_ABOUT,
};

// Parts count from 0: in a prompt "Open a file\nOpen", part 0 is "Open a file" and part 1 is
// "Open". A prompt without a newline gives an empty part 1.
QString PromptPart(unsigned nID, int nPart)
{
    return LoadResString(nID).section(QLatin1Char('\n'), nPart, nPart);
}
}

void InitResources()
{
    // The resources are compiled into this static library; nothing else refers to them.
    static const bool bDone = [] {
        // Qt's macro declares a function and cannot be used inside a namespace, so this function
        // has to stay outside the one above. The static's initializer runs once, however often
        // InitResources is called.
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)bDone;
}

std::span<const MenuPopup> LoadMenu(unsigned nIDResource)
{
    switch (nIDResource) {
    case IDR_MAINFRAME:
        return kMenu128;
    case IDR_CONTROLTYPE:
        return kMenu129;
    case IDR_MATRIXTYPE:
        return kMenu106;
    default:
        return {};
    }
}

std::span<const Accelerator> LoadAccelerators(unsigned nIDResource)
{
    if (nIDResource == IDR_MAINFRAME)
        return kAccelerators128;
    return {};
}

std::span<const unsigned> LoadToolBarButtons(unsigned nIDResource)
{
    if (nIDResource == IDR_MAINFRAME)
        return kToolBar128;
    return {};
}

QIcon LoadToolBarImage(unsigned nID)
{
    InitResources();
    const QString strPath = QStringLiteral(":/toolbar/%1.svg").arg(nID);
    // A QIcon built from a missing path is not null, though it draws nothing. The check makes a
    // missing image a null icon, which callers can test with isNull.
    return QFile::exists(strPath) ? QIcon(strPath) : QIcon();
}

QIcon LoadIcon(unsigned nIDResource)
{
    InitResources();
    return LoadResIcon(nIDResource);
}

QString CommandStatusText(unsigned nID)
{
    return PromptPart(nID, 0);
}

QString CommandToolTip(unsigned nID)
{
    return PromptPart(nID, 1);
}
