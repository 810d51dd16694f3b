#pragma once
// A main frame with the two document types of the program, where stand-in
// views take the place of the real panels: each kind allows one view at a
// time, as the panels do, and records what reaches it.
#include "ChildFrame.h"
#include "CommandIds.h"
#include "DocManager.h"
#include "DocTemplate.h"
#include "Document.h"
#include "MainFrame.h"
#include "MediaMatrixDoc.h"
#include "MessageBoxRecorder.h"

#include <QApplication>
#include <QMdiArea>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

// A view that answers the commands it is given and records each one it gets.
class StandInView : public QWidget, public CView {
public:
    StandInView(CDocument* pDocument, QPointer<StandInView>* pSlot, std::set<unsigned> answered, QWidget* pParent)
        : QWidget(pParent), m_pDocument(pDocument), m_pSlot(pSlot), m_answered(std::move(answered))
    {
        setFocusPolicy(Qt::StrongFocus);
        if (m_pSlot != nullptr)
            *m_pSlot = this;
    }
    ~StandInView() override
    {
        // Views may look at their document until they are gone.
        strLastTitle = m_pDocument->GetTitle();
        if (m_pSlot != nullptr && *m_pSlot == this)
            *m_pSlot = nullptr;
    }
    QSize sizeHint() const override { return QSize(320, 180); }
    void OnInitialUpdate() override { ++nInitialUpdates; }
    bool HandlesCommand(unsigned nID) const override { return m_answered.count(nID) != 0; }
    void OnCommand(unsigned nID) override { commands.push_back(nID); }

    int nInitialUpdates = 0;
    std::vector<unsigned> commands;
    static inline QString strLastTitle;

private:
    CDocument* m_pDocument;
    QPointer<StandInView>* m_pSlot;
    std::set<unsigned> m_answered;
};

// Stands in for the connection document: a fixed title, no closing by the frame.
class StandInControlDoc : public CDocument {
public:
    void SetTitle(const QString&) override { CDocument::SetTitle(QStringLiteral("VeltraneMedia Control")); }
    bool CanCloseFrame(CMDIChildWnd*) override { return false; }
};

// What the dialogs of the document manager were asked, and what they answer.
struct DialogScript {
    std::vector<QStringList> typeRequests;
    int nTypeAnswer = -1;
    std::vector<QStringList> openRequests;
    QString strOpenAnswer;
    struct SaveRequest {
        QString strProposed;
        QStringList filters;
        QString strSuffix;
    };
    std::vector<SaveRequest> saveRequests;
    QString strSaveAnswer;

    CDocManager::Dialogs Make()
    {
        CDocManager::Dialogs dialogs;
        dialogs.chooseType = [this](const QStringList& names) {
            typeRequests.push_back(names);
            return nTypeAnswer;
        };
        dialogs.openFileName = [this](const QStringList& filters) {
            openRequests.push_back(filters);
            return strOpenAnswer;
        };
        dialogs.saveFileName = [this](const QString& proposed, const QStringList& filters, const QString& suffix) {
            saveRequests.push_back({proposed, filters, suffix});
            return strSaveAnswer;
        };
        return dialogs;
    }
};

class FrameFixture : public ::testing::Test {
protected:
    // The print commands, which the connection panel answers and the matrix panel does not.
    static std::set<unsigned> ControlCommands() { return {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW}; }

    void SetUp() override
    {
        ASSERT_TRUE(m_settingsDir.isValid());
        // The recent-file list goes to this test's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        m_docManager.SetDialogs(m_dialogs.Make());
        m_pFrame = std::make_unique<CMainFrame>(m_docManager);
        ASSERT_TRUE(m_pFrame->LoadFrame());
        m_docManager.LoadStdProfileSettings(9);
        m_pFrame->resize(900, 640);
        m_pFrame->show();
        QApplication::setActiveWindow(m_pFrame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get()));
    }

    void TearDown() override { m_pFrame.reset(); }

    CMultiDocTemplate* AddControlTemplate(std::set<unsigned> answered = ControlCommands())
    {
        m_pControlTemplate = m_docManager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
            IDR_CONTROLTYPE, [] { return std::make_unique<StandInControlDoc>(); }, [] { return new CChildFrame; },
            OneViewFactory(&m_pControlView, std::move(answered))));
        return m_pControlTemplate;
    }

    CMultiDocTemplate* AddMatrixTemplate()
    {
        m_pMatrixTemplate = m_docManager.AddDocTemplate(std::make_unique<CMultiDocTemplate>(
            IDR_MATRIXTYPE, [] { return std::make_unique<CMediaMatrixDoc>(); }, [] { return new CMDIChildWnd; },
            OneViewFactory(&m_pMatrixView, {})));
        return m_pMatrixTemplate;
    }

    // Both templates, each with its panel open, the matrix panel active.
    void OpenBothPanels()
    {
        AddControlTemplate();
        AddMatrixTemplate();
        ASSERT_NE(m_pControlTemplate->OpenDocumentFile(QString()), nullptr);
        ASSERT_NE(m_pMatrixTemplate->OpenDocumentFile(QString()), nullptr);
    }

    // A view factory that refuses while its kind's one view exists.
    static ViewFactory OneViewFactory(QPointer<StandInView>* pSlot, std::set<unsigned> answered)
    {
        return [pSlot, answered](CDocument* pDocument, QWidget* pFrame) -> QWidget* {
            if (*pSlot != nullptr)
                return nullptr;
            return new StandInView(pDocument, pSlot, answered, pFrame);
        };
    }

    void Activate(QWidget* pView)
    {
        m_pFrame->GetMdiClient()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(pView->parentWidget()));
    }

    size_t ChildCount() const { return m_pFrame->GetMdiClient()->subWindowList().size(); }

    QTemporaryDir m_settingsDir;
    MessageBoxRecorder m_boxes;
    DialogScript m_dialogs;
    CDocManager m_docManager;
    std::unique_ptr<CMainFrame> m_pFrame;
    CMultiDocTemplate* m_pControlTemplate = nullptr;
    CMultiDocTemplate* m_pMatrixTemplate = nullptr;
    QPointer<StandInView> m_pControlView;
    QPointer<StandInView> m_pMatrixView;
};
