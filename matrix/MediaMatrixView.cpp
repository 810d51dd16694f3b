/*
 * Builds the form of the matrix panel and keeps the rows' server and device boxes, the media file
 * list and the settings in step. Create must first record the panel in the application state;
 * OnInitialUpdate then builds the controls, fills the server names and device lists, and last
 * restores each row's selections. From there a server choice refills that row's device box from
 * the device-list table, Apply is passed on to the row, and Browse replaces the settings' file
 * list, the box and the player's list. The rows live in the shared settings, not in the panel, and
 * are reached through the current application state.
 */
#include "MediaMatrixView.h"

#include "CurrentColumn.h"
#include "FileFilter.h"
#include "MapDialog.h"
#include "MatrixControls.h"
#include "MediaAppState.h"
#include "StringTable.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

// The first entry also serves as a list of its own: server index 0 is given just that one name,
// the other indexes filled here all twelve.
const char* const g_DeviceNames[kDeviceNameCount] = {"(none)", "1", "2", "3", "4", "5",
                                                     "6",      "7", "8", "9", "10", "11"};

namespace {
using namespace MatrixLayout;

constexpr int kFormX = 5;
constexpr int kHeaderY = 5;
// Row i sits at 30 + 25 * i, so the ninth row (i = 8) starts at 230 and the file line at 255
// continues the same pitch.
constexpr int kFirstRowY = 30;
constexpr int kRowPitch = 25;
constexpr int kFileLineY = 255;

// Turns a row number taken from a control id or a caller into the row, or null when it is out of
// range, so callers test the pointer instead of the bounds.
CMediaMatrixRow* RowAt(int nRow)
{
    if (nRow < 0 || nRow >= kMediaPropertyCount)
        return nullptr;
    return &CMediaAppState::Current().m_settings.m_aRows[nRow];
}

std::optional<QStringList> ChooseExistingFiles(QWidget* pParent, const QString& strFilter)
{
    // Held through a QPointer: the dialog's nested loop may outlive its parent.
    QPointer<QFileDialog> pDialog = new QFileDialog(pParent);
    pDialog->setAcceptMode(QFileDialog::AcceptOpen);
    pDialog->setFileMode(QFileDialog::ExistingFiles);
    pDialog->setNameFilter(strFilter);
    const int nResult = pDialog->exec();
    // Null here means the dialog was destroyed while exec ran, so its files can no longer be read;
    // the caller gets the same answer as for a cancel.
    if (!pDialog)
        return std::nullopt;
    std::optional<QStringList> paths;
    if (nResult == QDialog::Accepted)
        paths = pDialog->selectedFiles();
    // Deleted here rather than left to the parent, or every Browse would leave another child
    // dialog behind.
    delete pDialog;
    return paths;
}
}

CMediaMatrixView::CMediaMatrixView() : m_pForm(new QWidget)
{
    // The form is exactly the scroll size; the panel draws no frame of its own,
    // so the frame around it fits the form exactly.
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    m_pForm->setFixedSize(kTotalWidth, kTotalHeight);
    setWidget(m_pForm);
}

CMediaMatrixView::~CMediaMatrixView()
{
    // Goes through the pointer kept by Create, so a panel that Create refused has nothing to clear
    // and leaves the accepted panel's record alone.
    if (m_pRecordedIn && m_pRecordedIn->m_pMatrixView == this)
        m_pRecordedIn->m_pMatrixView = nullptr;
}

bool CMediaMatrixView::Create(QWidget* pParent)
{
    CMediaAppState& state = CMediaAppState::Current();
    if (state.m_pMatrixView != nullptr)
        return false;
    setParent(pParent);
    state.m_pMatrixView = this;
    m_pRecordedIn = &state;
    return true;
}

void CMediaMatrixView::OnInitialUpdate()
{
    // A second call would build the controls and connect their signals twice; a refused panel has
    // no state to work on.
    if (m_bInitialised || m_pRecordedIn == nullptr)
        return;
    m_bInitialised = true;
    CMediaSettings& settings = CMediaAppState::Current().m_settings;
    const CFont* pFont = &settings.m_font;

    ApplySettingsFont(this, pFont);
    m_header.Create(m_pForm, pFont, kFormX, kHeaderY);
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        CMediaMatrixRow& row = settings.m_aRows[i];
        row.CreateControls(m_pForm, pFont, i, kFormX, kFirstRowY + kRowPitch * i);
        // Only the user's choice refills the device box; selections made in code do not.
        connect(row.m_serverBox, &QComboBox::activated, this, [this, i] { OnServerSelEndOk(IDC_ROW_SERVER + i); });
        // The row number travels as a control id, base plus i, and the handler subtracts the base
        // again.
        connect(row.m_buttonApply, &QPushButton::clicked, this, [this, i] { OnApply(IDC_ROW_APPLY + i); });
        row.m_label->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row.m_label, &QWidget::customContextMenuRequested, this,
                [this, i, pLabel = row.m_label.data()](const QPoint& pos) {
                    QMenu* pMenu = CreateMapMenu(i, this);
                    // popup returns at once, so the menu has to outlive this lambda and delete
                    // itself when it closes.
                    pMenu->setAttribute(Qt::WA_DeleteOnClose);
                    pMenu->popup(pLabel->mapToGlobal(pos));
                });
    }
    CreateFileListLine(pFont);

    // Index 0 stands for no server and offers only "(none)" as a device.
    SetServerName(0, "(none)");
    SetDeviceList(0, 1, g_DeviceNames);
    // Without configured servers index 1 still exists, with a blank name and the full device list,
    // so a device can be picked.
    if (settings.m_nServerCount < 1) {
        SetServerName(1, "");
        SetDeviceList(1, kDeviceNameCount, g_DeviceNames);
    } else {
        // The stored count and the vector are separate values; the smaller one keeps k - 1 inside
        // the vector.
        const int nServers = std::min<int>(settings.m_nServerCount, int(settings.m_ppszServers.size()));
        for (int k = 1; k <= nServers; ++k) {
            SetServerName(k, settings.m_ppszServers[k - 1].c_str());
            SetDeviceList(k, kDeviceNameCount, g_DeviceNames);
        }
    }

    // Selections come after all names and lists are in place. Setting the index in code does not
    // emit activated, so the device box is filled explicitly, and the row's remaining controls
    // follow once both boxes have their entries.
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        CMediaMatrixRow& row = settings.m_aRows[i];
        row.m_serverBox->setCurrentIndex(row.m_nServerIndex);
        FillDeviceBox(i, row.m_nServerIndex);
        row.UpdateControls();
    }
    m_pCurrentColumn = new CCurrentColumn(*m_pRecordedIn, this);
    m_pCurrentColumn->Refresh();
    // sizeHint has answered with the form's size since m_bInitialised was set, so the layout is
    // told to ask again.
    updateGeometry();
}

void CMediaMatrixView::CreateFileListLine(const CFont* pFont)
{
    m_labelFileList = new QLabel(LoadResString(IDS_FILE_LIST), m_pForm);
    m_labelFileList->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_labelFileList->setGeometry(kFormX, kFileLineY, 65, kLineHeight);
    SetControlId(m_labelFileList, IDC_STATIC);
    ApplySettingsFont(m_labelFileList, pFont);

    // Editable but only a display: typing in it must not add entries.
    auto* pBox = new CMatrixComboBox(m_pForm, kFileDropHeight);
    pBox->setEditable(true);
    pBox->setInsertPolicy(QComboBox::NoInsert);
    pBox->setGeometry(75, kFileLineY, 345, kLineHeight);
    SetControlId(pBox, IDC_FILE_LIST);
    ApplySettingsFont(pBox, pFont);
    m_boxFileList = pBox;

    m_buttonBrowse = new QPushButton(QStringLiteral("Browse"), m_pForm);
    m_buttonBrowse->setAutoDefault(false);
    m_buttonBrowse->setGeometry(425, kFileLineY, 80, kLineHeight);
    SetControlId(m_buttonBrowse, IDC_BROWSE);
    ApplySettingsFont(m_buttonBrowse, pFont);
    connect(m_buttonBrowse, &QPushButton::clicked, this, &CMediaMatrixView::OnBrowse);

    m_labelFileList->show();
    m_boxFileList->show();
    m_buttonBrowse->show();
}

QSize CMediaMatrixView::FrameSizeHint() const
{
    const int nFrame = 2 * frameWidth();
    return QSize(kTotalWidth + nFrame, kTotalHeight + nFrame);
}

QSize CMediaMatrixView::sizeHint() const
{
    // Before the controls exist the panel asks for no more than an ordinary scroll area.
    return m_bInitialised ? FrameSizeHint() : QScrollArea::sizeHint();
}

void CMediaMatrixView::SetServerName(int nServerIndex, const char* pszName)
{
    if (nServerIndex < 0)
        return;
    // Server 1 is renamed whenever its connection comes or goes.
    if (nServerIndex == 1)
        ResetMotionShaping();
    EnsureServerSlot(nServerIndex);
    const QString strName = QString::fromUtf8(pszName ? pszName : "");
    for (CMediaMatrixRow& row : CMediaAppState::Current().m_settings.m_aRows) {
        QComboBox* pBox = row.m_serverBox;
        if (pBox == nullptr)
            continue;
        // A box without a selection reports -1, which becomes entry 0.
        const int nSelected = std::max(pBox->currentIndex(), 0);
        // Blank entries fill the gap up to the index: a box with one entry that is given name 3
        // first gets blanks at 1 and 2, so the insertion below lands exactly at 3.
        for (int n = pBox->count(); n < nServerIndex; ++n)
            pBox->addItem(QString());
        // Replacing is a removal and an insertion, either of which can move the current index;
        // that is why the position was saved above and is set again afterwards.
        if (pBox->count() > nServerIndex)
            pBox->removeItem(nServerIndex);
        pBox->insertItem(nServerIndex, strName);
        pBox->setCurrentIndex(nSelected);
    }
}

void CMediaMatrixView::SetDeviceList(int nServerIndex, int nCount, const char* const* ppszNames)
{
    if (nServerIndex < 0)
        return;
    EnsureServerSlot(nServerIndex);
    std::vector<std::string> names;
    for (int j = 0; j < nCount; ++j)
        names.emplace_back(ppszNames && ppszNames[j] ? ppszNames[j] : "");
    m_pDeviceLists[nServerIndex] = std::move(names);

    // Only rows now showing this server are refilled; the others read the table when their server
    // is chosen.
    for (int r = 0; r < kMediaPropertyCount; ++r) {
        const QComboBox* pBox = CMediaAppState::Current().m_settings.m_aRows[r].m_serverBox;
        if (pBox && pBox->currentIndex() == nServerIndex)
            FillDeviceBox(r, nServerIndex);
    }
}

void CMediaMatrixView::FillDeviceBox(int nRow, int nServerIndex)
{
    CMediaMatrixRow* pRow = RowAt(nRow);
    if (pRow == nullptr || !pRow->m_deviceBox)
        return;
    // An index without a list (negative, or past the configured servers, as a
    // settings file may hold) shows an empty box. The table is not grown for
    // it: a stored index near INT_MAX must not allocate the address space.
    const std::vector<std::string>* pNames = nullptr;
    // A slot can exist and still hold no list, because growing the table for a higher index leaves
    // the slots between empty.
    if (nServerIndex >= 0 && nServerIndex < m_nServerSlots && m_pDeviceLists[nServerIndex])
        pNames = &*m_pDeviceLists[nServerIndex];

    QComboBox* pBox = pRow->m_deviceBox;
    // clear() drops the selection, so the position is saved first. With device 4 selected, the new
    // server's list comes up with its own entry 4 selected.
    const int nSelected = std::max(pBox->currentIndex(), 0);
    pBox->clear();
    if (pNames) {
        for (const std::string& name : *pNames)
            pBox->addItem(QString::fromUtf8(name.c_str()));
    }
    pBox->setCurrentIndex(nSelected);  // past the end of the new list: no selection
}

// Only ever grows the table: index 3 on an empty table gives four slots, and a later call with 1
// changes nothing. Growing moves the slots, so a pointer into the table must not be kept across a
// call.
void CMediaMatrixView::EnsureServerSlot(int nServerIndex)
{
    if (nServerIndex < m_nServerSlots)
        return;
    m_pDeviceLists.resize(size_t(nServerIndex) + 1);
    m_nServerSlots = nServerIndex + 1;
}

void CMediaMatrixView::OnServerSelEndOk(unsigned nID)
{
    const int nRow = int(nID) - IDC_ROW_SERVER;
    CMediaMatrixRow* pRow = RowAt(nRow);
    if (pRow == nullptr || !pRow->m_serverBox)
        return;
    // Only the device box changes here; the row's data waits for Apply.
    FillDeviceBox(nRow, std::max(pRow->m_serverBox->currentIndex(), 0));
}

void CMediaMatrixView::OnApply(unsigned nID)
{
    if (CMediaMatrixRow* pRow = RowAt(int(nID) - IDC_ROW_APPLY))
        pRow->Apply();
}

void CMediaMatrixView::OnBrowse()
{
    const QString strFilter = QtFileFilter(kMediaFileFilter);
    // The chooser may run a nested event loop in which this panel is deleted. The pointer then
    // turns null, and no member may be touched after that.
    QPointer<CMediaMatrixView> self(this);
    const std::optional<QStringList> paths =
        m_chooseFiles ? m_chooseFiles(this, strFilter) : ChooseExistingFiles(this, strFilter);
    // No value means cancelled and leaves the old list alone, whereas an accepted but empty list
    // goes on and clears it.
    if (!self || !paths || !m_boxFileList)
        return;
    TakeChosenFiles(*paths);
}

void CMediaMatrixView::TakeChosenFiles(const QStringList& paths)
{
    std::vector<std::string> files;
    for (const QString& path : paths) {
        // Paths are stored in the file system's encoding, not as Qt strings; ListFiles decodes
        // them the same way for display.
        if (!path.isEmpty())
            files.push_back(QFile::encodeName(path).toStdString());
    }
    // Runs before the list is stored, so the settings, the count, the box and the player all work
    // from what it leaves.
    CapFileList(files, "The chosen file list");
    CMediaSettings& settings = CMediaAppState::Current().m_settings;
    settings.m_ppszFiles = std::move(files);
    // The count is kept beside the vector and has to be renewed with it.
    settings.m_nFileCount = int(settings.m_ppszFiles.size());
    ShowFileList();
}

void CMediaMatrixView::ShowFileList()
{
    ListFiles();
    CMediaAppState& state = CMediaAppState::Current();
    if (state.m_pPlayerDlg)
        state.m_pPlayerDlg->SetFileList(state.m_settings.m_ppszFiles);
}

void CMediaMatrixView::ListFiles()
{
    if (!m_boxFileList)
        return;
    m_boxFileList->clear();
    for (const std::string& strFile : CMediaAppState::Current().m_settings.m_ppszFiles)
        m_boxFileList->addItem(QFile::decodeName(QByteArray::fromStdString(strFile)));
    // With an empty list there is no entry 0 and the box stays without a selection.
    m_boxFileList->setCurrentIndex(0);
}

void CMediaMatrixView::SetFileChooser(FileChooser chooseFiles)
{
    m_chooseFiles = std::move(chooseFiles);
}

CMapDialog* CMediaMatrixView::OpenMapDialog(int nRow)
{
    if (RowAt(nRow) == nullptr || !m_bInitialised)
        return nullptr;
    // The dialog deletes itself on close, which nulls this pointer; the next call then makes a new
    // one, while an open dialog is reused.
    QPointer<CMapDialog>& pDialog = m_aMapDialogs[nRow];
    if (!pDialog) {
        pDialog = new CMapDialog(nRow, this);
        pDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    pDialog->show();
    pDialog->raise();
    pDialog->activateWindow();
    return pDialog;
}

// With nRow -1 every row gets an entry named after it, with Balance written as "B&alance"; with a
// row number the single entry just reads "&Map...". The entries open the dialog through this
// panel, whoever owns the menu.
QMenu* CMediaMatrixView::CreateMapMenu(int nRow, QWidget* pParent)
{
    auto* pMenu = new QMenu(pParent);
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        if (nRow != -1 && i != nRow)
            continue;
        // Each row's own letter; Balance shares its first with Blank.
        QString strName = QString::fromLatin1(MediaPropertyName(i));
        strName.insert(i == int(MediaProperty::Balance) ? 1 : 0, QLatin1Char('&'));
        const QString strText = nRow == -1 ? QStringLiteral("Map %1...").arg(strName) : QStringLiteral("&Map...");
        pMenu->addAction(strText, this, [this, i] { OpenMapDialog(i); });
    }
    return pMenu;
}

void CMediaMatrixView::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // Before initialisation OpenMapDialog would refuse every entry, so no menu is offered.
    if (!m_bInitialised)
        return;
    QMenu* pMenu = CreateMapMenu(-1, this);
    pMenu->setAttribute(Qt::WA_DeleteOnClose);
    pMenu->popup(pEvent->globalPos());
}
