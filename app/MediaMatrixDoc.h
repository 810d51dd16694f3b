#pragma once
// The document behind the matrix panel. It holds no data of its own (the rows
// live in the settings), keeps one fixed title and never lets its window
// close by the window's own close command.
#include "Document.h"

class CMediaMatrixDoc : public CDocument {
public:
    // Saving writes an empty file; opening reads nothing.
    void Serialize(QIODevice& file, bool bStoring) override;
    // Always "VeltraneMedia Setup", whatever title it is given.
    void SetTitle(const QString& strTitle) override;
    bool CanCloseFrame(CMDIChildWnd* pFrame) override;
};
