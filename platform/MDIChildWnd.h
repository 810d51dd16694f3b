#pragma once
// An MDI child frame holding one view of a document. Its own close command
// (close box, system menu, Ctrl+F4) asks the document first; closing the
// document closes the frame without asking.
#include "View.h"

#include <QMdiSubWindow>

class CDocument;

class CMDIChildWnd : public QMdiSubWindow {
    Q_OBJECT
public:
    CMDIChildWnd();
    // Deletes the view, then tells the document, which closes when this was its last frame.
    ~CMDIChildWnd() override;

    // Makes the frame's view of pDocument through createView and takes the
    // icon of resource nIDResource. False, with no view made, when the
    // factory refuses.
    virtual bool LoadFrame(unsigned nIDResource, CDocument* pDocument, const ViewFactory& createView);

    CDocument* GetActiveDocument() const { return m_pDocument; }
    QWidget* GetActiveView() const { return widget(); }

    // Sizes the frame so that its view gets its preferred size (within the MDI area).
    void ResizeToFitView();

protected:
    void closeEvent(QCloseEvent* pEvent) override;

private:
    friend class CDocument;
    CDocument* m_pDocument = nullptr;
};

// The icon of resource nIDResource: the resource file ":/icons/<id>.svg" when
// the program has one, else an empty icon.
QIcon LoadResIcon(unsigned nIDResource);
