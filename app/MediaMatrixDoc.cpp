/*
 * Answers the framework's document calls with fixed results, using none of the arguments passed
 * in.
 */
#include "MediaMatrixDoc.h"

#include "StringTable.h"

void CMediaMatrixDoc::Serialize(QIODevice&, bool)
{
}

void CMediaMatrixDoc::SetTitle(const QString&)
{
    CDocument::SetTitle(LoadResString(IDS_MATRIX_TITLE));
}

bool CMediaMatrixDoc::CanCloseFrame(CMDIChildWnd*)
{
    return false;
}
