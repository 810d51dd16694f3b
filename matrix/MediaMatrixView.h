#pragma once
// The matrix panel: a form on which the user edits and applies the nine rows
// of the control matrix and chooses the media file list. At most one exists;
// the application state points to it while it does.
#include "MatrixPanelBase.h"
#include "MediaMatrixHeader.h"
#include "MediaProperty.h"

#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CCurrentColumn;
class CFont;
class CMapDialog;
class CMediaAppState;
class QMenu;
class QComboBox;
class QLabel;
class QPushButton;

// The device names every configured server offers: "(none)" and eleven numbered devices.
inline constexpr int kDeviceNameCount = 12;
extern const char* const g_DeviceNames[kDeviceNameCount];

class CMediaMatrixView : public QScrollArea, public CMatrixPanelBase {
    Q_OBJECT
public:
    // Asks the user for existing files; the full paths in the order chosen, or
    // nothing when the user cancelled. strFilter is in Qt's filter form.
    using FileChooser = std::function<std::optional<QStringList>(QWidget* pParent, const QString& strFilter)>;

    CMediaMatrixView();
    ~CMediaMatrixView() override;

    // Refused (false, nothing created) while another matrix panel exists;
    // otherwise puts the panel on pParent and records it as the one panel.
    bool Create(QWidget* pParent);
    // Builds the controls and the server and device lists from the settings;
    // once per panel, and only for a panel that Create accepted.
    void OnInitialUpdate();
    // The size that shows the whole form without scrolling; valid after OnInitialUpdate.
    QSize FrameSizeHint() const;
    QSize sizeHint() const override;

    // Makes pszName the entry nServerIndex of every row's server box; each box
    // keeps its selected position.
    void SetServerName(int nServerIndex, const char* pszName) override;
    // Replaces the device list of nServerIndex with copies of the nCount names
    // (a null name becomes ""), then refills the device box of every row whose
    // server box selects that index.
    void SetDeviceList(int nServerIndex, int nCount, const char* const* ppszNames);
    // Refills row nRow's device box from the list of nServerIndex, keeping the selected position.
    void FillDeviceBox(int nRow, int nServerIndex);
    // Makes the device-list table at least nServerIndex + 1 slots long.
    void EnsureServerSlot(int nServerIndex);

    // The user chose a server in the box with id nID: show that server's devices.
    void OnServerSelEndOk(unsigned nID);
    // The Apply button with id nID: the row's controls become its data.
    void OnApply(unsigned nID);
    // Lets the user choose the media files, which replace the file list box,
    // the settings' list and the player's list.
    void OnBrowse();
    // What Browse does with the files the user chose: they (without empty
    // paths) become the settings' list, shown and handed to the player.
    void TakeChosenFiles(const QStringList& paths);
    // Shows the settings' file list in the file list box, selects its first
    // entry and hands the list to the player window: what a Browse that
    // ended with OK does once the settings hold the chosen files.
    void ShowFileList();
    // The file list box part of ShowFileList: the player is not told.
    void ListFiles();

    // Opens row nRow's Map dialog, or brings the open one forward.
    CMapDialog* OpenMapDialog(int nRow);
    // The Map menu's commands, one per row.
    template <int nRow>
    void OnMapRow()
    {
        OpenMapDialog(nRow);
    }
    // A new menu (the caller's) with a Map entry for row nRow, or for every
    // row when nRow is -1: the row label's and the panel's context menus.
    QMenu* CreateMapMenu(int nRow, QWidget* pParent);

    // Test seam: replaces the open-file dialog. An empty chooser restores it.
    void SetFileChooser(FileChooser chooseFiles);

    // Device-list table: slot k holds the device names of server index k, or nothing.
    int m_nServerSlots = 0;
    std::vector<std::optional<std::vector<std::string>>> m_pDeviceLists;

    CMediaMatrixHeader m_header;
    QPointer<QLabel> m_labelFileList;
    QPointer<QComboBox> m_boxFileList;
    QPointer<QPushButton> m_buttonBrowse;

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    void CreateFileListLine(const CFont* pFont);

    QWidget* m_pForm;                          // holds the controls at their form positions
    CMediaAppState* m_pRecordedIn = nullptr;   // the state whose m_pMatrixView is this panel
    bool m_bInitialised = false;
    FileChooser m_chooseFiles;
    QPointer<CMapDialog> m_aMapDialogs[kMediaPropertyCount];
    CCurrentColumn* m_pCurrentColumn = nullptr;  // a child; starts with the controls
};
