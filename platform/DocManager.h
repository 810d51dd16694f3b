#pragma once
// The application's document handling: the templates, File New (with a type
// chooser when there are several types), File Open, the recent-file list, and
// the dialogs these show, which tests replace.
#include "CmdTarget.h"
#include "RecentFileList.h"

#include <QMdiArea>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class CDocument;
class CMultiDocTemplate;


class CDocManager : public QObject, public CCmdTarget {
    Q_OBJECT
public:
    struct Dialogs {
        // The index of the chosen name, or -1 when cancelled.
        std::function<int(const QStringList& names)> chooseType;
        // The file to open, or empty when cancelled. filters are in Qt's form.
        std::function<QString(const QStringList& filters)> openFileName;
        // The file to save to, or empty when cancelled. defaultSuffix has no dot.
        std::function<QString(const QString& proposed, const QStringList& filters, const QString& defaultSuffix)>
            saveFileName;
    };

    CDocManager();
    // Closes every document.
    ~CDocManager() override;

    // Takes the template and answers it.
    CMultiDocTemplate* AddDocTemplate(std::unique_ptr<CMultiDocTemplate> pTemplate);
    std::vector<CMultiDocTemplate*> GetTemplates() const;

    // Where the templates' frames are placed.
    void SetMdiArea(QMdiArea* pArea) { m_pMdiArea = pArea; }
    QMdiArea* GetMdiArea() const { return m_pMdiArea; }

    // Reads the recent-file list from the settings, keeping up to nMaxMRU entries.
    void LoadStdProfileSettings(int nMaxMRU);
    const CRecentFileList& GetRecentFileList() const { return m_recentFiles; }
    // Puts the file first on the recent-file list and stores the list at once.
    void AddToRecentFileList(const QString& strPathName);

    // File New: the type is asked when more than one template offers a name.
    void OnFileNew();
    // File Open: asks for a file with every template's filter.
    void OnFileOpen();
    // Opens entry nIndex of the recent-file list; an entry whose file is gone is removed.
    void OnOpenRecentFile(int nIndex);
    // Opens strPathName with the template of its type; a file already open
    // only activates its window. Null when nothing was opened.
    CDocument* OpenDocumentFile(const QString& strPathName);
    // Closes every document of every template, without asking.
    void CloseAllDocuments();

    // Asks where to save pDocument, proposing its file or title and its template's filter.
    QString PromptSaveFileName(const CDocument& document) const;

    void SetDialogs(Dialogs dialogs) { m_dialogs = std::move(dialogs); }
    // The real dialogs: a type list, QFileDialog for open and save.
    static Dialogs StandardDialogs();

    // New, Open and the recent-file entries.
    bool HandlesCommand(unsigned nID) const override;
    void OnCommand(unsigned nID) override;

Q_SIGNALS:
    void recentFileListChanged();
    void documentsChanged();

private:
    friend class CMultiDocTemplate;
    void OnDocumentsChanged() { Q_EMIT documentsChanged(); }
    QStringList FileFilters(const std::vector<CMultiDocTemplate*>& templates) const;

    std::vector<std::unique_ptr<CMultiDocTemplate>> m_templates;
    QPointer<QMdiArea> m_pMdiArea;
    CRecentFileList m_recentFiles{0};
    Dialogs m_dialogs;
};
