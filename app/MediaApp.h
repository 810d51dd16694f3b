#pragma once
// The application object: holds the state that the whole program shares,
// builds the program at start-up and takes it down at shutdown.
#include "Automation.h"
#include "CmdTarget.h"
#include "CommandLine.h"
#include "DocManager.h"
#include "LastChanceSave.h"
#include "MediaAppState.h"
#include "ShutdownSignals.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <memory>

class CHealthMonitor;
class CMainFrame;
class CMediaPlayerDlg;
class CMprisPlayer;
class CMultiDocTemplate;
class CSyncSession;

class CMediaApp : public QObject, public CMediaAppState, public CCmdTarget {
    Q_OBJECT
public:
    // Automation goes to bus; a bus that is not connected means none.
    explicit CMediaApp(QDBusConnection bus = QDBusConnection::sessionBus());
    ~CMediaApp() override;

    // InitInstance, the event loop while it returned true, then ExitInstance.
    // arguments: the command line without the program name.
    int Run(const QStringList& arguments);

    // Builds the program: main window, settings, templates, the two panels,
    // the player window, automation. False ends the program at once.
    bool InitInstance(const QStringList& arguments);
    // Writes the settings back (only when start-up read them, and unless the
    // lost display already made the program write them) and closes the
    // server connection silently. Runs once; later calls only answer the code.
    int ExitInstance();
    // The About box, modal.
    void OnAbout();
    // View > Show Settings...: the dialog, and on OK what it changed applied
    // where the program can and told in the status bar.
    void OnShowSettings();
    // The connection's health, sampled while the program runs; null before
    // start-up made the main window.
    CHealthMonitor* GetHealthMonitor() const { return m_pHealth.get(); }

    // The application's own commands: About, and View > Trackers.
    bool HandlesCommand(unsigned nID) const override;
    void OnCommand(unsigned nID) override;
    int CommandCheck(unsigned nID) const override;

    CMainFrame* GetMainWnd() const { return m_pMainWnd.get(); }
    CDocManager& GetDocManager() { return m_docManager; }
    const CCommandLineInfo& GetCommandLine() const { return m_cmdInfo; }

    CMultiDocTemplate* m_pControlTemplate = nullptr;
    CMultiDocTemplate* m_pMatrixTemplate = nullptr;
    // Where a normal start writes the automation activation file.
    QString m_strServiceDirectory = CAutomationServer::DefaultServiceDirectory();

protected:
    // The main window object, not yet loaded.
    virtual std::unique_ptr<CMainFrame> CreateMainFrame();
    // Makes the player window's window; false when it cannot be made.
    virtual bool CreatePlayerWindow(CMediaPlayerDlg& dialog);
    // The session is ending: what start-up read is written now, as the
    // session may end the program without further notice.
    void OnCommitData();

private:
    void AddTemplates();
    // The connection panel's status messages go to the main window's message pane.
    void FollowControlPanel();
    void ShowStatusMessage(const QString& strText);
    // The stale alarm's text in the message pane, or (empty) the panel's again.
    void ShowAlarm(const QString& strText);
    // The health indicator in the status bar, and its monitor started.
    void StartHealthMonitor();
    // The main window's title, menu bar and toolbar, in desktop pixels.
    QRect MainBarsRect() const;
    // Publishes the open connection document for automation clients, with
    // its remote control, when none is published.
    void PublishControlDocument();
    // The last save of the run, once: from ExitInstance, or from the lost
    // display's way out (bWidgets false: no window may be touched then).
    void FinalSave(bool bWidgets);
    // Writes the settings; the first failure of the run is told on stderr
    // and, with bWidgets, in the status bar, naming the file and the reason.
    void SaveSettings(bool bWidgets);
    // The first time only: the settings cannot be saved, for strReason.
    void TellSaveFailure(const std::string& strReason, bool bWidgets);
    // A connection made from the connection panel is the one to remember.
    void RememberServer(const QString& strServer, int nPort);
    // Synchronised playback and the crop, as the settings ask.
    void StartSyncSession();

    // Declared before the main window, which refers to it to its end.
    CDocManager m_docManager;
    CAutomationServer m_templateServer;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CMediaPlayerDlg> m_pPlayerWindow;  // m_pPlayerDlg points to it while it exists
    std::unique_ptr<CSyncSession> m_pSyncSession;      // on the player window; goes before it
    std::unique_ptr<CMprisPlayer> m_pMpris;            // the player window on the bus, after it
    std::unique_ptr<CHealthMonitor> m_pHealth;
    CShutdownSignals m_shutdownSignals;
    CCommandLineInfo m_cmdInfo;
    bool m_bSettingsLoaded = false;
    std::unique_ptr<CLastChanceSave> m_pLastChanceSave;
    bool m_bFinalSaveDone = false;
    bool m_bSaveFailureTold = false;
    bool m_bExited = false;
    int m_nExitCode = 0;
    QString m_strAudioNotice;  // the player has no sound output, when not empty
};
