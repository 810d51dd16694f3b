#pragma once
// Remote control and monitoring for automation clients on the session bus
// (interface VeltraneMedia.Control1, adaptor generated from
// VeltraneMedia.Control1.xml): each call does what the user does in the
// connection and matrix panels, on the application state. A call with bad
// arguments changes nothing and gets a named error reply.
#include <QDBusArgument>
#include <QDBusContext>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <cstdint>

class CHealthMonitor;
class CMediaAppState;
class CMediaControlView;
class CMediaMatrixView;

// One entry of GetTrackers: the tracker's D, X, Y and Z.
struct TrackerEntry {
    int32_t lDeviceValue = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
using TrackerEntryList = QList<TrackerEntry>;
Q_DECLARE_METATYPE(TrackerEntry)
QDBusArgument& operator<<(QDBusArgument& argument, const TrackerEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, TrackerEntry& entry);

class CRemoteControl : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr const char* kErrorNoPanel = "VeltraneMedia.Control1.Error.NoPanel";
    static constexpr const char* kErrorUnknownProperty = "VeltraneMedia.Control1.Error.UnknownProperty";
    static constexpr const char* kErrorInvalidPort = "VeltraneMedia.Control1.Error.InvalidPort";
    static constexpr const char* kErrorInvalidArgument = "VeltraneMedia.Control1.Error.InvalidArgument";

    // Acts on state, which must outlive this object; adds the bus adaptor.
    CRemoteControl(CMediaAppState& state, QObject* pParent);

    // Passes the connection panel's changes on as ConnectionChanged; call
    // whenever the panel may have come or gone.
    void FollowPanel();
    // Passes the connection health's changes on as HealthChanged.
    void FollowHealth(CHealthMonitor& monitor);

    // What the adaptor forwards. Errors go back to the bus caller.
    void Connect(const QString& strHost, uint nPort);
    void Disconnect();
    bool GetStatus(QString& strStatus, qulonglong& nReports);
    QString GetSyncStatus(QString& strStatus);
    TrackerEntryList GetTrackers();
    int GetRow(const QString& strProperty, int& nDevice, bool& bX, bool& bY, bool& bZ, double& dOffset,
               double& dScale, QString& strCurrent);
    void SetRow(const QString& strProperty, int nServer, int nDevice, bool bX, bool bY, bool bZ, double dOffset,
                double dScale);
    void SetFileList(const QStringList& paths);
    QString GetRowMap(const QString& strProperty);
    void SetRowMap(const QString& strProperty, const QString& strMap);

Q_SIGNALS:
    void ConnectionChanged(bool bConnected, const QString& strStatus);
    void HealthChanged(const QString& strState, double dSeconds);

private:
    // The row index of a property name in any case; -1 after an error reply.
    int PropertyIndex(const QString& strProperty);
    CMediaMatrixView* MatrixPanel();
    // Sends the error reply; for callers that are not on the bus it only
    // answers false.
    bool Fail(const char* pszName, const QString& strMessage);
    void OnConnectionChanged(bool bConnected, const QString& strStatus);

    CMediaAppState& m_state;
    QPointer<CMediaControlView> m_pFollowedPanel;
    bool m_bLastConnected = false;
    QString m_strLastStatus;
};
