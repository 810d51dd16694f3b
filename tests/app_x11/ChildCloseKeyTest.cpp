// Ctrl+F4 closes a child window on a real display too, where the desktop
// theme binds the child's Close to a key of its own.
#include "DocManager.h"
#include "DocTemplate.h"
#include "Document.h"
#include "MDIChildWnd.h"
#include "MainFrame.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

TEST(ChildCloseKey, CtrlF4ClosesAChildWindow)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display";
    // Set before the frame is made, since setPath() does not affect QSettings objects that already
    // exist.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    CDocManager manager;
    CMainFrame frame(manager);
    ASSERT_TRUE(frame.LoadFrame());
    CMultiDocTemplate* pTemplate = manager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
        IDR_CONTROLTYPE, [] { return std::make_unique<CDocument>(); }, [] { return new CMDIChildWnd; },
        [](CDocument*, QWidget* pFrame) { return new QWidget(pFrame); }));
    CDocument* pDocument = pTemplate->OpenDocumentFile(QString());
    ASSERT_NE(pDocument, nullptr);
    frame.resize(640, 400);
    frame.show();
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));

    // The QPointer turns null when the child is destroyed, which is how the wait below sees the
    // close.
    QPointer<CMDIChildWnd> pChild = pDocument->GetFrames().front();
    QWidget* pView = pChild->widget();
    // The key goes to the view inside the child, so the shortcut must work from a focused
    // descendant.
    pView->setFocus();
    QTest::keyClick(pView, Qt::Key_F4, Qt::ControlModifier);
    // The wait runs the event loop, which a deferred deletion of the child would need.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pChild.isNull(); }));
    // Closing the frame must also take the document out of its template, so pDocument is not to be
    // used from here on.
    EXPECT_TRUE(pTemplate->GetDocuments().empty());
}
