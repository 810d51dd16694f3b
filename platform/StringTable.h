#pragma once
// The program's one table of user-visible texts, keyed by resource id.
#include <QString>

enum : unsigned {
    IDP_OLE_INIT_FAILED = 100,
    IDP_SOCKETS_INIT_FAILED = 104,
    IDR_MATRIXTYPE = 106,
    IDR_MAINFRAME = 128,
    IDR_CONTROLTYPE = 129,
    IDS_MATRIX_HEADER_FIRST = 2201,  // 2201..2210: column titles
    IDS_MATRIX_ROW_FIRST = 2301,     // 2301..2309: row labels
    IDS_FILE_LIST = 2310,
    IDS_APP_TITLE = 57344,
    IDS_IDLEMESSAGE = 57345,
    IDS_CONTROL_TITLE = 61447,
    IDS_MATRIX_TITLE = 61448,
    IDS_SOCKET_SEND_ERROR = 61449,
    IDS_NO_SOCKET = 61450,

    // The window system menu's prompts and the Window menu's window list.
    IDS_SCSIZE = 61184,
    IDS_SCMOVE = 61185,
    IDS_SCMINIMIZE = 61186,
    IDS_SCMAXIMIZE = 61187,
    IDS_SCNEXTWINDOW = 61188,
    IDS_SCPREVWINDOW = 61189,
    IDS_SCCLOSE = 61190,
    IDS_SCRESTORE = 61202,
    IDS_SCTASKLIST = 61203,
    IDS_MDICHILD = 61215,

    // Texts of the document layer: %1 is a file's path.
    IDP_FAILED_TO_OPEN_DOC = 61697,
    IDP_FAILED_TO_SAVE_DOC = 61698,
    IDP_FAILED_TO_CREATE_DOC = 61700,
    IDS_NEW_TYPE_PROMPT = 61701,
    IDS_ALL_FILES_FILTER = 61702,
    IDS_UNTITLED = 61703,
};

// The text of entry nID; empty when the table has none.
QString LoadResString(unsigned nID);
// True when the table has an entry nID.
bool HasResString(unsigned nID);
