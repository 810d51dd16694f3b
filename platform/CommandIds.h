#pragma once
// Command ids of menus, toolbar buttons and accelerators. Each id also keys its
// prompt in the string table: the status-bar text, a line feed, the tooltip.
enum : unsigned {
    ID_SEPARATOR = 0,  // a gap in a toolbar, a separator in a menu

    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FIRST = 57616,  // recent-file entries 57616..57631
    ID_FILE_MRU_LAST = 57631,

    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,

    ID_WINDOW_NEW = 57648,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,

    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,

    ID_MAP_ROW_FIRST = 32800,  // the matrix panel's Map menu, one per row: 32800..32808
    ID_MAP_ROW_LAST = 32808,

    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,

    ID_VIEW_TOOLBAR = 59392,    // also the toolbar's id
    ID_VIEW_STATUS_BAR = 59393, // also the status bar's id

    // The program's own commands.
    ID_VIEW_TRACKERS = 32771,   // the tracker monitor
    ID_VIEW_PLAYER_FULLSCREEN = 32772,
    ID_VIEW_LOG = 32773,            // the event log window
    ID_VIEW_SHOW_SETTINGS = 32774,  // the show settings dialog

    ID_WINDOW_CHILD_FIRST = 65280,  // the Window menu's list of open windows
};
