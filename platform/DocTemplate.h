#pragma once
// A multiple-document template: pairs one kind of document with its frame and
// view, and keeps the documents of that kind. Its resource id names the
// template string, the menu and the icon of its frames.
#include "View.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class CDocManager;
class CDocument;
class CMDIChildWnd;

using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
using FrameFactory = std::function<CMDIChildWnd*()>;

class CMultiDocTemplate {
public:
    // The fields of the template string, in their order, separated by line feeds.
    enum DocStringIndex {
        windowTitle,
        docName,
        fileNewName,    // the name shown when the user picks a type for a new document
        filterName,     // file-dialog filter name, e.g. "MediaM Files (*.med)"
        filterExt,      // e.g. ".med"
        regFileTypeId,
        regFileTypeName,
    };

    // The template string is the string-table entry nIDResource.
    CMultiDocTemplate(unsigned nIDResource, DocumentFactory createDocument, FrameFactory createFrame,
                      ViewFactory createView);
    // Closes the documents that are still open.
    ~CMultiDocTemplate();
    CMultiDocTemplate(const CMultiDocTemplate&) = delete;
    CMultiDocTemplate& operator=(const CMultiDocTemplate&) = delete;

    unsigned GetResourceID() const { return m_nIDResource; }
    // One field of the template string; empty when the string has no such field.
    QString GetDocString(DocStringIndex index) const;

    // Opens a new document (strPathName empty) or the file strPathName in a
    // new frame. Null, after a message, when the document, its frame or its
    // view cannot be made or the file cannot be read.
    CDocument* OpenDocumentFile(const QString& strPathName, bool bMakeVisible = true);
    // A new frame with a new view on pDocument (the Window menu's New Window);
    // null when the view is refused. pOther is the frame it was asked from.
    CMDIChildWnd* CreateNewFrame(CDocument* pDocument, CMDIChildWnd* pOther);
    // The view's initial update, the frame fitted to its view and, with
    // bMakeVisible, shown and activated.
    void InitialUpdateFrame(CMDIChildWnd* pFrame, CDocument* pDocument, bool bMakeVisible = true);

    std::vector<CDocument*> GetDocuments() const;
    // True when the file's extension is the template's filter extension.
    bool MatchesFileType(const QString& strPathName) const;

    CDocManager* GetDocManager() const { return m_pDocManager; }

private:
    friend class CDocManager;
    friend class CDocument;

    std::unique_ptr<CDocument> CreateNewDocument();
    void RemoveDocument(CDocument* pDocument);
    void SetDefaultTitle(CDocument* pDocument);

    unsigned m_nIDResource;
    QStringList m_docStrings;
    DocumentFactory m_createDocument;
    FrameFactory m_createFrame;
    ViewFactory m_createView;
    CDocManager* m_pDocManager = nullptr;
    std::vector<std::unique_ptr<CDocument>> m_documents;
    int m_nUntitledCount = 0;
};
