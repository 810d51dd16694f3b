// frame_preview [--about] [--control] [--maximized]: the main window with a
// stand-in connection panel and the real matrix panel. --about also opens the
// About box, --control activates the connection panel.
#include "AboutDlg.h"
#include "ChildFrame.h"
#include "CommandIds.h"
#include "DialogUnits.h"
#include "DocManager.h"
#include "DocTemplate.h"
#include "MainFrame.h"
#include "MediaAppState.h"
#include "MediaMatrixDoc.h"
#include "MediaMatrixView.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTimer>

namespace {
// Looks like the connection panel's form; it answers the print commands as the panel does.
class StandInConnectionPanel : public QWidget, public CView {
public:
    explicit StandInConnectionPanel(QWidget* pParent) : QWidget(pParent)
    {
        // Set before the dialog units are made, because they are built from font() and scale each
        // rectangle below. The child widgets belong to this panel, which deletes them.
        setFont(DialogFont());
        const CDialogUnits du(font());
        (new QGroupBox(QStringLiteral("Connection"), this))->setGeometry(du.Rect(5, 5, 130, 75));
        (new QLabel(QStringLiteral("Server"), this))->setGeometry(du.Rect(15, 15, 21, 10));
        (new QLineEdit(QStringLiteral("localhost"), this))->setGeometry(du.Rect(45, 13, 85, 12));
        (new QLabel(QStringLiteral("Port"), this))->setGeometry(du.Rect(15, 30, 25, 8));
        (new QLineEdit(QStringLiteral("5010"), this))->setGeometry(du.Rect(45, 26, 40, 12));
        (new QLabel(QStringLiteral("Attached"), this))->setGeometry(du.Rect(15, 44, 30, 8));
        (new QPushButton(QStringLiteral("Connect"), this))->setGeometry(du.Rect(45, 60, 50, 14));
        // The group box ends at 5 + 130 = 135 across and 5 + 75 = 80 down, so 147 by 92 leaves 12
        // units free on the right and at the bottom.
        m_size = du.Size(147, 92);
    }
    // The children are placed by hand, without a layout that could work out a size, so the
    // constructor's result is returned.
    QSize sizeHint() const override { return m_size; }
    bool HandlesCommand(unsigned nID) const override
    {
        return nID == ID_FILE_PRINT || nID == ID_FILE_PRINT_DIRECT || nID == ID_FILE_PRINT_PREVIEW;
    }

private:
    QSize m_size;
};

// The application's About command, as start-up wires it.
struct AboutCommand : CCmdTarget {
    bool HandlesCommand(unsigned nID) const override { return nID == ID_APP_ABOUT; }
    // The ID can be ignored, since HandlesCommand accepts just one.
    void OnCommand(unsigned) override
    {
        CAboutDlg about;
        about.DoModal();
    }
};

// Replaces any title it is given with the one from the string resources, and refuses to let its
// frame close.
class StandInControlDoc : public CDocument {
public:
    void SetTitle(const QString&) override { CDocument::SetTitle(LoadResString(IDS_CONTROL_TITLE)); }
    bool CanCloseFrame(CMDIChildWnd*) override { return false; }
};
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    CMediaAppState state;
    // The count has to match the number of names in the list.
    state.m_settings.m_nServerCount = 1;
    state.m_settings.m_ppszServers = {"localhost"};

    // Declared before the frame, which is constructed with a reference to it, so that it is also
    // destroyed after the frame.
    CDocManager docManager;
    CMainFrame frame(docManager);
    if (!frame.LoadFrame())
        return 1;
    AboutCommand about;
    frame.SetAppCommandTarget(&about);
    docManager.LoadStdProfileSettings(9);
    // A template takes three factories: for the document, for its child frame and for the view
    // inside that frame. The view factory gets the frame as the parent for the new widget.
    CMultiDocTemplate* pControl = docManager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
        IDR_CONTROLTYPE, [] { return std::make_unique<StandInControlDoc>(); }, [] { return new CChildFrame; },
        [](CDocument*, QWidget* pFrame) { return new StandInConnectionPanel(pFrame); }));
    CMultiDocTemplate* pMatrix = docManager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
        IDR_MATRIXTYPE, [] { return std::make_unique<CMediaMatrixDoc>(); }, [] { return new CMDIChildWnd; },
        [](CDocument*, QWidget* pFrame) -> QWidget* {
            // Construction and Create are separate steps. If Create fails, the view is deleted
            // here and null tells the template that there is none.
            auto* pView = new CViewOf<CMediaMatrixView>;
            if (pView->Create(pFrame))
                return pView;
            delete pView;
            return nullptr;
        }));
    // The control document is opened first, because --control below picks the oldest subwindow.
    // Swapping these two calls would make it activate the matrix.
    pControl->OpenDocumentFile(QString());
    pMatrix->OpenDocumentFile(QString());
    QObject::connect(&frame, &CMainFrame::closed, &app, &QApplication::quit);

    frame.resize(1180, 760);
    frame.move(20, 20);
    // Without an active child the option has no effect.
    if (args.contains("--maximized") && frame.MDIGetActive())
        frame.MDIGetActive()->showMaximized();
    frame.show();

    // subWindowList returns the windows in order of creation by default, so front() is the
    // connection panel's.
    if (args.contains("--control"))
        frame.GetMdiClient()->setActiveSubWindow(frame.GetMdiClient()->subWindowList().front());
    // The timer can fire only once exec runs, when the frame has been shown. The command goes
    // through the frame, so this exercises the routing to AboutCommand as well as the box.
    if (args.contains("--about"))
        QTimer::singleShot(300, &frame, [&frame] { frame.OnCmdMsg(ID_APP_ABOUT); });
    return app.exec();
}
