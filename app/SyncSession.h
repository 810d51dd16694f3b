#pragma once
// Synchronised playback for this run, as the settings ask: nothing when
// SyncRole is absent, else the leader or the follower of sync/ on the player
// window, with its status in the main window's status bar, the event log
// and the automation status. Also carries PlayerCrop onto the player.
#include "SyncConfig.h"
#include "SyncedPlayer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class CMediaAppState;
class CMediaPlayerDlg;
class CSyncFollower;
class CSyncLeader;
class QLabel;
class QStatusBar;

// The player window as synchronised playback sees it.
class CSyncedPlayerWindow : public CSyncedPlayer {
public:
    explicit CSyncedPlayerWindow(CMediaPlayerDlg& window) : m_window(window) {}

    std::vector<std::string> FileList() const override;
    int CurrentFile() const override;
    void StartFile(int i) override;
    bool IsReady() const override;
    bool IsPlaying() const override;
    bool IsPausedSettled() const override;
    std::optional<int64_t> Position() const override;
    double Rate() const override;
    void SetRate(double dRate) override;
    void SetRateAt(double dRate, GstClockTime nClockTime) override;
    void PlayAt(int64_t nPosition, double dRate, GstClockTime nClockTime) override;
    void PauseAt(int64_t nPosition) override;
    void UseClock(GstClock* pClock) override;
    // Rates the window's rows ask go to fn (null: to the player, as ever).
    void RouteRates(std::function<void(double)> fn);

private:
    CMediaPlayerDlg& m_window;
};

class CSyncSession : public QObject {
    Q_OBJECT
public:
    // Reads the keys of state's settings; errors in them are logged, and a
    // role that cannot be read plays alone.
    CSyncSession(CMediaAppState& state, CMediaPlayerDlg& window, QObject* pParent = nullptr);
    ~CSyncSession() override;

    SyncRole Role() const { return m_eRole; }
    CSyncLeader* Leader() const { return m_pLeader.get(); }
    CSyncFollower* Follower() const { return m_pFollower.get(); }
    // Shows the status in a pane of its own; nothing while alone by the settings.
    void ShowIn(QStatusBar* pStatusBar);

private:
    void OnStatus(const QString& strText);

    CMediaAppState& m_state;
    CSyncedPlayerWindow m_player;
    SyncRole m_eRole = SyncRole::Alone;
    std::unique_ptr<CSyncLeader> m_pLeader;
    std::unique_ptr<CSyncFollower> m_pFollower;
    QPointer<QLabel> m_pPane;
};
