/*
 * Builds documents from the template's factories: OpenDocumentFile makes the document, gives it a
 * frame with a view, fills it with data, and then updates and shows the window. The template owns
 * its documents through m_documents, and RemoveDocument both unlists and deletes one, so a pointer
 * to a document is dead once it has closed. m_pDocManager may be null; then frames go into no MDI
 * area and changes are not announced.
 */
#include "DocTemplate.h"

#include "DocManager.h"
#include "Document.h"
#include "MDIChildWnd.h"
#include "MessageBox.h"
#include "StringTable.h"

#include <QFileInfo>
#include <QMdiArea>

CMultiDocTemplate::CMultiDocTemplate(unsigned nIDResource, DocumentFactory createDocument, FrameFactory createFrame,
                                     ViewFactory createView)
    : m_nIDResource(nIDResource)
    , m_docStrings(LoadResString(nIDResource).split(QLatin1Char('\n')))
    , m_createDocument(std::move(createDocument))
    , m_createFrame(std::move(createFrame))
    , m_createView(std::move(createView))
{
}

// An override of OnCloseDocument has to reach the base version, since this loop ends by the list
// getting shorter.
CMultiDocTemplate::~CMultiDocTemplate()
{
    // Each document takes itself off m_documents when it closes.
    while (!m_documents.empty())
        m_documents.back()->OnCloseDocument();
}

QString CMultiDocTemplate::GetDocString(DocStringIndex index) const
{
    // A string of three fields answers fileNewName (2) but gives an empty text for filterName (3).
    return index < m_docStrings.size() ? m_docStrings[index] : QString();
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const QString& strPathName, bool bMakeVisible)
{
    std::unique_ptr<CDocument> pNew = CreateNewDocument();
    if (!pNew) {
        AfxMessageBox(IDP_FAILED_TO_CREATE_DOC);
        return nullptr;
    }
    CDocument* pDocument = pNew.get();
    // Listed before the frame is made, because the failure paths below delete the document by
    // finding it in m_documents.
    m_documents.push_back(std::move(pNew));

    CMDIChildWnd* pFrame = CreateNewFrame(pDocument, nullptr);
    if (pFrame == nullptr) {
        AfxMessageBox(IDP_FAILED_TO_CREATE_DOC);
        RemoveDocument(pDocument);
        return nullptr;
    }

    if (strPathName.isEmpty()) {
        SetDefaultTitle(pDocument);
        if (!pDocument->OnNewDocument()) {
            pDocument->OnCloseDocument();  // also deletes the frame
            return nullptr;
        }
        // Counted after success, so a refused new document does not use up a number.
        ++m_nUntitledCount;
    } else {
        if (!pDocument->OnOpenDocument(strPathName)) {
            pDocument->OnCloseDocument();
            return nullptr;
        }
        // Set after the read succeeds, so a file that fails to open does not reach the recent-file
        // list.
        pDocument->SetPathName(strPathName);
    }
    InitialUpdateFrame(pFrame, pDocument, bMakeVisible);
    if (m_pDocManager != nullptr)
        m_pDocManager->OnDocumentsChanged();
    return pDocument;
}

CMDIChildWnd* CMultiDocTemplate::CreateNewFrame(CDocument* pDocument, CMDIChildWnd*)
{
    if (pDocument == nullptr || !m_createFrame)
        return nullptr;
    CMDIChildWnd* pFrame = m_createFrame();
    if (pFrame == nullptr)
        return nullptr;
    if (!pFrame->LoadFrame(m_nIDResource, pDocument, m_createView)) {
        delete pFrame;
        return nullptr;
    }
    if (m_pDocManager != nullptr && m_pDocManager->GetMdiArea() != nullptr)
        m_pDocManager->GetMdiArea()->addSubWindow(pFrame);
    return pFrame;
}

void CMultiDocTemplate::InitialUpdateFrame(CMDIChildWnd* pFrame, CDocument*, bool bMakeVisible)
{
    // A view widget that is not a CView gets no initial update.
    if (auto* pView = dynamic_cast<CView*>(pFrame->GetActiveView()))
        pView->OnInitialUpdate();
    pFrame->ResizeToFitView();
    if (!bMakeVisible)
        return;
    pFrame->show();
    if (QMdiArea* pArea = pFrame->mdiArea())
        pArea->setActiveSubWindow(pFrame);
}

std::vector<CDocument*> CMultiDocTemplate::GetDocuments() const
{
    std::vector<CDocument*> documents;
    for (const auto& pDocument : m_documents)
        documents.push_back(pDocument.get());
    return documents;
}

bool CMultiDocTemplate::MatchesFileType(const QString& strPathName) const
{
    const QString strExt = GetDocString(filterExt);
    // The empty test is needed: every path ends with an empty string. With ".med", "Show.MED"
    // matches.
    return !strExt.isEmpty() && strPathName.endsWith(strExt, Qt::CaseInsensitive);
}

std::unique_ptr<CDocument> CMultiDocTemplate::CreateNewDocument()
{
    if (!m_createDocument)
        return nullptr;
    std::unique_ptr<CDocument> pDocument = m_createDocument();
    // Through this link the document later finds the template that deletes it and the manager that
    // prompts for a path.
    if (pDocument)
        pDocument->m_pDocTemplate = this;
    return pDocument;
}

void CMultiDocTemplate::RemoveDocument(CDocument* pDocument)
{
    for (auto it = m_documents.begin(); it != m_documents.end(); ++it) {
        if (it->get() == pDocument) {
            // Moved out and erased before the notification, so listeners see a list without the
            // document while the object itself still exists.
            std::unique_ptr<CDocument> pGone = std::move(*it);
            m_documents.erase(it);
            if (m_pDocManager != nullptr)
                m_pDocManager->OnDocumentsChanged();
            return;  // pGone deletes the document here
        }
    }
}

void CMultiDocTemplate::SetDefaultTitle(CDocument* pDocument)
{
    // The document name numbered ("Veltro1"); documents may override SetTitle.
    QString strTitle = GetDocString(docName);
    // With the count at 0, "Veltro" becomes "Veltro1"; the untitled fallback gets no number.
    if (strTitle.isEmpty())
        strTitle = LoadResString(IDS_UNTITLED);
    else
        strTitle += QString::number(m_nUntitledCount + 1);
    pDocument->SetTitle(strTitle);
}
