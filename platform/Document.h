#pragma once
// A document: the data behind the views shown in its MDI child frames. Its
// template owns it, and it is deleted when its last frame goes.
#include "CmdTarget.h"

#include <QString>
#include <vector>

class CMDIChildWnd;
class CMultiDocTemplate;
class QIODevice;
class QWidget;

class CDocument : public CCmdTarget {
public:
    CDocument() = default;
    virtual ~CDocument();
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    const QString& GetTitle() const { return m_strTitle; }
    // Sets the title and shows it in every frame of the document.
    virtual void SetTitle(const QString& strTitle);

    const QString& GetPathName() const { return m_strPathName; }
    // Makes strPathName the document's file, titles the document with the
    // file's name and, with bAddToMRU, puts the file on the recent-file list.
    virtual void SetPathName(const QString& strPathName, bool bAddToMRU = true);

    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

    CMultiDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    // Writes (bStoring) or reads the document's data; nothing by default.
    virtual void Serialize(QIODevice& file, bool bStoring);

    // A new, empty document. True to go on.
    virtual bool OnNewDocument();
    // Reads the file through Serialize. False, after a message, when it cannot be read.
    virtual bool OnOpenDocument(const QString& strPathName);
    // Writes the file through Serialize; the old file stays whole when writing fails.
    // False, after a message, when it cannot be written.
    virtual bool OnSaveDocument(const QString& strPathName);
    // Closes every frame of the document without asking, then deletes the
    // document when its template owns it.
    virtual void OnCloseDocument();
    // Asked by a frame's own close command (close box, system menu, Ctrl+F4);
    // false keeps the frame open. True by default.
    virtual bool CanCloseFrame(CMDIChildWnd* pFrame);

    // File Save: saves to the document's file, or asks for one when it has none.
    bool DoFileSave();
    // Saves to strPathName, asking for a path first when it is empty; with
    // bReplace the saved file becomes the document's file. False when not saved.
    bool DoSave(const QString& strPathName, bool bReplace = true);

    const std::vector<CMDIChildWnd*>& GetFrames() const { return m_frames; }
    // The views of the document, one per frame, in frame order.
    std::vector<QWidget*> GetViews() const;

    // Close, Save and Save As.
    bool HandlesCommand(unsigned nID) const override;
    void OnCommand(unsigned nID) override;

private:
    friend class CMultiDocTemplate;
    friend class CMDIChildWnd;

    void AddFrame(CMDIChildWnd* pFrame);
    void RemoveFrame(CMDIChildWnd* pFrame);
    void UpdateFrameTitles();

    CMultiDocTemplate* m_pDocTemplate = nullptr;
    QString m_strTitle;
    QString m_strPathName;
    bool m_bModified = false;
    bool m_bClosing = false;
    std::vector<CMDIChildWnd*> m_frames;
};
