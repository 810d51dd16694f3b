/*
 * Replaces the base document's title and frame-closing behaviour, while new-document handling
 * passes straight through to CDocument.
 */
#include "MediaControlDoc.h"

#include "StringTable.h"

void CMediaControlDoc::SetTitle(const QString&)
{
    CDocument::SetTitle(LoadResString(IDS_CONTROL_TITLE));
}

bool CMediaControlDoc::OnNewDocument()
{
    return CDocument::OnNewDocument();
}

bool CMediaControlDoc::CanCloseFrame(CMDIChildWnd*)
{
    return false;
}
