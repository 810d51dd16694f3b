/*
 * Builds a dialog from the current settings and, on request, copies the differences back. Two
 * tables of flags drive both directions: the constructor makes a check box for each entry, named
 * by its key, and Apply finds the box again by that name. The stale time and the player screen are
 * not flags and are handled separately. Closing the dialog with OK or Cancel writes nothing, so
 * the caller has to call Apply after OK, while the dialog still exists.
 */
#include "ShowSettingsDlg.h"

#include "MediaSettings.h"
#include "ShowOutput.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <span>

namespace {
// Ties a settings key to its label and to the members of CMediaSettings that hold its value and
// its "was set" mark. pHad may be null, as for AutoConnect, which has no such mark here; Apply
// then changes the value alone.
struct FlagKey {
    const char* pszKey;
    const char* pszText;
    bool CMediaSettings::*pValue;
    bool CMediaSettings::*pHad;
};

// In the order the dialog shows them.
const FlagKey kConnectionFlags[] = {
    {"AutoConnect", "&Connect at start-up (AutoConnect)", &CMediaSettings::m_bAutoConnect, nullptr},
    {"AutoReconnect", "&Keep trying when the connection ends or fails (AutoReconnect)",
     &CMediaSettings::m_bAutoReconnect, &CMediaSettings::m_bHadAutoReconnect},
};
// A flag added here gets its check box and its handling in Apply without further code. Its key
// must be unique in the dialog, since Check searches by that name.
const FlagKey kPlayerFlags[] = {
    {"AutoPlay", "&Play the file list at start-up (AutoPlay)", &CMediaSettings::m_bAutoPlay,
     &CMediaSettings::m_bHadAutoPlay},
    {"PlayerFullscreen", "&Full screen on its screen (PlayerFullscreen)", &CMediaSettings::m_bPlayerFullscreen,
     &CMediaSettings::m_bHadPlayerFullscreen},
    {"HideCursor", "&Hide the pointer over the picture (HideCursor)", &CMediaSettings::m_bHideCursor,
     &CMediaSettings::m_bHadHideCursor},
    {"StartMinimized", "Start with the main window &minimized (StartMinimized)", &CMediaSettings::m_bStartMinimized,
     &CMediaSettings::m_bHadStartMinimized},
};

// The number before the colon is data as well as text: ChosenScreen reads it back. A second screen
// might give "2: HDMI-1, 1920 x 1080 at 1920, 0".
QString ScreenText(int nNumber, const QScreen* pScreen)
{
    const QRect r = pScreen->geometry();
    return QStringLiteral("%1: %2, %3 x %4 at %5, %6")
        .arg(nNumber)
        .arg(pScreen->name().isEmpty() ? QStringLiteral("screen") : pScreen->name())
        .arg(r.width())
        .arg(r.height())
        .arg(r.x())
        .arg(r.y());
}
}

// These strings must match the pszKey values in the tables exactly; the constructor compares them
// to decide which labels get the "from the next start" ending.
const QStringList& CShowSettingsDlg::NextStartKeys()
{
    static const QStringList keys = {QStringLiteral("AutoConnect"), QStringLiteral("AutoPlay"),
                                     QStringLiteral("StartMinimized")};
    return keys;
}

CShowSettingsDlg::CShowSettingsDlg(CMediaSettings& settings, QWidget* pParent) : QDialog(pParent), m_settings(settings)
{
    setObjectName(QStringLiteral("showsettings"));
    setWindowTitle(QStringLiteral("Show Settings"));
    auto* pLayout = new QVBoxLayout(this);

    const auto addFlags = [this](QGroupBox* pGroup, QVBoxLayout* pBox, std::span<const FlagKey> flags) {
        for (const FlagKey& flag : flags) {
            QString strText = QString::fromUtf8(flag.pszText);
            if (NextStartKeys().contains(QLatin1String(flag.pszKey)))
                strText += QStringLiteral(", from the next start");
            auto* pCheck = new QCheckBox(strText, pGroup);
            // Check, and through it Apply, finds the box by this name.
            pCheck->setObjectName(QLatin1String(flag.pszKey));
            pCheck->setChecked(m_settings.*flag.pValue);
            pBox->addWidget(pCheck);
        }
    };

    auto* pConnection = new QGroupBox(QStringLiteral("Connection"), this);
    auto* pConnectionBox = new QVBoxLayout(pConnection);
    addFlags(pConnection, pConnectionBox, kConnectionFlags);
    auto* pStaleRow = new QFormLayout;
    m_pStaleSeconds = new QSpinBox(pConnection);
    m_pStaleSeconds->setObjectName(QStringLiteral("StaleSeconds"));
    // The range has to come before setValue: a new spin box stops at 99 and would cut 300 down to
    // 99. The maximum of 86400 seconds is one day, and the minimum, 0, is shown as "never".
    m_pStaleSeconds->setRange(0, 86400);
    m_pStaleSeconds->setSuffix(QStringLiteral(" s"));
    m_pStaleSeconds->setSpecialValueText(QStringLiteral("never"));
    m_pStaleSeconds->setValue(m_settings.m_nStaleSeconds);
    pStaleRow->addRow(QStringLiteral("&Alarm after no report for (StaleSeconds):"), m_pStaleSeconds);
    pConnectionBox->addLayout(pStaleRow);
    pLayout->addWidget(pConnection);

    auto* pPlayer = new QGroupBox(QStringLiteral("Player"), this);
    auto* pPlayerBox = new QVBoxLayout(pPlayer);
    auto* pScreenLabel = new QLabel(QStringLiteral("&Screen (PlayerScreen):"), pPlayer);
    pPlayerBox->addWidget(pScreenLabel);
    m_pScreens = new QListWidget(pPlayer);
    m_pScreens->setObjectName(QStringLiteral("PlayerScreen"));
    // Lets the label's Alt+S move the focus to the list.
    pScreenLabel->setBuddy(m_pScreens);
    m_pScreens->addItem(QStringLiteral("0: the whole desktop"));
    // Row 0 is the whole desktop, so the screen at index i gets row and number i + 1.
    const std::vector<QScreen*> screens = OrderedScreens();
    for (size_t i = 0; i < screens.size(); ++i)
        m_pScreens->addItem(ScreenText(static_cast<int>(i) + 1, screens[i]));
    // A screen that is not there now (an unplugged projector) stays chosen.
    if (static_cast<size_t>(m_settings.m_nPlayerScreen) > screens.size())
        m_pScreens->addItem(QStringLiteral("%1: not connected now").arg(m_settings.m_nPlayerScreen));
    // With two screens connected and screen 5 stored, the rows are 0, 1, 2 and "5: not connected
    // now" in row 3; min(5, 3) selects that last row.
    m_pScreens->setCurrentRow(std::min(m_settings.m_nPlayerScreen, m_pScreens->count() - 1));
    m_pScreens->setMaximumHeight(m_pScreens->sizeHintForRow(0) * (m_pScreens->count() + 1) + 8);
    connect(m_pScreens, &QListWidget::currentRowChanged, this, [this] { MarkChosenScreen(); });
    // The row was selected before the signal was connected, so the first marking has to be done by
    // hand.
    MarkChosenScreen();
    pPlayerBox->addWidget(m_pScreens);
    addFlags(pPlayer, pPlayerBox, kPlayerFlags);
    pLayout->addWidget(pPlayer);

    pLayout->addWidget(new QLabel(QStringLiteral("OK applies the screen, full screen, pointer and alarm at once, and\n"
                                                 "AutoReconnect from the next Connect. The settings file gets the\n"
                                                 "changes when the program ends."),
                                  this));
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Accepting just closes the dialog with its result; no settings are changed here.
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    pLayout->addWidget(pButtons);
}

// Null when no check box has this name, which includes "StaleSeconds" and "PlayerScreen", as those
// name other kinds of control.
QCheckBox* CShowSettingsDlg::Check(const char* pszKey) const
{
    return findChild<QCheckBox*>(QLatin1String(pszKey));
}

// The number is read from the row's text because row and screen number can differ: "5: not
// connected now" may be in row 3 and still gives 5. No selection, row -1, counts as 0.
int CShowSettingsDlg::ChosenScreen() const
{
    const int nRow = m_pScreens->currentRow();
    if (nRow <= 0)
        return 0;
    // The last row may stand for a screen that is not there now.
    return m_pScreens->item(nRow)->text().section(QLatin1Char(':'), 0, 0).toInt();
}

void CShowSettingsDlg::MarkChosenScreen()
{
    // The chosen screen in bold as well as selected, so it shows without the focus.
    for (int i = 0; i < m_pScreens->count(); ++i) {
        // Starting from the list's own font each time also removes the bold from the row chosen
        // before.
        QFont font = m_pScreens->font();
        font.setBold(i == m_pScreens->currentRow());
        m_pScreens->item(i)->setFont(font);
    }
}

// Compares with the settings as they are now, so a box switched and switched back is not reported,
// and a second call without further edits returns an empty list.
QStringList CShowSettingsDlg::Apply()
{
    QStringList changed;
    const auto applyFlag = [&](const FlagKey& flag) {
        const bool bValue = Check(flag.pszKey)->isChecked();
        if (bValue == m_settings.*flag.pValue)
            return;
        m_settings.*flag.pValue = bValue;
        if (flag.pHad != nullptr)
            m_settings.*flag.pHad = true;
        changed << QLatin1String(flag.pszKey);
    };
    for (const FlagKey& flag : kConnectionFlags)
        applyFlag(flag);
    if (m_pStaleSeconds->value() != m_settings.m_nStaleSeconds) {
        m_settings.m_nStaleSeconds = m_pStaleSeconds->value();
        m_settings.m_bHadStaleSeconds = true;
        changed << QStringLiteral("StaleSeconds");
    }
    // A stored screen that is not connected reads back as its own number, so leaving it selected
    // does not count as a change.
    if (ChosenScreen() != m_settings.m_nPlayerScreen) {
        m_settings.m_nPlayerScreen = ChosenScreen();
        m_settings.m_bHadPlayerScreen = true;
        changed << QStringLiteral("PlayerScreen");
    }
    for (const FlagKey& flag : kPlayerFlags)
        applyFlag(flag);
    return changed;
}
