/*
 * Takes a document from new or opened through saving to closing, and keeps its frames' titles in
 * step. Reading and writing both go through the virtual Serialize. Closing starts either here,
 * where OnCloseDocument deletes the frames, or from a frame whose destructor calls RemoveFrame;
 * m_bClosing stops one route from starting the other again. A document with a template is deleted
 * at the end of closing, so callers must not touch it afterwards.
 */
#include "Document.h"

#include "CommandIds.h"
#include "DocManager.h"
#include "DocTemplate.h"
#include "MDIChildWnd.h"
#include "MessageBox.h"
#include "StringTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace {
void ReportFileError(unsigned nIDPrompt, const QString& strPathName, const QString& strReason)
{
    QString text = LoadResString(nIDPrompt).arg(QDir::toNativeSeparators(strPathName));
    if (!strReason.isEmpty())
        text += QLatin1Char('\n') + strReason;
    AfxMessageBox(text.toStdString());
}
}

CDocument::~CDocument()
{
    // Frames that outlive their document (the template went first) must not call back.
    for (CMDIChildWnd* pFrame : m_frames)
        pFrame->m_pDocument = nullptr;
}

void CDocument::SetTitle(const QString& strTitle)
{
    m_strTitle = strTitle;
    UpdateFrameTitles();
}

void CDocument::SetPathName(const QString& strPathName, bool bAddToMRU)
{
    // Made absolute so that a later change of working directory cannot redirect a save:
    // "shows/a.med" opened from /data is kept as /data/shows/a.med and titled "a.med".
    m_strPathName = QFileInfo(strPathName).absoluteFilePath();
    SetTitle(QFileInfo(m_strPathName).fileName());
    if (bAddToMRU && m_pDocTemplate != nullptr && m_pDocTemplate->GetDocManager() != nullptr)
        m_pDocTemplate->GetDocManager()->AddToRecentFileList(m_strPathName);
}

void CDocument::Serialize(QIODevice&, bool)
{
}

bool CDocument::OnNewDocument()
{
    m_strPathName.clear();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnOpenDocument(const QString& strPathName)
{
    QFile file(strPathName);
    if (!file.open(QIODevice::ReadOnly)) {
        ReportFileError(IDP_FAILED_TO_OPEN_DOC, strPathName, file.errorString());
        return false;
    }
    Serialize(file, false);
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnSaveDocument(const QString& strPathName)
{
    // QSaveFile writes to a temporary file that replaces the old one at commit(); leaving without
    // a commit discards it.
    QSaveFile file(strPathName);
    if (!file.open(QIODevice::WriteOnly)) {
        ReportFileError(IDP_FAILED_TO_SAVE_DOC, strPathName, file.errorString());
        return false;
    }
    Serialize(file, true);
    // A write that failed during Serialize shows up here too, as commit() then refuses.
    if (!file.commit()) {
        ReportFileError(IDP_FAILED_TO_SAVE_DOC, strPathName, file.errorString());
        return false;
    }
    SetModifiedFlag(false);
    return true;
}

void CDocument::OnCloseDocument()
{
    if (m_bClosing)
        return;
    // Set before the frames go, because the last frame's RemoveFrame would otherwise call back
    // into this method. Without a template the document survives, and the flag is cleared again
    // for its next use.
    m_bClosing = true;
    // Each frame's destructor takes itself off m_frames.
    while (!m_frames.empty())
        delete m_frames.back();
    if (m_pDocTemplate != nullptr)
        m_pDocTemplate->RemoveDocument(this);  // deletes this; nothing may follow
    else
        m_bClosing = false;
}

bool CDocument::CanCloseFrame(CMDIChildWnd*)
{
    return true;
}

bool CDocument::DoFileSave()
{
    const QFileInfo info(m_strPathName);
    // An existing read-only file leads to the prompt, as a document without a path does; a path
    // whose file has vanished is simply written again.
    if (m_strPathName.isEmpty() || (info.exists() && !info.isWritable()))
        return DoSave(QString());
    return DoSave(m_strPathName);
}

bool CDocument::DoSave(const QString& strPathName, bool bReplace)
{
    QString strPath = strPathName;
    if (strPath.isEmpty()) {
        CDocManager* pManager = m_pDocTemplate ? m_pDocTemplate->GetDocManager() : nullptr;
        // Without a manager there is no one to ask for a path, so nothing is saved.
        if (pManager == nullptr)
            return false;
        strPath = pManager->PromptSaveFileName(*this);
        if (strPath.isEmpty())
            return false;  // cancelled
    }
    if (!OnSaveDocument(strPath))
        return false;
    // Without bReplace the document keeps its former path and title, and the recent-file list is
    // left alone.
    if (bReplace)
        SetPathName(strPath);
    return true;
}

std::vector<QWidget*> CDocument::GetViews() const
{
    std::vector<QWidget*> views;
    for (CMDIChildWnd* pFrame : m_frames) {
        // A frame without a view is skipped, so the result can be shorter than m_frames.
        if (QWidget* pView = pFrame->GetActiveView())
            views.push_back(pView);
    }
    return views;
}

bool CDocument::HandlesCommand(unsigned nID) const
{
    return nID == ID_FILE_CLOSE || nID == ID_FILE_SAVE || nID == ID_FILE_SAVE_AS;
}

void CDocument::OnCommand(unsigned nID)
{
    switch (nID) {
    case ID_FILE_CLOSE:
        // Does not ask CanCloseFrame, and may delete this object, so no member may be used after
        // it.
        OnCloseDocument();
        break;
    case ID_FILE_SAVE:
        DoFileSave();
        break;
    case ID_FILE_SAVE_AS:
        DoSave(QString());
        break;
    default:
        break;
    }
}

void CDocument::AddFrame(CMDIChildWnd* pFrame)
{
    m_frames.push_back(pFrame);
    pFrame->m_pDocument = this;
    // Retitles all frames: a second one turns "Title" into "Title:1" on the first.
    UpdateFrameTitles();
}

void CDocument::RemoveFrame(CMDIChildWnd* pFrame)
{
    auto it = std::find(m_frames.begin(), m_frames.end(), pFrame);
    if (it == m_frames.end())
        return;
    m_frames.erase(it);
    pFrame->m_pDocument = nullptr;
    // During OnCloseDocument its loop is in charge; otherwise losing the last frame closes the
    // document, which may delete it.
    if (m_bClosing)
        return;
    if (m_frames.empty())
        OnCloseDocument();
    else
        UpdateFrameTitles();
}

void CDocument::UpdateFrameTitles()
{
    // With several windows on one document each is numbered: "Title:1", "Title:2".
    const bool bNumbered = m_frames.size() > 1;
    for (size_t i = 0; i < m_frames.size(); ++i) {
        QString strTitle = m_strTitle;
        if (bNumbered)
            strTitle += QStringLiteral(":%1").arg(i + 1);
        m_frames[i]->setWindowTitle(strTitle);
    }
}
