/*
 * Keeps the document templates and the recent-file list, and carries out the New, Open and
 * recent-file commands. Each way of opening a file passes through OpenDocumentFile, which first
 * looks for a document already open under that path and otherwise picks one template to load it.
 * The user is asked through the replaceable functions in m_dialogs, where an unset function counts
 * as a cancelled dialog. Changes to the recent-file list are followed by recentFileListChanged.
 */
#include "DocManager.h"

#include "CommandIds.h"
#include "DocTemplate.h"
#include "Document.h"
#include "MDIChildWnd.h"
#include "StringTable.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QMdiArea>
#include <QVBoxLayout>

namespace {
// The tooltip part of a command prompt, e.g. "Open" of "Open an existing document\nOpen".
QString CommandName(unsigned nID)
{
    return LoadResString(nID).section(QLatin1Char('\n'), 1, 1);
}

// Returns the chosen row, which is an index into names, or -1 when cancelled. The widgets are
// created without a parent; adding them to the layout hands them to the dialog, which deletes them
// when it leaves scope.
int RunTypeChooser(const QStringList& names)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(CommandName(ID_FILE_NEW));
    auto* pLabel = new QLabel(LoadResString(IDS_NEW_TYPE_PROMPT));
    auto* pList = new QListWidget;
    pList->addItems(names);
    pList->setCurrentRow(0);
    pLabel->setBuddy(pList);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(pButtons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(pButtons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(pList, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    auto* pLayout = new QVBoxLayout(&dialog);
    pLayout->addWidget(pLabel);
    pLayout->addWidget(pList);
    pLayout->addWidget(pButtons);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    return pList->currentRow();
}
}

CDocManager::CDocManager()
    : m_dialogs(StandardDialogs())
{
}

CDocManager::~CDocManager()
{
    // Runs while the templates still exist, since members are destroyed only after this body.
    CloseAllDocuments();
}

CMultiDocTemplate* CDocManager::AddDocTemplate(std::unique_ptr<CMultiDocTemplate> pTemplate)
{
    pTemplate->m_pDocManager = this;
    m_templates.push_back(std::move(pTemplate));
    // The pointer stays valid as more templates are added: the vector may move its unique_ptrs,
    // but not the templates they own.
    return m_templates.back().get();
}

std::vector<CMultiDocTemplate*> CDocManager::GetTemplates() const
{
    std::vector<CMultiDocTemplate*> templates;
    for (const auto& pTemplate : m_templates)
        templates.push_back(pTemplate.get());
    return templates;
}

void CDocManager::LoadStdProfileSettings(int nMaxMRU)
{
    m_recentFiles = CRecentFileList(nMaxMRU);
    m_recentFiles.ReadList();
    Q_EMIT recentFileListChanged();
}

void CDocManager::AddToRecentFileList(const QString& strPathName)
{
    // A list of size 0 means no recent files are kept, so nothing is written or signalled.
    if (m_recentFiles.GetMaxSize() == 0)
        return;
    m_recentFiles.Add(strPathName);
    m_recentFiles.WriteList();
    Q_EMIT recentFileListChanged();
}

void CDocManager::OnFileNew()
{
    std::vector<CMultiDocTemplate*> offered;
    QStringList names;
    for (const auto& pTemplate : m_templates) {
        const QString strName = pTemplate->GetDocString(CMultiDocTemplate::fileNewName);
        // A template without a "new" name is not offered. Both lists grow together, so a row of
        // names is also an index into offered.
        if (!strName.isEmpty()) {
            offered.push_back(pTemplate.get());
            names.append(strName);
        }
    }
    if (offered.empty())
        return;
    int nChoice = 0;
    if (offered.size() > 1) {
        nChoice = m_dialogs.chooseType ? m_dialogs.chooseType(names) : -1;
        // Covers a cancelled dialog, an unset chooser and an index out of range; a single offered
        // template skips the question.
        if (nChoice < 0 || nChoice >= static_cast<int>(offered.size()))
            return;
    }
    offered[nChoice]->OpenDocumentFile(QString());
}

void CDocManager::OnFileOpen()
{
    if (!m_dialogs.openFileName)
        return;
    const QString strPathName = m_dialogs.openFileName(FileFilters(GetTemplates()));
    if (!strPathName.isEmpty())
        OpenDocumentFile(strPathName);
}

void CDocManager::OnOpenRecentFile(int nIndex)
{
    if (nIndex < 0 || nIndex >= m_recentFiles.GetSize())
        return;
    // A copy, because opening the file can change the list while the path is still needed below.
    const QString strPathName = m_recentFiles[nIndex];
    if (OpenDocumentFile(strPathName) == nullptr && !QFileInfo::exists(strPathName)) {
        // Only a file that is gone leaves the list; a refused window is no reason to forget it.
        const int nNow = m_recentFiles.GetSize();
        // The entry is looked up again by its path, as nIndex may no longer point at it after the
        // attempt to open.
        for (int i = 0; i < nNow; ++i) {
            if (m_recentFiles[i] == strPathName) {
                m_recentFiles.Remove(i);
                break;
            }
        }
        m_recentFiles.WriteList();
        Q_EMIT recentFileListChanged();
    }
}

CDocument* CDocManager::OpenDocumentFile(const QString& strPathName)
{
    if (strPathName.isEmpty() || m_templates.empty())
        return nullptr;
    // Gives the path one absolute form, so that "/a/x/../b" and "/a/b" find the same open
    // document. The comparison below is exact, and symbolic links are not resolved.
    const QString strPath = QDir::cleanPath(QFileInfo(strPathName).absoluteFilePath());
    for (const auto& pTemplate : m_templates) {
        for (CDocument* pDocument : pTemplate->GetDocuments()) {
            if (pDocument->GetPathName() == strPath) {
                // The file is already open: its first window comes to the front and no second
                // document is made. Without a window or an MDI area the document is still
                // returned.
                if (!pDocument->GetFrames().empty() && m_pMdiArea)
                    m_pMdiArea->setActiveSubWindow(pDocument->GetFrames().front());
                return pDocument;
            }
        }
    }
    // The template of the file's type; a file of no known type goes to the
    // first template that opens files at all.
    CMultiDocTemplate* pBest = nullptr;
    for (const auto& pTemplate : m_templates) {
        // The first match wins, so the order of AddDocTemplate calls decides between templates
        // that accept the same type.
        if (pTemplate->MatchesFileType(strPath)) {
            pBest = pTemplate.get();
            break;
        }
    }
    for (auto it = m_templates.begin(); pBest == nullptr && it != m_templates.end(); ++it) {
        if (!(*it)->GetDocString(CMultiDocTemplate::filterExt).isEmpty())
            pBest = it->get();
    }
    // Last resort when no template has a file extension; front() is valid because an empty list
    // returned at the top.
    if (pBest == nullptr)
        pBest = m_templates.front().get();
    return pBest->OpenDocumentFile(strPath);
}

void CDocManager::CloseAllDocuments()
{
    for (const auto& pTemplate : m_templates) {
        // Closing a document alters the template's list, so the list is fetched anew after each
        // one instead of being iterated. The loop ends only if OnCloseDocument takes its document
        // off that list.
        for (std::vector<CDocument*> documents = pTemplate->GetDocuments(); !documents.empty();
             documents = pTemplate->GetDocuments())
            documents.back()->OnCloseDocument();
    }
}

// Returns an empty string when the user cancels. A document that already has a path proposes it
// unchanged; only a title is cleaned and given the extension, so "a/b: c" with ".txt" becomes "ab
// c.txt".
QString CDocManager::PromptSaveFileName(const CDocument& document) const
{
    if (!m_dialogs.saveFileName)
        return QString();
    CMultiDocTemplate* pTemplate = document.GetDocTemplate();
    const QString strExt = pTemplate ? pTemplate->GetDocString(CMultiDocTemplate::filterExt) : QString();
    QString strProposed = document.GetPathName();
    if (strProposed.isEmpty()) {
        // The title without characters that cannot stand in a file name.
        strProposed = document.GetTitle();
        strProposed.remove(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")));
        if (!strExt.isEmpty() && !strProposed.endsWith(strExt, Qt::CaseInsensitive))
            strProposed += strExt;
    }
    std::vector<CMultiDocTemplate*> templates;
    if (pTemplate != nullptr)
        templates.push_back(pTemplate);
    QString strSuffix = strExt;
    // The template's extension carries its dot, as the file filters need, while the dialog is
    // handed the bare suffix: ".txt" becomes "txt".
    if (strSuffix.startsWith(QLatin1Char('.')))
        strSuffix.remove(0, 1);
    return m_dialogs.saveFileName(strProposed, FileFilters(templates), strSuffix);
}

CDocManager::Dialogs CDocManager::StandardDialogs()
{
    Dialogs dialogs;
    dialogs.chooseType = RunTypeChooser;
    dialogs.openFileName = [](const QStringList& filters) {
        // Qt expects the filters in one string separated by ";;" and returns an empty string on
        // cancel, which OnFileOpen takes as nothing to do.
        return QFileDialog::getOpenFileName(QApplication::activeWindow(), CommandName(ID_FILE_OPEN), QString(),
                                            filters.join(QStringLiteral(";;")));
    };
    dialogs.saveFileName = [](const QString& proposed, const QStringList& filters, const QString& defaultSuffix) {
        // A dialog object is used because the static getSaveFileName has no parameter for a
        // default suffix, which completes a name typed without one.
        QFileDialog dialog(QApplication::activeWindow(), CommandName(ID_FILE_SAVE_AS));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.selectFile(proposed);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().front();
    };
    return dialogs;
}

bool CDocManager::HandlesCommand(unsigned nID) const
{
    if (nID == ID_FILE_NEW || nID == ID_FILE_OPEN)
        return true;
    // A recent-file id is answered only while an entry stands behind it: with three entries, 57616
    // to 57618 are handled and the rest show as disabled.
    return nID >= ID_FILE_MRU_FIRST && nID <= ID_FILE_MRU_LAST &&
           static_cast<int>(nID - ID_FILE_MRU_FIRST) < m_recentFiles.GetSize();
}

void CDocManager::OnCommand(unsigned nID)
{
    if (nID == ID_FILE_NEW)
        OnFileNew();
    else if (nID == ID_FILE_OPEN)
        OnFileOpen();
    else if (nID >= ID_FILE_MRU_FIRST && nID <= ID_FILE_MRU_LAST)
        OnOpenRecentFile(static_cast<int>(nID - ID_FILE_MRU_FIRST));
}

QStringList CDocManager::FileFilters(const std::vector<CMultiDocTemplate*>& templates) const
{
    QStringList filters;
    for (CMultiDocTemplate* pTemplate : templates) {
        QString strName = pTemplate->GetDocString(CMultiDocTemplate::filterName);
        const QString strExt = pTemplate->GetDocString(CMultiDocTemplate::filterExt);
        // A filter needs both a name and an extension; a template lacking either adds none.
        if (strName.isEmpty() || strExt.isEmpty())
            continue;
        // A name that already holds a parenthesis is taken to include its pattern; otherwise
        // "Text" with ".txt" becomes "Text (*.txt)".
        if (!strName.contains(QLatin1Char('(')))
            strName += QStringLiteral(" (*%1)").arg(strExt);
        filters.append(strName);
    }
    // Added last, so the templates' own types come first, and the list is never empty even without
    // templates.
    filters.append(LoadResString(IDS_ALL_FILES_FILTER));
    return filters;
}
