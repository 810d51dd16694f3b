#pragma once
// What a document's view may offer its frame besides being a widget. A view
// is any QWidget; one that also derives from CView gets its initial update and
// takes part in command routing before its document.
#include "CmdTarget.h"

#include <functional>

class CDocument;
class QWidget;

class CView : public CCmdTarget {
public:
    // Called once when the frame and the view exist, before the frame is shown.
    // Afterwards the frame fits itself to the view's sizeHint().
    virtual void OnInitialUpdate() {}

    bool HandlesCommand(unsigned) const override { return false; }
    void OnCommand(unsigned) override {}

protected:
    ~CView() = default;
};

// Makes the view of pDocument as a child of pFrame, or refuses with null; a
// refused view means no window opens.
using ViewFactory = std::function<QWidget*(CDocument* pDocument, QWidget* pFrame)>;
