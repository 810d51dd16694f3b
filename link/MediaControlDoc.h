#pragma once
// The document behind the connection panel. It holds no data; it keeps one
// fixed title, never lets its window close by the window's own close
// command, and offers an automation object that the program publishes.
#include "Document.h"

#include <QObject>

class CMediaControlDoc : public CDocument {
public:
    CMediaControlDoc() = default;
    ~CMediaControlDoc() override = default;

    // Always "VeltraneMedia Control", whatever title it is given.
    void SetTitle(const QString& strTitle) override;
    bool OnNewDocument() override;
    // The panel's own close box and Ctrl+F4 leave it open; File Close and
    // closing the main window still close the document.
    bool CanCloseFrame(CMDIChildWnd* pFrame) override;

    // The document's object for automation clients: it has no methods or
    // properties and goes with the document.
    QObject* GetAutomationObject() { return &m_automation; }

private:
    QObject m_automation;
};
