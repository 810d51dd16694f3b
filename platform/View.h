#pragma once
// What a document's view may offer its frame besides being a widget. A view
// is any QWidget; one that also derives from CView gets its initial update and
// takes part in command routing before its document.
#include "CmdTarget.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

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

// Makes a view class with an OnInitialUpdate of its own a CView, and lets it
// answer commands with its own handlers, e.g.
//   new CViewOf<CMediaControlView>({{ID_FILE_PRINT, &CMediaControlView::OnFilePrint}})
template <class TView>
class CViewOf : public TView, public CView {
public:
    using Handler = void (TView::*)();

    explicit CViewOf(std::initializer_list<std::pair<const unsigned, Handler>> commands = {})
        : m_commands(commands)
    {
    }

    void OnInitialUpdate() override { TView::OnInitialUpdate(); }
    bool HandlesCommand(unsigned nID) const override { return m_commands.count(nID) != 0; }
    void OnCommand(unsigned nID) override
    {
        auto it = m_commands.find(nID);
        if (it != m_commands.end())
            (this->*(it->second))();
    }

private:
    std::map<unsigned, Handler> m_commands;
};

// Makes the view of pDocument as a child of pFrame, or refuses with null; a
// refused view means no window opens.
using ViewFactory = std::function<QWidget*(CDocument* pDocument, QWidget* pFrame)>;
