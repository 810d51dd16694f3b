/*
 * Answers automation calls on the bus by working the connection and matrix panels as a user would,
 * filling their controls and pressing their buttons, or by using the shared application state
 * directly. Arguments are checked before anything is changed. A refusal goes through Fail, which
 * logs it and sends the error reply; PropertyIndex and MatrixPanel call Fail themselves, so their
 * callers simply return. News travels the other way: FollowPanel and FollowHealth tie the panel
 * and the health monitor to this object's signals, and repeated connection states are dropped on
 * the way.
 */
#include "RemoteControl.h"

#include "CurrentColumn.h"
#include "EventLog.h"
#include "HealthIndicator.h"
#include "MatrixControls.h"
#include "MediaAppState.h"
#include "MediaControlView.h"
#include "MediaMatrixView.h"
#include "control1adaptor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>

// The order of the fields fixes the bus signature (iddd), so the reading operator below must use
// the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const TrackerEntry& entry)
{
    argument.beginStructure();
    argument << entry.lDeviceValue << entry.x << entry.y << entry.z;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TrackerEntry& entry)
{
    argument.beginStructure();
    argument >> entry.lDeviceValue >> entry.x >> entry.y >> entry.z;
    argument.endStructure();
    return argument;
}

namespace {
// The button's caption is the state here: Connect and Disconnect depend on this exact text, and a
// changed or translated caption would break them.
bool IsPanelConnected(const CMediaControlView& panel)
{
    // A kept-up connection counts as connected for the button, also between attempts.
    return panel.GetDlgItemText(CMediaControlView::IDC_CONNECT) == QLatin1String("Disconnect");
}

QString PropertyNames()
{
    QStringList names;
    for (int i = 0; i < kMediaPropertyCount; ++i)
        names << QString::fromLatin1(MediaPropertyName(i));
    return names.join(QStringLiteral(", "));
}

// The text typed for a number: strtod reads it back exactly.
QString ExactNumber(double d)
{
    // 17 significant digits tell any two doubles apart: 0.1 is written as 0.10000000000000001.
    return QString::number(d, 'g', 17);
}
}

CRemoteControl::CRemoteControl(CMediaAppState& state, QObject* pParent) : QObject(pParent), m_state(state)
{
    // Qt can put only registered types on the bus, and the list is a type of its own, so both are
    // needed before calls arrive.
    qDBusRegisterMetaType<TrackerEntry>();
    qDBusRegisterMetaType<TrackerEntryList>();
    // Owned by this object as its parent, which is also where Qt looks for adaptors.
    new CControl1Adaptor(this);
    FollowPanel();
}

void CRemoteControl::FollowPanel()
{
    CMediaControlView* pPanel = m_state.m_pControlView;
    // Connecting to the same panel again would deliver each change twice.
    if (pPanel == m_pFollowedPanel)
        return;
    if (m_pFollowedPanel)
        disconnect(m_pFollowedPanel, nullptr, this, nullptr);
    m_pFollowedPanel = pPanel;
    // What the panel shows now is known; only what follows is a change.
    m_bLastConnected = pPanel != nullptr && pPanel->m_bConnected;
    m_strLastStatus = pPanel != nullptr ? pPanel->GetDlgItemText(CMediaControlView::IDC_ATTACHED) : QString();
    if (pPanel != nullptr)
        connect(pPanel, &CMediaControlView::ConnectionChanged, this, &CRemoteControl::OnConnectionChanged);
}

void CRemoteControl::FollowHealth(CHealthMonitor& monitor)
{
    // Following the same monitor again adds no second connection.
    connect(&monitor, &CHealthMonitor::HealthChanged, this, &CRemoteControl::HealthChanged, Qt::UniqueConnection);
}

void CRemoteControl::OnConnectionChanged(bool bConnected, const QString& strStatus)
{
    // The panel repeats a status now and then (each attempt of a kept-up
    // connection); clients hear only of changes.
    if (bConnected == m_bLastConnected && strStatus == m_strLastStatus)
        return;
    // Stored before the signal, so a receiver that leads back here is compared with the new state.
    m_bLastConnected = bConnected;
    m_strLastStatus = strStatus;
    Q_EMIT ConnectionChanged(bConnected, strStatus);
}

bool CRemoteControl::Fail(const char* pszName, const QString& strMessage)
{
    // message() holds a call only while one from the bus is being served. The log then reads like
    // "SetRow from :1.42".
    const QString strCall = calledFromDBus() ? QStringLiteral("%1 from %2").arg(message().member(), message().service())
                                             : QStringLiteral("(not from the bus)");
    LogEvent(LogLevel::Warning, QStringLiteral("Remote call %1 refused: %2").arg(strCall, strMessage).toStdString());
    // Once an error reply is sent, Qt does not send the method's own return value, so what callers
    // return afterwards does not reach the client.
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(pszName), strMessage);
    return false;
}

int CRemoteControl::PropertyIndex(const QString& strProperty)
{
    // The index found serves both as the MediaProperty value and as the place in the settings'
    // m_aRows.
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        if (strProperty.compare(QLatin1String(MediaPropertyName(i)), Qt::CaseInsensitive) == 0)
            return i;
    }
    Fail(kErrorUnknownProperty,
         QStringLiteral("Unknown property \"%1\"; the properties are %2").arg(strProperty, PropertyNames()));
    return -1;
}

CMediaMatrixView* CRemoteControl::MatrixPanel()
{
    // The cast gives null for a missing view as well as for one of another kind, so both get the
    // same error.
    auto* pPanel = dynamic_cast<CMediaMatrixView*>(m_state.m_pMatrixView);
    if (pPanel == nullptr)
        Fail(kErrorNoPanel, QStringLiteral("No matrix panel is open"));
    return pPanel;
}

void CRemoteControl::Connect(const QString& strHost, uint nPort)
{
    CMediaControlView* pPanel = m_state.m_pControlView;
    if (pPanel == nullptr) {
        Fail(kErrorNoPanel, QStringLiteral("No connection panel is open"));
        return;
    }
    if (nPort < 1 || nPort > 65535) {
        Fail(kErrorInvalidPort, QStringLiteral("Port %1 is outside 1..65535").arg(nPort));
        return;
    }
    // Trimmed only for this test; the host goes into the field as it was given.
    if (strHost.trimmed().isEmpty()) {
        Fail(kErrorInvalidArgument, QStringLiteral("The host is empty"));
        return;
    }
    // After the reply: an attempt that fails at once shows a message box,
    // whose loop must not hold the caller's answer.
    QTimer::singleShot(0, pPanel, [pPanel, strHost, nPort] {
        // The panel is also the timer's context, so this does not run once the panel is gone. The
        // button toggles: with a connection up, the first press only ends it, and the second one
        // connects with the new host and port. The state is read now, since it may have changed
        // after the call.
        if (IsPanelConnected(*pPanel))
            pPanel->OnConnectButton();
        pPanel->SetDlgItemText(CMediaControlView::IDC_SERVER, strHost);
        pPanel->SetDlgItemText(CMediaControlView::IDC_PORT, QString::number(nPort));
        pPanel->OnConnectButton();
    });
}

void CRemoteControl::Disconnect()
{
    CMediaControlView* pPanel = m_state.m_pControlView;
    if (pPanel == nullptr) {
        Fail(kErrorNoPanel, QStringLiteral("No connection panel is open"));
        return;
    }
    // Pressing the button while unconnected would start a connection, so the call then does
    // nothing and reports no error.
    if (IsPanelConnected(*pPanel))
        pPanel->OnConnectButton();
}

bool CRemoteControl::GetStatus(QString& strStatus, qulonglong& nReports)
{
    nReports = m_state.m_counters.m_nReports;
    const CMediaControlView* pPanel = m_state.m_pControlView;
    strStatus = pPanel != nullptr ? pPanel->GetDlgItemText(CMediaControlView::IDC_ATTACHED) : QString();
    // Stricter than IsPanelConnected: between the attempts of a kept-up connection this can be
    // false while the button still reads "Disconnect".
    return pPanel != nullptr && pPanel->m_bConnected;
}

QString CRemoteControl::GetSyncStatus(QString& strStatus)
{
    strStatus = QString::fromStdString(m_state.m_strSyncStatus);
    const std::optional<std::string>& role = m_state.m_settings.m_strSyncRole;
    // A role counts only together with a sync status; " Leader " is then returned as "leader",
    // otherwise the answer is "alone". The status text is handed out either way.
    const bool bActive = !m_state.m_strSyncStatus.empty() && role;
    return bActive ? QString::fromStdString(*role).trimmed().toLower() : QStringLiteral("alone");
}

TrackerEntryList CRemoteControl::GetTrackers()
{
    TrackerEntryList entries;
    for (const TrackerState& tracker : m_state.m_aTrackers)
        entries.append({tracker.m_lDeviceValue, tracker.m_vPosition.x, tracker.m_vPosition.y, tracker.m_vPosition.z});
    return entries;
}

int CRemoteControl::GetRow(const QString& strProperty, int& nDevice, bool& bX, bool& bY, bool& bZ, double& dOffset,
                           double& dScale, QString& strCurrent)
{
    // Set first, so the outputs have defined values when the name is unknown.
    nDevice = 0;
    bX = bY = bZ = false;
    dOffset = dScale = 0.0;
    const int i = PropertyIndex(strProperty);
    if (i < 0)
        return 0;
    const CMediaMatrixRow& row = m_state.m_settings.m_aRows[i];
    nDevice = row.m_nDeviceIndex;
    bX = row.m_bUseX;
    bY = row.m_bUseY;
    bZ = row.m_bUseZ;
    dOffset = row.m_dOffset;
    dScale = row.m_dScale;
    // The column's own text where the panel shows it.
    const auto eProperty = static_cast<MediaProperty>(i);
    // Without the panel's field the text is worked out from the player's state, or from no state
    // when there is no player window.
    if (row.m_editCurrent)
        strCurrent = row.m_editCurrent->text();
    else
        strCurrent = CurrentText(eProperty, m_state.m_pPlayerDlg != nullptr ? m_state.m_pPlayerDlg->PropertyState(eProperty)
                                                                             : std::nullopt);
    // The server index is the return value; the other settings leave through the references.
    return row.m_nServerIndex;
}

void CRemoteControl::SetRow(const QString& strProperty, int nServer, int nDevice, bool bX, bool bY, bool bZ,
                            double dOffset, double dScale)
{
    const int i = PropertyIndex(strProperty);
    if (i < 0)
        return;
    CMediaMatrixView* pPanel = MatrixPanel();
    if (pPanel == nullptr)
        return;
    CMediaMatrixRow& row = m_state.m_settings.m_aRows[i];
    // All controls are checked before the first is touched, so a row is never left half filled.
    if (!row.m_serverBox || !row.m_deviceBox || !row.m_checkX || !row.m_checkY || !row.m_checkZ
        || !row.m_editOffset || !row.m_editScale) {
        Fail(kErrorNoPanel, QStringLiteral("The matrix panel has no controls for %1").arg(MediaPropertyName(i)));
        return;
    }
    // Only what the row's boxes offer: the configured servers, and the
    // devices of the chosen server.
    const int nServers = row.m_serverBox->count();
    if (nServer < 0 || nServer >= nServers) {
        Fail(kErrorInvalidArgument, QStringLiteral("Server %1 is outside 0..%2").arg(nServer).arg(nServers - 1));
        return;
    }
    // The slot bound is tested before the list is indexed. A server without a list counts as
    // having no devices.
    const int nDevices = nServer < pPanel->m_nServerSlots && pPanel->m_pDeviceLists[nServer]
                             ? static_cast<int>(pPanel->m_pDeviceLists[nServer]->size())
                             : 0;
    // Five devices allow 0..4. With none, device 0 is still accepted, so a row can be set up
    // before its server has listed any.
    if (nDevice < 0 || nDevice >= std::max(nDevices, 1)) {
        Fail(kErrorInvalidArgument,
             QStringLiteral("Device %1 is outside 0..%2 for server %3").arg(nDevice).arg(std::max(nDevices, 1) - 1).arg(nServer));
        return;
    }
    // The bus can carry NaN and infinity as doubles, and ExactNumber would type them as words.
    if (!std::isfinite(dOffset) || !std::isfinite(dScale)) {
        Fail(kErrorInvalidArgument, QStringLiteral("Offset and scale must be finite numbers"));
        return;
    }

    // The order matters: the server's selection handler runs before the device is chosen, so the
    // device index is set with that server in place. The handler is called by hand because a
    // choice made in code is not a user's choice.
    row.m_serverBox->setCurrentIndex(nServer);
    pPanel->OnServerSelEndOk(IDC_ROW_SERVER + i);
    row.m_deviceBox->setCurrentIndex(nDevice);
    row.m_checkX->setChecked(bX);
    row.m_checkY->setChecked(bY);
    row.m_checkZ->setChecked(bZ);
    row.m_editOffset->setText(ExactNumber(dOffset));
    row.m_editScale->setText(ExactNumber(dScale));
    // Row commands are numbered from a base: row 3 uses IDC_ROW_APPLY + 3. Apply comes last, when
    // all controls hold their new values.
    pPanel->OnApply(IDC_ROW_APPLY + i);
}

void CRemoteControl::SetFileList(const QStringList& paths)
{
    CMediaMatrixView* pPanel = MatrixPanel();
    if (pPanel == nullptr)
        return;
    if (paths.isEmpty()) {
        Fail(kErrorInvalidArgument, QStringLiteral("No files given"));
        return;
    }
    // The count is checked before the loop below asks the disk about each path.
    if (paths.size() > kMaxFileCount) {
        Fail(kErrorInvalidArgument,
             QStringLiteral("%1 files given; a file list holds at most %2").arg(paths.size()).arg(kMaxFileCount));
        return;
    }
    // Browse offers existing files only; a relative path would be taken from
    // this program's folder, not the caller's.
    for (const QString& strPath : paths) {
        // One bad path refuses the whole list, as nothing is handed over until the loop ends. A
        // folder fails isFile; a link to a file passes.
        const QFileInfo info(strPath);
        if (!info.isAbsolute() || !info.isFile()) {
            Fail(kErrorInvalidArgument, QStringLiteral("Not the absolute path of an existing file: %1").arg(strPath));
            return;
        }
    }
    pPanel->TakeChosenFiles(paths);
}

QString CRemoteControl::GetRowMap(const QString& strProperty)
{
    const int i = PropertyIndex(strProperty);
    if (i < 0)
        return QString();
    // Written from the stored map, so the text may differ in form from what SetRowMap was given.
    return QString::fromStdString(FormatRowMap(m_state.m_settings.m_aRows[i].m_map));
}

void CRemoteControl::SetRowMap(const QString& strProperty, const QString& strMap)
{
    const int i = PropertyIndex(strProperty);
    if (i < 0)
        return;
    // All or nothing: a caller learns of a part that would be left out.
    std::vector<RowMapError> errors;
    // Errors are collected for the whole text, but the reply names only the first.
    const RowMap map = ParseRowMap(strMap.toStdString(), &errors);
    if (!errors.empty()) {
        Fail(kErrorInvalidArgument, QStringLiteral("Part \"%1\" does not read: %2")
                                        .arg(QString::fromStdString(errors.front().strPart),
                                             QString::fromStdString(errors.front().strReason)));
        return;
    }
    // Goes straight to the row's settings, so unlike SetRow it works without an open matrix panel.
    m_state.m_settings.m_aRows[i].SetMap(map);
}
