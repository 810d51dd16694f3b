// Documents in the main frame: closing, File New, Open, Save, Save As, titles
// and the one-view rule.
#include "FrameFixture.h"

#include <QFile>
#include <QMenu>
#include <QSignalSpy>

namespace {
// The frame is the view's direct parent. A null view, or one whose parent is not an MDI subwindow,
// gives null, which callers assert on or would crash on.
QMdiSubWindow* FrameOf(QWidget* pView)
{
    return pView != nullptr ? qobject_cast<QMdiSubWindow*>(pView->parentWidget()) : nullptr;
}

// Replaces whatever the file held. A failed assertion here returns from this helper only; the
// calling test is marked failed but runs on.
void WriteFile(const QString& strPath, const QByteArray& data)
{
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The marker keeps a file that cannot be opened apart from an empty one, which the save test
// expects as a result.
QByteArray ReadFile(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A template whose documents and frames close normally and allow any number of views.
std::unique_ptr<CMultiDocTemplate> PlainTemplate()
{
    // It borrows the connection type's resource, so its documents are named Veltro1 and so on,
    // while document, frame and view are plain ones without the panels' restrictions.
    return std::make_unique<CMultiDocTemplate>(
        IDR_CONTROLTYPE, [] { return std::make_unique<CDocument>(); }, [] { return new CMDIChildWnd; },
        [](CDocument*, QWidget* pFrame) { return new QWidget(pFrame); });
}
}

class DocumentsTest : public FrameFixture {};

TEST_F(DocumentsTest, MatrixPanelIgnoresItsOwnCloseButFileCloseClosesIt)
{
    OpenBothPanels();
    // A QPointer turns null when the frame is destroyed, so the checks below tell a deleted window
    // from one that is merely hidden.
    QPointer<QMdiSubWindow> pFrame = FrameOf(m_pMatrixView);
    ASSERT_NE(pFrame, nullptr);

    EXPECT_FALSE(pFrame->close()) << "close box and system menu";
    m_pMatrixView->setFocus();
    QTest::keyClick(m_pMatrixView, Qt::Key_F4, Qt::ControlModifier);
    // Deletions put off with deleteLater wait for the event loop. Carrying them out now makes a
    // close that was wrongly accepted show up as a null frame.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(pFrame, nullptr);
    EXPECT_FALSE(pFrame->isHidden());

    // No deferred deletions are flushed after this: the command itself must have destroyed the
    // frame, view and document by the time it returns.
    m_pFrame->OnCmdMsg(ID_FILE_CLOSE);
    EXPECT_EQ(pFrame, nullptr);
    EXPECT_EQ(m_pMatrixView, nullptr);
    EXPECT_TRUE(m_pMatrixTemplate->GetDocuments().empty());
    EXPECT_NE(m_pControlView, nullptr) << "the other panel stays";

    // File New with the matrix type opens a new panel.
    m_dialogs.nTypeAnswer = 1;
    m_pFrame->OnCmdMsg(ID_FILE_NEW);
    ASSERT_NE(m_pMatrixView, nullptr);
    EXPECT_EQ(m_pFrame->GetActiveDocument()->GetTitle(), "VeltraneMedia Setup");
}

TEST_F(DocumentsTest, OwnCloseOfAnOrdinaryDocumentClosesIt)
{
    // The same keys on a document that allows it: the refusal above is the document's.
    CMultiDocTemplate* pTemplate = m_docManager.AddDocTemplate(PlainTemplate());
    // An empty path asks for a new document instead of one read from a file.
    CDocument* pDocument = pTemplate->OpenDocumentFile(QString());
    ASSERT_NE(pDocument, nullptr);
    QPointer<QMdiSubWindow> pFrame = pDocument->GetFrames().front();
    // Close is expected as the last entry of the system menu; the test identifies it by its status
    // text.
    QAction* pClose = pFrame->systemMenu()->actions().back();
    EXPECT_EQ(pClose->statusTip(), "Close the active window and prompts to save the documents");
    pFrame->widget()->setFocus();
    QTest::keyClick(pFrame->widget(), Qt::Key_F4, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pFrame, nullptr);
    EXPECT_TRUE(pTemplate->GetDocuments().empty()) << "its last frame gone, the document goes";
}

TEST_F(DocumentsTest, ExitClosesTheMainWindowAndEveryDocument)
{
    OpenBothPanels();
    QSignalSpy closed(m_pFrame.get(), &CMainFrame::closed);
    EXPECT_TRUE(m_pFrame->OnCmdMsg(ID_APP_EXIT));
    EXPECT_FALSE(m_pFrame->isVisible());
    // Counted exactly, so a second signal while the documents are being torn down would fail the
    // test.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(m_pControlView, nullptr);
    // The matrix panel goes too, although it refuses its own close box: leaving the program is not
    // subject to that refusal.
    EXPECT_EQ(m_pMatrixView, nullptr);
    EXPECT_TRUE(m_pControlTemplate->GetDocuments().empty());
    EXPECT_TRUE(m_pMatrixTemplate->GetDocuments().empty());
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(DocumentsTest, FileNewAsksForTheTypeOnlyWhenThereAreSeveral)
{
    AddMatrixTemplate();
    m_pFrame->OnCmdMsg(ID_FILE_NEW);
    EXPECT_TRUE(m_dialogs.typeRequests.empty()) << "one type: no question";
    EXPECT_NE(m_pMatrixView, nullptr);
    // Closing the panel opened above lets the child count after the cancelled question be compared
    // with zero.
    m_docManager.CloseAllDocuments();

    AddControlTemplate();
    // A negative answer stands for cancelling the type question; other answers are indexes into
    // the list of types offered.
    m_dialogs.nTypeAnswer = -1;
    m_pFrame->OnCmdMsg(ID_FILE_NEW);
    ASSERT_EQ(m_dialogs.typeRequests.size(), 1u);
    EXPECT_EQ(m_dialogs.typeRequests[0], (QStringList{"MediaM", "Veltro"})) << "in the order they were added";
    EXPECT_EQ(ChildCount(), 0u) << "cancelled";

    // The matrix template was added first here, so index 1 is the connection type. In the tests
    // that open both panels, index 1 is the matrix type.
    m_dialogs.nTypeAnswer = 1;
    m_pFrame->OnCmdMsg(ID_FILE_NEW);
    EXPECT_NE(m_pControlView, nullptr);
    EXPECT_EQ(m_pControlView->nInitialUpdates, 1);
    EXPECT_EQ(m_pFrame->GetMenuResource(), 129u);
}

TEST_F(DocumentsTest, ASecondPanelIsRefusedAndNoWindowOpens)
{
    OpenBothPanels();
    // Kept to compare with the view after the refusal: a panel that was closed and replaced would
    // still give the right counts but not the same pointer.
    QPointer<StandInView> pFirst = m_pMatrixView;

    // File New with the matrix type: the document cannot get its view.
    m_dialogs.nTypeAnswer = 1;
    m_pFrame->OnCmdMsg(ID_FILE_NEW);
    EXPECT_EQ(ChildCount(), 2u);
    EXPECT_EQ(m_pMatrixTemplate->GetDocuments().size(), 1u) << "the refused document is gone";
    EXPECT_EQ(m_boxes.texts, std::vector<std::string>{"The document could not be created."});
    EXPECT_EQ(m_pMatrixView, pFirst) << "the existing panel is unaffected";

    // New Window on either panel's document: no second window, no message.
    m_boxes.texts.clear();
    for (QWidget* pView : {static_cast<QWidget*>(m_pControlView), static_cast<QWidget*>(m_pMatrixView)}) {
        // New Window works on the active document, so each panel has to be brought to the front
        // before the command is sent.
        Activate(pView);
        EXPECT_TRUE(m_pFrame->OnCmdMsg(ID_WINDOW_NEW));
        EXPECT_EQ(ChildCount(), 2u);
    }
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(DocumentsTest, NewWindowOpensASecondViewWhereTheViewAllowsIt)
{
    CMultiDocTemplate* pTemplate = m_docManager.AddDocTemplate(PlainTemplate());
    CDocument* pDocument = pTemplate->OpenDocumentFile(QString());
    ASSERT_NE(pDocument, nullptr);
    EXPECT_EQ(pDocument->GetTitle(), "Veltro1") << "a new document is named after its type";
    // The template's document is the active one after opening. A second frame makes both titles
    // carry a number, the first one's included.
    m_pFrame->OnCmdMsg(ID_WINDOW_NEW);
    ASSERT_EQ(pDocument->GetFrames().size(), 2u);
    EXPECT_EQ(pDocument->GetFrames()[0]->windowTitle(), "Veltro1:1");
    EXPECT_EQ(pDocument->GetFrames()[1]->windowTitle(), "Veltro1:2");

    // Closing one window leaves the document with the other.
    delete pDocument->GetFrames()[1];
    // Destroying the frame is enough to take it off the document's list. The document ends only
    // with its last frame, and the remaining title drops its number.
    ASSERT_EQ(pTemplate->GetDocuments().size(), 1u);
    EXPECT_EQ(pDocument->GetFrames()[0]->windowTitle(), "Veltro1");
}

TEST_F(DocumentsTest, MatrixDocumentKeepsItsTitle)
{
    AddMatrixTemplate();
    CDocument* pDocument = m_pMatrixTemplate->OpenDocumentFile(QString());
    ASSERT_NE(pDocument, nullptr);
    EXPECT_EQ(pDocument->GetTitle(), "VeltraneMedia Setup") << "not the proposed MediaMatrixView1";
    // The call is accepted but has no effect on this document, so the frame and main window titles
    // checked next stay the same as well.
    pDocument->SetTitle("anything");
    EXPECT_EQ(pDocument->GetTitle(), "VeltraneMedia Setup");
    EXPECT_EQ(FrameOf(m_pMatrixView)->windowTitle(), "VeltraneMedia Setup");
    EXPECT_EQ(m_pFrame->windowTitle(), "VeltraneMedia - VeltraneMedia Setup");

    m_docManager.CloseAllDocuments();
    EXPECT_EQ(m_pFrame->windowTitle(), "VeltraneMedia");
}

TEST_F(DocumentsTest, OpenUsesTheTemplatesFiltersAndTheFilesType)
{
    OpenBothPanels();
    QTemporaryDir dir;
    const QString strPath = dir.filePath("setup.med");
    WriteFile(strPath, "whatever is in it");

    m_dialogs.strOpenAnswer = strPath;
    m_pFrame->OnCmdMsg(ID_FILE_OPEN);
    ASSERT_EQ(m_dialogs.openRequests.size(), 1u);
    EXPECT_EQ(m_dialogs.openRequests[0], (QStringList{"MediaM Files (*.med)", "All Files (*)"}))
        << "the connection type has no file filter";
    EXPECT_EQ(m_pMatrixTemplate->GetDocuments().size(), 1u) << "none while a matrix panel exists";
    // The one message comes from the refused second matrix panel; the file itself is readable.
    EXPECT_EQ(m_boxes.texts.size(), 1u);

    m_docManager.CloseAllDocuments();
    // The dialog still answers with the same path, so the only difference from the first attempt
    // is that no matrix panel is open.
    m_pFrame->OnCmdMsg(ID_FILE_OPEN);
    ASSERT_NE(m_pMatrixView, nullptr) << "a .med file opens a matrix panel";
    CDocument* pDocument = m_pFrame->GetActiveDocument();
    EXPECT_EQ(pDocument->GetPathName(), strPath);
    EXPECT_EQ(pDocument->GetTitle(), "VeltraneMedia Setup");
    EXPECT_EQ(ReadFile(strPath), "whatever is in it") << "opening reads, never writes";
    EXPECT_EQ(m_docManager.GetRecentFileList()[0], strPath);

    // The same file again: its window comes forward, nothing new opens.
    m_pFrame->OnCmdMsg(ID_FILE_OPEN);
    // The one-view rule alone would also keep the count at one, by refusing a second document;
    // here the path already belongs to an open document.
    EXPECT_EQ(m_pMatrixTemplate->GetDocuments().size(), 1u);
}

TEST_F(DocumentsTest, OpeningAFileThatCannotBeReadOpensNothing)
{
    AddMatrixTemplate();
    QTemporaryDir dir;
    // The folder is new and empty, so the path is valid but nothing exists there.
    m_dialogs.strOpenAnswer = dir.filePath("missing.med");
    m_pFrame->OnCmdMsg(ID_FILE_OPEN);
    EXPECT_EQ(ChildCount(), 0u);
    EXPECT_TRUE(m_pMatrixTemplate->GetDocuments().empty());
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_NE(m_boxes.texts[0].find("missing.med could not be opened"), std::string::npos) << m_boxes.texts[0];
    // A path enters the recent list only once its file has been opened, so the failed attempt
    // leaves no entry.
    EXPECT_EQ(m_docManager.GetRecentFileList().GetSize(), 0);
}

TEST_F(DocumentsTest, SaveWritesAnEmptyFileAndSaveAsAsksAgain)
{
    AddMatrixTemplate();
    CDocument* pDocument = m_pMatrixTemplate->OpenDocumentFile(QString());
    ASSERT_NE(pDocument, nullptr);
    QTemporaryDir dir;
    const QString strPath = dir.filePath("saved.med");
    // Content put there in advance shows whether a save touched the file: it must survive the
    // cancelled save and be gone after the real one.
    WriteFile(strPath, "old content");

    // Cancelled: nothing is written.
    m_pFrame->OnCmdMsg(ID_FILE_SAVE);
    // A document without a path is asked for one even on a plain Save. No answer has been set yet,
    // which counts as cancelling.
    ASSERT_EQ(m_dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(m_dialogs.saveRequests[0].strProposed, "VeltraneMedia Setup.med");
    EXPECT_EQ(m_dialogs.saveRequests[0].filters, (QStringList{"MediaM Files (*.med)", "All Files (*)"}));
    EXPECT_EQ(m_dialogs.saveRequests[0].strSuffix, "med");
    EXPECT_EQ(ReadFile(strPath), "old content");

    m_dialogs.strSaveAnswer = strPath;
    m_pFrame->OnCmdMsg(ID_FILE_SAVE);
    // An empty result means that the file exists and was truncated, since a missing one would read
    // as the marker text.
    EXPECT_EQ(ReadFile(strPath), "") << "the matrix document writes no content";
    EXPECT_EQ(pDocument->GetPathName(), strPath);
    EXPECT_EQ(pDocument->GetTitle(), "VeltraneMedia Setup");
    EXPECT_EQ(m_docManager.GetRecentFileList()[0], strPath);

    // Save again goes to the same file without asking; Save As asks, proposing that file.
    WriteFile(strPath, "changed behind our back");
    m_pFrame->OnCmdMsg(ID_FILE_SAVE);
    // Still two, the cancelled request and the answered one: the document now has a path, so this
    // save did not ask.
    EXPECT_EQ(m_dialogs.saveRequests.size(), 2u);
    EXPECT_EQ(ReadFile(strPath), "");
    const QString strOther = dir.filePath("other.med");
    m_dialogs.strSaveAnswer = strOther;
    m_pFrame->OnCmdMsg(ID_FILE_SAVE_AS);
    ASSERT_EQ(m_dialogs.saveRequests.size(), 3u);
    EXPECT_EQ(m_dialogs.saveRequests[2].strProposed, strPath);
    EXPECT_TRUE(QFile::exists(strOther));
    EXPECT_EQ(pDocument->GetPathName(), strOther);
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(DocumentsTest, SaveThatCannotWriteKeepsTheDocumentAsItWas)
{
    AddControlTemplate();
    CDocument* pDocument = m_pControlTemplate->OpenDocumentFile(QString());
    ASSERT_NE(pDocument, nullptr);
    QTemporaryDir dir;
    // The parent folder does not exist, so the file cannot be created whatever rights the user
    // running the test has.
    m_dialogs.strSaveAnswer = dir.filePath("no-such-folder/control");
    m_pFrame->OnCmdMsg(ID_FILE_SAVE_AS);
    ASSERT_EQ(m_dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(m_dialogs.saveRequests[0].filters, QStringList{"All Files (*)"}) << "no filter of its own";
    EXPECT_EQ(m_dialogs.saveRequests[0].strSuffix, "");
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_NE(m_boxes.texts[0].find("could not be saved"), std::string::npos) << m_boxes.texts[0];
    // The chosen path is taken over only after a successful write. Otherwise the next plain Save
    // would go to the failed path without asking.
    EXPECT_TRUE(pDocument->GetPathName().isEmpty());
    EXPECT_EQ(m_docManager.GetRecentFileList().GetSize(), 0);
}
