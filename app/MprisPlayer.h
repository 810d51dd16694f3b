#pragma once
// The player window as the desktop's media controls see it: MPRIS 2's
// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player on
// /org/mpris/MediaPlayer2 (adaptors generated from the XML files beside this
// one; they only forward here).
//
// Remote calls act as the user's rows do, so the trace shows them as the
// player calls they make: Next and Previous are the File row choosing the
// next or previous file of the list, Rate is the Rate row, Volume the Volume
// row. A row driven by a tracker sets its property again with its next
// report. Play and Pause are the control's Play and pause; Stop loads the
// file again, paused at its start, and reads "Stopped" until Play.
//
// Volume: MPRIS's linear level is the player's gain, 10^(V/2000) for V in
// hundredths of a decibel (-10000, silent, reads 0). A level set becomes
// V = 2000 * log10(level) rounded, -10000 for 0 or less, 0 for 1 or more.
// Mute does not change it.
//
// PropertiesChanged carries what changed since the last one, at most ten a
// second, after the player window's change signals; Position is read on
// demand, and Seeked marks the jumps when a file starts again.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class CMediaPlayerDlg;

class CMprisPlayer : public QObject, protected QDBusContext {
    Q_OBJECT
    // org.mpris.MediaPlayer2
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
    // org.mpris.MediaPlayer2.Player
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ MinimumRate)
    Q_PROPERTY(double MaximumRate READ MaximumRate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.veltrane_media";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
    static constexpr const char* kErrorNotSupported = "org.mpris.MediaPlayer2.veltrane_media.Error.NotSupported";

    // Follows player, which may go before this object does; adds both adaptors.
    explicit CMprisPlayer(CMediaPlayerDlg& player, QObject* pParent = nullptr);
    ~CMprisPlayer() override;

    // Publishes this object on connection and claims kServiceName, or, when
    // another program holds it or bInstanceName asks, the name with
    // ".instance<pid>" that MPRIS gives a second instance. False without a
    // bus or without a name.
    bool Publish(QDBusConnection connection, bool bInstanceName = false);
    // The name claimed; empty while unpublished.
    QString ServiceName() const { return m_strServiceName; }

    bool CanQuit() const { return false; }
    bool CanRaise() const { return false; }
    bool HasTrackList() const { return false; }
    QString Identity() const;
    QString DesktopEntry() const;
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

    QString PlaybackStatus() const;
    double Rate() const;
    void SetRate(double dRate);
    QVariantMap Metadata() const;
    double Volume() const;
    void SetVolume(double dLevel);
    qlonglong Position() const;
    double MinimumRate() const;
    double MaximumRate() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanPlay() const;
    bool CanPause() const { return CanPlay(); }
    bool CanSeek() const { return false; }
    bool CanControl() const { return true; }

    // What the adaptors forward.
    void Raise() {}
    void Quit() {}
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString& strUri);

Q_SIGNALS:
    // Relayed by the adaptor as org.mpris.MediaPlayer2.Player.Seeked.
    void Seeked(qlonglong nPosition);

private:
    // The player, when it exists and follows calls (its Enable row is on).
    CMediaPlayerDlg* Controllable() const;
    void SelectFile(int nIndex);
    void OnStateChanged();
    // Sends PropertiesChanged for what differs from the last one sent.
    void Flush();
    // The Player properties that PropertiesChanged reports.
    QVariantMap Snapshot() const;

    QPointer<CMediaPlayerDlg> m_pPlayer;
    QDBusConnection m_connection{QString()};
    QString m_strServiceName;
    bool m_bStopped = false;  // Stop was the last playback call
    QVariantMap m_lastSent;
    QTimer m_flushTimer;
    QElapsedTimer m_sinceFlush;
};
